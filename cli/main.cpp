// drelk-cli: the send-test pipeline and the codecs without a window.
#include <iostream>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/openssl_start.h"

int main(int argc, char** argv) {
  CLI::App app{DRELK_PRODUCT_NAME " " DRELK_VERSION " — command line", "drelk-cli"};
  app.require_subcommand(1);
  app.footer(drelk::cli::kExitStatusHelp);
  app.set_version_flag("--version", std::string("drelk-cli ") + DRELK_VERSION);
  std::vector<drelk::cli::Command> commands;
  drelk::cli::AddCodecCommands(app, commands);
  drelk::cli::AddFetchCommand(app, commands);
  drelk::cli::AddSendCommands(app, commands);
  drelk::cli::AddCatalogueCommand(app, commands);
  drelk::cli::AddHistoryCommand(app, commands);
  drelk::cli::AddPathsCommand(app, commands);
  drelk::cli::AddLoadCommand(app, commands);
  drelk::cli::AddRunCommand(app, commands);
  drelk::cli::AddSecretCommand(app, commands);
  drelk::cli::AddImportCommand(app, commands);
  drelk::cli::AddExportCommand(app, commands);
  drelk::cli::AddProxyCommand(app, commands);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    drelk::cli::PrintError(std::string(e.what()) + " (see drelk-cli --help)");
    return drelk::cli::kExitUsage;
  }
  for (auto& command : commands) {
    if (!command.sub->parsed()) continue;
    if (!command.opensslConfig) drelk::cli::StartOpensslWithoutConfig();
    return command.run();
  }
  drelk::cli::PrintError("no command given (see drelk-cli --help)");
  return drelk::cli::kExitUsage;
}
