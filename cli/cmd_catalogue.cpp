#include "cli/commands.h"

namespace drelk::cli {

void AddCatalogueCommand(CLI::App&, std::vector<Command>&) {}

}  // namespace drelk::cli
