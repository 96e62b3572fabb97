// Where the local help pages are.
#pragma once

#include <string>

namespace drelk {

// The page address: the run directory unchanged (its own separators kept, nothing resolved),
// followed by the path text ("/html/…").
std::string HelpPageAddress(const std::string& runDir, const std::string& pathText);

}  // namespace drelk
