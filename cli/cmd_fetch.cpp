#include "cli/commands.h"

namespace drelk::cli {

void AddFetchCommand(CLI::App&, std::vector<Command>&) {}

}  // namespace drelk::cli
