#include "cli/commands.h"

namespace drelk::cli {

void AddCodecCommands(CLI::App&, std::vector<Command>&) {}

}  // namespace drelk::cli
