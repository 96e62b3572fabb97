/*
 * Forms help page addresses by plain joining.
 */
#include "model/help_pages.h"

namespace drelk {

std::string HelpPageAddress(const std::string& runDir, const std::string& pathText) {
  // No separator is added: pathText brings its own.
  return runDir + pathText;
}

}  // namespace drelk
