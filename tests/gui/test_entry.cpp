// The drelk-tester program's command line: --help and --version answer without a display,
// anything Qt does not take is refused.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

struct EntryCase {
  const char* what;
  std::string args;
  std::string platform;  // QT_QPA_PLATFORM; "xcb" without a display fails if Qt starts
  int status;
  std::string outStart;  // the beginning of stdout
  bool wholeOut;         // outStart is all of stdout
  std::string errPart;   // a part of stderr; empty: stderr is empty
};
void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.what;
}

class Entry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(Entry, AnswersOrRefusesItsArguments) {
  const EntryCase& c = GetParam();
  test::TempDir dir{"drelk-entry"};
  ASSERT_FALSE(dir.path().empty());
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=" + c.platform +
                          " XDG_RUNTIME_DIR=" + dir.path() + " " +
                          test::ShellQuote(drelk::test::BinDir() + "/drelk-tester") + " " + c.args +
                          " >" + dir.File("out") + " 2>" + dir.File("err") + " </dev/null";
  const int raw = std::system(cmd.c_str());
  const std::string out = test::ReadFileBytes(dir.File("out"));
  const std::string err = test::ReadFileBytes(dir.File("err"));
  ASSERT_TRUE(WIFEXITED(raw)) << err;
  EXPECT_EQ(WEXITSTATUS(raw), c.status) << err;
  EXPECT_EQ(c.wholeOut ? out : out.substr(0, c.outStart.size()), c.outStart);
  if (c.errPart.empty())
    EXPECT_EQ(err, "");
  else
    EXPECT_NE(err.find(c.errPart), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Entry,
    ::testing::Values(EntryCase{"help without a display", "--help", "xcb", 0,
                                "Usage: drelk-tester [OPTION]... [QT-OPTION]...\n", false, ""},
                      EntryCase{"short help", "-h", "xcb", 0, "Usage: drelk-tester", false, ""},
                      EntryCase{"version without a display", "--version", "xcb", 0,
                                "drelk-tester " DRELK_VERSION "\n", true, ""},
                      EntryCase{"version after a Qt option", "-style Fusion --version", "xcb", 0,
                                "drelk-tester " DRELK_VERSION "\n", true, ""},
                      EntryCase{
                          "an unknown argument", "--bogus", "offscreen", 2, "", true,
                          "drelk-tester: unknown argument \"--bogus\" (see drelk-tester --help)"}));

}  // namespace
}  // namespace drelk
