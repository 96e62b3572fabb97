// The subcommands of drelk-cli. Each Add… function registers its subcommand on `app` and returns
// what to run when it was the one given; the runner returns the exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace drelk::cli {

struct Command {
  CLI::App* sub;
  std::function<int()> run;
};

// Exit statuses shared by the subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;     // the send test's input checks refused
inline constexpr int kExitUsage = 2;       // bad usage
inline constexpr int kExitTransport = 3;   // the exchange failed (nothing answered, time-out, …)
inline constexpr int kExitIo = 4;          // standard input, standard output or a file failed
inline constexpr int kExitStageFault = 5;  // --stages: a stage named a fault in its input

void AddCodecCommands(CLI::App& app, std::vector<Command>& out);     // codec OP
void AddFetchCommand(CLI::App& app, std::vector<Command>& out);      // fetch URL
void AddSendCommands(CLI::App& app, std::vector<Command>& out);      // send, encrypt, decrypt
void AddCatalogueCommand(CLI::App& app, std::vector<Command>& out);  // catalogue [NAME]
void AddHistoryCommand(CLI::App& app, std::vector<Command>& out);    // history list|show|...
void AddPathsCommand(CLI::App& app, std::vector<Command>& out);      // paths

}  // namespace drelk::cli
