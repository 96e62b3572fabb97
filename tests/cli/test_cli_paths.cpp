// drelk-cli paths: the mode and folders of the copy it runs from, for a build folder, an
// installed layout and a marked copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;

struct ProgramRun {
  int status;
  std::string out;
};

// Runs `program` with `args` in an environment whose XDG_CONFIG_HOME and HOME are given.
ProgramRun RunProgram(const std::string& program, const std::string& args,
                      const std::string& config, const std::string& home,
                      const std::string& outFile) {
  const std::string cmd = "env XDG_CONFIG_HOME=" + ShellQuote(config) +
                          " HOME=" + ShellQuote(home) + " " + ShellQuote(program) + " " + args +
                          " >" + ShellQuote(outFile);
  const int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::ReadFileBytes(outFile)};
}

// A copy of the built drelk-cli at `root`/`binDir`.
std::string CopyCli(const std::string& root, const std::string& binDir) {
  fs::create_directories(root + "/" + binDir);
  const std::string copy = root + "/" + binDir + "/drelk-cli";
  fs::copy_file(drelk::test::BinDir() + "/drelk-cli", copy);
  return copy;
}

class CliPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_ = fs::canonical(dir_.path()).string();
  }
  ProgramRun Paths(const std::string& program, const std::string& args = "") {
    return RunProgram(program, "paths " + args, root_ + "/cfg", root_ + "/home", root_ + "/out");
  }

  test::TempDir dir_{"drelk-cli-paths"};
  std::string root_;
};

TEST_F(CliPaths, TheBuildFolderIsPortableWithEverythingBesideTheProgram) {
  const std::string bin = fs::canonical(drelk::test::BinDir()).string();
  const ProgramRun r = Paths(bin + "/drelk-cli");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find("credential file folder")),
            "mode: portable\n"
            "settings: " +
                bin +
                "\n"
                "data.ini: " +
                bin +
                "/data.ini\n"
                "pacr.ini: " +
                bin +
                "/pacr.ini\n"
                "help pages: " +
                bin +
                "/html\n"
                "credentials filed under: " +
                bin + "\n");
  EXPECT_NE(r.out.find("/drelk-tester/history.sqlite\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(root_ + "/cfg"));
}

TEST_F(CliPaths, AnInstalledLayoutUsesTheUsersConfigFolderAndTheDataFoldersPages) {
  fs::create_directories(root_ + "/usr/share/drelk-tester/html");
  const std::string cli = CopyCli(root_, "usr/bin");
  const ProgramRun r = Paths(cli);
  ASSERT_EQ(r.status, 0);
  const std::string settings = root_ + "/cfg/drelk-tester";
  EXPECT_EQ(r.out.substr(0, r.out.find("credential file folder")),
            "mode: installed\n"
            "settings: " +
                settings +
                "\n"
                "data.ini: " +
                settings +
                "/data.ini\n"
                "pacr.ini: " +
                settings +
                "/pacr.ini\n"
                "help pages: " +
                root_ +
                "/usr/share/drelk-tester/html\n"
                "credentials filed under: " +
                settings + "\n");
  EXPECT_FALSE(fs::exists(settings)) << "paths only prints, it creates nothing";

  const ProgramRun only = Paths(cli, "--settings-dir");
  EXPECT_EQ(only.status, 0);
  EXPECT_EQ(only.out, settings + "\n");
}

TEST_F(CliPaths, ThePortableMarkerKeepsAnInstalledLayoutBesideTheProgram) {
  fs::create_directories(root_ + "/usr/share/drelk-tester/html");
  const std::string cli = CopyCli(root_, "usr/bin");
  std::ofstream(root_ + "/usr/bin/portable").flush();
  const ProgramRun r = Paths(cli, "--settings-dir");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, root_ + "/usr/bin\n");
}

}  // namespace
}  // namespace drelk
