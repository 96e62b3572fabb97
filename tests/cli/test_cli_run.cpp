// drelk-cli run over a collection against drelk-mock: the lines, the reports, the exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// Drives the run subcommand against a two-file collection that SetUp writes into a fresh temporary
// folder, then checks stdout, stderr, the exit status and the report files. One mock server in des
// mode serves the whole suite, while each test owns its collection and may add files with Write
// before calling Run. The two files depend on each other: login captures the echoed user as who,
// and users/list sends {{who}} and expects the same text back, so it passes only if login ran
// first and its capture was carried over.
class CliRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mock_ = new test::MockServer({"--mode", "des", "--password", "k"});
  }
  static void TearDownTestSuite() {
    delete mock_;
    mock_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a mock that did not start is
    // reported once, here.
    ASSERT_GT(mock_->port(), 0);
    root = fs::path(dir.path()) / "c";
    Write("environments/default.toml",
          "password = \"env:DRELK_RUN_PW\"\nmutualkey = \"env:DRELK_RUN_PW\"\n");
    Write("login.drelk.toml", Head() + "[[param]]\nname = \"user\"\nvalue = \"张三\"\n" +
                                  "[expect]\nstatus = 200\nno_fault = true\n" +
                                  "[capture]\nwho = \"/received/user\"\n");
    Write("users/list.drelk.toml", Head() + "[[param]]\nname = \"u\"\nvalue = \"{{who}}\"\n" +
                                       "[expect.json]\n\"/received/u\" = \"张三\"\n");
  }
  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }
  // Ends while still at the top level of the TOML, so text appended before a [table] header adds
  // top-level keys, as the password line in the bail test does.
  std::string Head() const {
    return "url = \"" + mock_->base() + "/api\"\nmode = \"des\"\napi = \"a\"\n";
  }
  // The password travels only in the environment, under the name default.toml refers to, and
  // equals the mock's. Run({}) gives a bare "run".
  test::CliRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), "run");
    return test::RunCli(dir.path(), args, "", "DRELK_RUN_PW=k");
  }

  static inline test::MockServer* mock_ = nullptr;
  test::TempDir dir;
  fs::path root;
};

TEST_F(CliRun, PassingCollectionPrintsOneLineATestAndExitsZero) {
  test::CliRun r = Run({root.string(), "-j", "2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Position 0 pins login as the first line even with two jobs. The match stops before the
  // duration, which varies.
  EXPECT_EQ(r.out.find("✓ login.drelk.toml  "), 0u) << r.out;
  EXPECT_NE(r.out.find("\n✓ users/list.drelk.toml  "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n2 passed, 0 failed\n")) << r.out;
}

TEST_F(CliRun, FailedCheckShowsExpectedAndActualAndExitsOne) {
  Write("users/more.drelk.toml", Head() + "[expect]\nstatus = 404\n");
  test::CliRun r = Run({root.string(), "--junit", dir.File("j.xml"), "--json", dir.File("r.json")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("✗ users/more.drelk.toml  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status: expected 404, got 200\n    status\n      expected: 404\n"
                       "      actual:   200\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("2 passed, 1 failed\n")) << r.out;
  const nlohmann::json report = nlohmann::json::parse(test::ReadFileBytes(dir.File("r.json")));
  EXPECT_EQ(report["format"], "drelk-run");
  EXPECT_EQ(report["passed"], 2);
  EXPECT_EQ(report["failed"], 1);
  const std::string junit = test::ReadFileBytes(dir.File("j.xml"));
  // The suite is named after the collection folder plus the subfolder; it holds list, which
  // passes, and more, which fails.
  EXPECT_NE(junit.find("<testsuite name=\"c/users\" tests=\"2\" failures=\"1\""), std::string::npos)
      << junit;
}

TEST_F(CliRun, ExitStatusesForUsageUnreadableCollectionsAndUnwritableReports) {
  EXPECT_EQ(Run({}).status, 2);
  EXPECT_EQ(Run({root.string(), "-j", "0"}).status, 2);
  EXPECT_EQ(Run({root.string(), "--var", "seq=1"}).status, 2);
  test::CliRun r = Run({(root / "nowhere").string()});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("nowhere"), std::string::npos) << r.err;
  r = Run({root.string(), "--junit", (root / "no/such/dir/j.xml").string()});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("--junit"), std::string::npos) << r.err;
  // A filter that matches nothing is a failure, not an empty success.
  r = Run({root.string(), "--filter", "nothing-matches"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing-matches"), std::string::npos) << r.err;
}

TEST_F(CliRun, BailFilterAndEnvironmentOptions) {
  // The leading "0" sorts this file ahead of login, so --bail must stop before login is printed.
  Write("0-broken.drelk.toml", Head() + "password = \"x\"\n");
  test::CliRun r = Run({root.string(), "--bail"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("! 0-broken.drelk.toml  0 ms  refused: a test file holds no credential"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("login.drelk.toml"), std::string::npos) << r.out;
  // The broken file is still in the collection; status 0 shows that filtered-out files do not
  // count.
  r = Run({root.string(), "--filter", "login"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("1 passed, 0 failed\n")) << r.out;
  r = Run({root.string(), "--filter", "login", "--env", "prod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no environment \"prod\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace drelk
