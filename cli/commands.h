// The subcommands of drelk-cli. Each Add… function registers its subcommand on `app` and returns
// what to run when it was the one given; the runner returns the exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

#include "cli/common.h"

namespace drelk::cli {

struct Command {
  CLI::App* sub;
  std::function<int()> run;
  // False for a command that makes no TLS connection: OpenSSL then starts without reading
  // openssl.cnf (cli/openssl_start.h).
  bool opensslConfig = true;
};

void AddCodecCommands(CLI::App& app, std::vector<Command>& out);     // codec OP
void AddFetchCommand(CLI::App& app, std::vector<Command>& out);      // fetch URL
void AddSendCommands(CLI::App& app, std::vector<Command>& out);      // send, encrypt, decrypt
void AddCatalogueCommand(CLI::App& app, std::vector<Command>& out);  // catalogue [NAME]
void AddHistoryCommand(CLI::App& app, std::vector<Command>& out);    // history list|show|...
void AddPathsCommand(CLI::App& app, std::vector<Command>& out);      // paths
void AddLoadCommand(CLI::App& app, std::vector<Command>& out);       // load TEST
void AddRunCommand(CLI::App& app, std::vector<Command>& out);        // run PATH...
void AddSecretCommand(CLI::App& app, std::vector<Command>& out);     // secret set|delete NAME
void AddImportCommand(CLI::App& app, std::vector<Command>& out);     // import curl|har FILE
void AddExportCommand(CLI::App& app, std::vector<Command>& out);     // export har ID…
void AddProxyCommand(CLI::App& app, std::vector<Command>& out);      // proxy

}  // namespace drelk::cli
