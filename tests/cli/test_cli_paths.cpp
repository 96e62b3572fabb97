// drelk-cli paths: the mode and folders of the copy it runs from, for a build folder, an
// installed layout and a marked copy.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Runs `program` with `args` from the folder `cwd`, in an environment changed by `envArgs`
// (env(1) arguments: -u NAME first, then NAME=VALUE).
ProgramRun RunProgram(const std::string& program, const std::string& args,
                      const std::string& envArgs, const std::string& cwd,
                      const std::string& outFile) {
  const std::string cmd = "cd " + ShellQuote(cwd) + " && env " + envArgs + " " +
                          ShellQuote(program) + " " + args + " >" + ShellQuote(outFile);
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
    return RunProgram(
        program, "paths " + args,
        "XDG_CONFIG_HOME=" + ShellQuote(root_ + "/cfg") + " HOME=" + ShellQuote(root_ + "/home"),
        root_, root_ + "/out");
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
                "credentials: per user (an entry an older version filed for " +
                bin + " stays with this folder)\n");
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
                "credentials: per user (an entry an older version filed for " +
                settings + " stays with this folder)\n");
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

// Which variable gave each folder, and that an empty or relative one was passed over. "@" stands
// for the test's folder (also the working directory), "%" for the account's home folder.
struct EnvCase {
  const char* what;
  std::string envArgs;
  std::vector<std::string> lines;  // each a whole line of the output
};
void PrintTo(const EnvCase& c, std::ostream* os) {
  *os << c.what;
}

class CliPathsEnv : public CliPaths, public ::testing::WithParamInterface<EnvCase> {
 protected:
  std::string Expand(std::string s) const {
    const passwd* pw = getpwuid(getuid());
    const std::string account = pw && pw->pw_dir ? pw->pw_dir : "";
    for (size_t at; (at = s.find_first_of("@%")) != std::string::npos;)
      s.replace(at, 1, s[at] == '@' ? root_ : account);
    return s;
  }
};

TEST_P(CliPathsEnv, SaysWhichVariableGaveEachFolder) {
  const EnvCase& c = GetParam();
  const ProgramRun r = RunProgram(drelk::test::BinDir() + "/drelk-cli", "paths", Expand(c.envArgs),
                                  root_, root_ + "/out");
  ASSERT_EQ(r.status, 0);
  for (const std::string& line : c.lines)
    EXPECT_NE(("\n" + r.out).find("\n" + Expand(line) + "\n"), std::string::npos)
        << Expand(line) << "\nin:\n"
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Environment, CliPathsEnv,
    ::testing::Values(
        EnvCase{"all set",
                "HOME=@/home XDG_CONFIG_HOME=@/cfg XDG_DATA_HOME=@/data XDG_RUNTIME_DIR=@/run",
                {"home: @/home (HOME)", "config home: @/cfg (XDG_CONFIG_HOME)",
                 "data home: @/data (XDG_DATA_HOME)", "runtime dir: @/run (XDG_RUNTIME_DIR)",
                 "credential file folder: @/data/drelk-tester",
                 "history: @/data/drelk-tester/history.sqlite"}},
        EnvCase{"unset",
                "-u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME=@/home",
                {"config home: @/home/.config (XDG_CONFIG_HOME is unset: ~/.config)",
                 "data home: @/home/.local/share (XDG_DATA_HOME is unset: ~/.local/share)",
                 "runtime dir: none (XDG_RUNTIME_DIR is unset)"}},
        EnvCase{"empty and relative",
                "HOME=@/home XDG_CONFIG_HOME= XDG_DATA_HOME=data XDG_RUNTIME_DIR=run",
                {"config home: @/home/.config (XDG_CONFIG_HOME is empty: ~/.config)",
                 "data home: @/home/.local/share (XDG_DATA_HOME is relative, ignored: "
                 "~/.local/share)",
                 "runtime dir: none (XDG_RUNTIME_DIR is relative, ignored)",
                 "credential file folder: @/home/.local/share/drelk-tester",
                 "history: @/home/.local/share/drelk-tester/history.sqlite"}},
        EnvCase{"a relative HOME: the account's home folder",
                "-u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME=home",
                {"home: % (HOME is relative, ignored: the account's home folder)",
                 "config home: %/.config (XDG_CONFIG_HOME is unset: ~/.config)",
                 "credential file folder: %/.local/share/drelk-tester",
                 "history: %/.local/share/drelk-tester/history.sqlite"}},
        EnvCase{"an empty HOME",
                "HOME= XDG_DATA_HOME=@/data",
                {"home: % (HOME is empty: the account's home folder)",
                 "credential file folder: @/data/drelk-tester"}}));

}  // namespace
}  // namespace drelk
