// drelk-cli paths: the mode and the folders that drelk-tester in this folder uses, so a script
// can pass the settings folder to send --settings and catalogue --settings.
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "model/folders.h"
#include "model/history.h"
#include "model/secret_store.h"

namespace drelk::cli {

namespace {

struct PathsOptions {
  bool settingsOnly = false;
};

// "NAME: PATH (HOW)", PATH "none" for a folder there is not.
std::string FolderLine(const char* name, const UserFolder& f) {
  return std::string(name) + ": " + (f.path.empty() ? "none" : f.path) + " (" + f.how + ")\n";
}

int RunPaths(const PathsOptions& o) {
  const Folders f = DecideFolders(FoldersEnvOfProcess());
  if (o.settingsOnly) {
    WriteStdout(f.settingsDir + "\n");
    return OkUnlessOutputFailed();
  }
  std::string out;
  out += "mode: " + std::string(RunModeName(f.mode)) + "\n";
  out += "settings: " + f.settingsDir + "\n";
  out += "data.ini: " + f.settingsDir + "/data.ini\n";
  out += "pacr.ini: " + f.settingsDir + "/pacr.ini\n";
  out += "help pages: " + f.HelpPagesDir() + "\n";
  out += "credentials: per user (an entry an older version filed for " + f.settingsDir +
         " stays with this folder)\n";
  out += "credential file folder: " + DefaultSecretFolder() + "\n";
  out += "history: " + DefaultHistoryPath() + "\n";
  out += FolderLine("home", UserHome());
  out += FolderLine("config home", UserConfigHome());
  out += FolderLine("data home", UserDataHome());
  out += FolderLine("runtime dir", UserRuntimeDir());
  WriteStdout(out);
  return OkUnlessOutputFailed();
}

}  // namespace

void AddPathsCommand(CLI::App& app, std::vector<Command>& out) {
  auto options = std::make_shared<PathsOptions>();
  CLI::App* sub = app.add_subcommand(
      "paths",
      "Print the mode (portable or installed) and the folders drelk-tester in this folder uses: "
      "its settings folder (data.ini, pacr.ini; pass it to --settings), the help pages, and "
      "where the credentials and the history are kept, and which variable of the environment each "
      "came from (HOME and XDG_* count as unset when empty or relative). Nothing is created");
  sub->add_flag("--settings-dir", options->settingsOnly, "Print only the settings folder");
  out.push_back({sub, [options] { return RunPaths(*options); }, false});
}

}  // namespace drelk::cli
