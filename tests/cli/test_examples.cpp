// The sample collection in examples/ runs green against drelk-mock, one job or several.
#include <gtest/gtest.h>

#include "tests/support/build_paths.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

TEST(Examples, RunGreenAgainstDrelkMock) {
  test::MockServer mock({"--mode", "rc4", "--password", "example-pw"});
  ASSERT_GT(mock.port(), 0);
  test::TempDir dir;
  const std::string examples = test::SourceDir() + "/examples";
  for (const char* jobs : {"1", "4"}) {
    test::CliRun r = test::RunCli(
        dir.path(),
        {"run", examples, "--var", "base=" + mock.base(), "-j", jobs, "--junit", dir.File("j.xml")},
        "", "DRELK_EXAMPLE_PASSWORD=example-pw DRELK_EXAMPLE_MUTUALKEY=example-key");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("\n4 passed, 0 failed\n")) << r.out;
    EXPECT_NE(test::ReadFileBytes(dir.File("j.xml")).find("<testsuite name=\"examples/account\""),
              std::string::npos);
  }
  // Without its credentials every test is refused, naming what is missing.
  test::CliRun r = test::RunCli(dir.path(), {"run", examples, "--var", "base=" + mock.base()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("DRELK_EXAMPLE_PASSWORD is not set"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace drelk
