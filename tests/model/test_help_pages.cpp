// The help page address: the run directory as it stands, then the page's path.
#include <gtest/gtest.h>

#include <string>

#include "model/help_pages.h"

namespace drelk {
namespace {

struct AddressCase {
  const char* what;
  std::string runDir, path, address;
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in a
// failure instead of a byte dump of the struct.
void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.what;
}

class HelpPage : public ::testing::TestWithParam<AddressCase> {};

TEST_P(HelpPage, IsTheRunDirectoryUnchangedFollowedByThePath) {
  const AddressCase& c = GetParam();
  // The expected text is the two parts joined with nothing added or removed, so "/" and
  // "/html/api.html" give "//html/api.html".
  EXPECT_EQ(HelpPageAddress(c.runDir, c.path), c.address);
}

// The GBK bytes are written as escapes, and the blank after \xD4 ends that escape; without it the
// "d" of "dir" would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Folders, HelpPage,
    ::testing::Values(AddressCase{"plain", "/opt/drelk", "/html/DRelkSeSsL.html",
                                  "/opt/drelk/html/DRelkSeSsL.html"},
                      AddressCase{"the root folder keeps its slash", "/", "/html/api.html",
                                  "//html/api.html"},
                      AddressCase{"dot parts are not resolved", "/a/./b/../c", "/html/ec.html",
                                  "/a/./b/../c/html/ec.html"},
                      AddressCase{"a relative folder stays relative", "run", "/html/url.html",
                                  "run/html/url.html"},
                      AddressCase{"blanks and GBK bytes kept", "/home/u/\xB2\xE2\xCA\xD4 dir",
                                  "/html/pwd.html", "/home/u/\xB2\xE2\xCA\xD4 dir/html/pwd.html"}));

}  // namespace
}  // namespace drelk
