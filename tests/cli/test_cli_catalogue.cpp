// drelk-cli catalogue, run as the built binary against drelk-mock serving tests/data/catalogue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using drelk::test::CliRun;

// Each folder under tests/data/catalogue is one complete catalogue for a mock server to serve.
std::string FixtureDir(const std::string& name) {
  return drelk::test::DataDir() + "/catalogue/" + name;
}

// Gives each test its own folder with an empty settings folder inside, and runs the catalogue
// subcommand there.
class CliCatalogue : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    // Made up front because the tests write their ini files with ofstream, which does not create
    // folders.
    fs::create_directories(dir_ / "settings");
  }

  // Takes the list by value, so adding the subcommand leaves the caller's copy alone: {"--base",
  // u} runs as catalogue --base u.
  CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), "catalogue");
    return drelk::test::RunCli(dir_, args);
  }

  drelk::test::TempDir temp_{"drelk-cli-catalogue"};
  fs::path dir_;
};

TEST_F(CliCatalogue, ListsTheApiNamesOnePerLineInUtf8) {
  // An empty catalogue counts as success: status 0 and no output, not even a newline.
  for (const auto& [dir, want] : std::vector<std::pair<std::string, std::string>>{
           {"main", "a\nb\nc\n"}, {"gbk", "億\n用户登录\na\n"}, {"empty", ""}}) {
    // Lives for one pass of the loop, so each fixture gets its own server.
    drelk::test::MockServer mock({"--catalogue", FixtureDir(dir)});
    ASSERT_NE(mock.port(), 0);
    CliRun r = Cli({"--base", mock.base()});
    EXPECT_EQ(r.status, 0) << dir << ": " << r.err;
    EXPECT_EQ(r.out, want) << dir;
  }
}

// The slot numbers in the output are the catalogue's own: slots without content are left out and
// the rest are not renumbered, hence 2, 3, 4, 6.
TEST_F(CliCatalogue, PrintsTheFilledSlotsWithPresetsFromTheSettingsFolder) {
  drelk::test::MockServer mock({"--catalogue", FixtureDir("main")});
  ASSERT_NE(mock.port(), 0);
  // Only USER is set, in capitals, yet the presets for both user and User must print alice, so
  // names match without regard to case. The other slots keep the values they already have.
  std::ofstream(dir_ / "settings" / "pacr.ini", std::ios::binary) << "[var]\r\nUSER=alice\r\n";

  CliRun shapes = Cli({"shapes", "--base", mock.base()});
  EXPECT_EQ(shapes.status, 0) << shapes.err;
  // The bare LF inside slot 4's value is written as \n so each slot stays one line.
  EXPECT_EQ(shapes.out, "2\tname\t\n3\ta\tb\n4\tu\t1\\np\n6\t\tnovalue\n");

  CliRun presets =
      Cli({"presets", "--base", mock.base(), "--settings", (dir_ / "settings").string()});
  EXPECT_EQ(presets.status, 0) << presets.err;
  EXPECT_EQ(presets.out, "1\tuser\talice\n2\tUser\talice\n3\tmissing\tkeep\n4\tblank\tkeep2\n");

  CliRun gbk = Cli({"用户登录", "--base", mock.base()});
  EXPECT_EQ(gbk.status, 0) << gbk.err;
  EXPECT_EQ(gbk.out, "1\t用户名\t张三\n2\t億\tx\n");
  // The name goes on the wire as its GBK bytes (用户登录 = D3C3 BBA7 B5C7 C2BC).
  EXPECT_TRUE(
      mock.WaitOutput("> GET /drelkapitools/apiinfo.php?api=\xD3\xC3\xBB\xA7\xB5\xC7\xC2\xBC\n"))
      << mock.Output();
}

// The catalogue's address: --base, else [tester] catalogue of the settings folder's data.ini.
TEST_F(CliCatalogue, TheSettingsNameTheCatalogueUnlessBaseIsGiven) {
  // The two servers hold different names, so the printed list shows which one was asked.
  drelk::test::MockServer main({"--catalogue", FixtureDir("main")});
  drelk::test::MockServer gbk({"--catalogue", FixtureDir("gbk")});
  ASSERT_NE(main.port(), 0);
  ASSERT_NE(gbk.port(), 0);
  // The file uses CRLF line ends, so the carriage return must not become part of the address.
  std::ofstream(dir_ / "settings" / "data.ini", std::ios::binary)
      << "[api]\r\nurl=x\r\n[tester]\r\ncatalogue=" + main.base() + "\r\n";
  const std::string settings = (dir_ / "settings").string();
  CliRun fromSettings = Cli({"--settings", settings});
  EXPECT_EQ(fromSettings.status, 0) << fromSettings.err;
  EXPECT_EQ(fromSettings.out, "a\nb\nc\n");
  // Both sources are given and disagree; the gbk list proves that --base wins.
  CliRun given = Cli({"--settings", settings, "--base", gbk.base()});
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.out, "億\n用户登录\na\n");
}

TEST_F(CliCatalogue, UnreachableServerExitsWithTransportStatusAndSaysWhy) {
  const std::string base =
      "http://127.0.0.1:" + std::to_string(drelk::test::RefusingLoopbackPort());
  // Covers both request forms, the list of names and a single name, which must fail alike.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--base", base}, std::vector<std::string>{"x", "--base", base}}) {
    CliRun r = Cli(args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("catalogue could not be fetched"), std::string::npos) << r.err;
  }
}

TEST_F(CliCatalogue, NameGbkCannotHoldIsRefusedBeforeAnyRequest) {
  drelk::test::MockServer mock({"--catalogue", FixtureDir("main")});
  ASSERT_NE(mock.port(), 0);
  CliRun r = Cli({"\xF0\x9F\x98\x80", "--base", mock.base()});  // U+1F600, not in GBK
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("GBK"), std::string::npos) << r.err;
  // The mock logs a request as a line starting "> GET", as the test of the GBK name above relies
  // on, so its absence shows that nothing was asked.
  EXPECT_EQ(mock.Output().find("> GET"), std::string::npos);
}

}  // namespace
