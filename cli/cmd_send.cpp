#include "cli/commands.h"

namespace drelk::cli {

void AddSendCommands(CLI::App&, std::vector<Command>&) {}

}  // namespace drelk::cli
