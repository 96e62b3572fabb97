// Portable or installed, and the folders of each: the settings folder, the help pages, the name
// the credentials are filed under.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "model/auto_values.h"
#include "model/field_model.h"
#include "model/files.h"
#include "model/folders.h"
#include "model/help_pages.h"
#include "model/secret_store.h"
#include "model/settings.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::AsOrdinaryUser;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).flush();
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// ---- The mode decision ----------------------------------------------------------------------

struct ModeCase {
  const char* what;
  std::string runDir;                // below the test's folder
  std::string prefix;                // below the test's folder, or absolute when it starts "/"
  std::vector<std::string> files;    // made empty, below the test's folder
  std::vector<std::string> folders;  // made, below the test's folder
  bool readOnly;                     // the run directory may not be written by the user
  RunMode expected;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.what;
}

class ModeDecision : public ::testing::TestWithParam<ModeCase> {
 protected:
  test::TempDir dir_{"drelk-folders"};
};

TEST_P(ModeDecision, FollowsTheMarkerTheSettingsFileTheFolderRightsAndTheInstallLayout) {
  const ModeCase& c = GetParam();
  ASSERT_FALSE(dir_.path().empty());
  const std::string root = dir_.path();
  fs::create_directories(root + "/" + c.runDir);
  for (const auto& f : c.folders) fs::create_directories(root + "/" + f);
  for (const auto& f : c.files) Touch(root + "/" + f);
  FoldersEnv env;
  env.runDir = root + "/" + c.runDir;
  env.installPrefix = c.prefix.starts_with('/') ? c.prefix : root + "/" + c.prefix;
  env.home = root + "/home";

  RunMode mode;
  if (c.readOnly) {
    // Root may write anywhere: the decision runs as an ordinary user, in a folder of root's.
    ASSERT_EQ(chmod(env.runDir.c_str(), 0555), 0);
    const int code = AsOrdinaryUser([&] { return static_cast<int>(DecideFolders(env).mode); });
    ASSERT_TRUE(code == 0 || code == 1) << "the child failed: " << code;
    mode = static_cast<RunMode>(code);
  } else {
    mode = DecideFolders(env).mode;
  }
  EXPECT_EQ(RunModeName(mode), RunModeName(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ModeDecision,
    ::testing::Values(
        ModeCase{"a folder of its own the user may write",
                 "app",
                 "/usr",
                 {},
                 {},
                 false,
                 RunMode::Portable},
        ModeCase{"a build folder with the help pages beside the executable",
                 "build/bin",
                 "/usr/local",
                 {},
                 {"build/bin/html"},
                 false,
                 RunMode::Portable},
        ModeCase{"a read-only folder", "app", "/usr", {}, {}, true, RunMode::Installed},
        ModeCase{"a read-only folder with the portable marker",
                 "app",
                 "/usr",
                 {"app/portable"},
                 {},
                 true,
                 RunMode::Portable},
        ModeCase{"a read-only folder with a data.ini",
                 "app",
                 "/usr",
                 {"app/data.ini"},
                 {},
                 true,
                 RunMode::Portable},
        ModeCase{"writable but under the install prefix",
                 "usr/bin",
                 "usr",
                 {},
                 {},
                 false,
                 RunMode::Installed},
        ModeCase{"under the install prefix with the portable marker",
                 "usr/bin",
                 "usr",
                 {"usr/bin/portable"},
                 {},
                 false,
                 RunMode::Portable},
        ModeCase{"under the install prefix with a data.ini",
                 "usr/bin",
                 "usr",
                 {"usr/bin/data.ini"},
                 {},
                 false,
                 RunMode::Portable},
        ModeCase{"a folder whose name only begins like the prefix",
                 "usr2/bin",
                 "usr",
                 {},
                 {},
                 false,
                 RunMode::Portable},
        ModeCase{"writable, elsewhere, beside an installed data folder (an unpacked package)",
                 "root/usr/bin",
                 "/usr",
                 {},
                 {"root/usr/share/drelk-tester/html"},
                 false,
                 RunMode::Installed}));

// ---- The folders of each mode ---------------------------------------------------------------

// A copy installed under <test folder>/usr with its help pages, and a home folder.
class InstalledCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_ = fs::canonical(dir_.path()).string();
    fs::create_directories(root_ + "/usr/bin");
    Touch(root_ + "/usr/share/drelk-tester/html/api.html");
    fs::create_directories(root_ + "/home");
    env_.runDir = root_ + "/usr/bin";
    env_.installPrefix = root_ + "/usr";
    env_.home = root_ + "/home";
  }

  test::TempDir dir_{"drelk-folders"};
  std::string root_;
  FoldersEnv env_;
};

struct ConfigCase {
  const char* what;
  std::string xdg;       // "@" stands for the test's folder
  std::string expected;  // the same
};
void PrintTo(const ConfigCase& c, std::ostream* os) {
  *os << c.what;
}

std::string AtRoot(std::string s, const std::string& root) {
  if (s.starts_with('@')) s = root + s.substr(1);
  return s;
}

class SettingsFolder : public InstalledCopy, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(SettingsFolder, IsTheUsersConfigFolderAndTheCredentialsAreFiledUnderIt) {
  const ConfigCase& c = GetParam();
  fs::create_directories(root_ + "/real");
  fs::create_directory_symlink(root_ + "/real", root_ + "/link");
  env_.xdgConfigHome = AtRoot(c.xdg, root_);
  const Folders f = DecideFolders(env_);
  EXPECT_EQ(RunModeName(f.mode), std::string("installed"));
  EXPECT_EQ(f.settingsDir, AtRoot(c.expected, root_));
  EXPECT_EQ(f.runDir, env_.runDir);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigHome, SettingsFolder,
    ::testing::Values(
        ConfigCase{"XDG_CONFIG_HOME", "@/cfg", "@/cfg/drelk-tester"},
        ConfigCase{"unset: ~/.config", "", "@/home/.config/drelk-tester"},
        ConfigCase{"a relative XDG_CONFIG_HOME is ignored", "cfg", "@/home/.config/drelk-tester"},
        ConfigCase{"trailing separators and dot parts go", "@/cfg/./x/..//", "@/cfg/drelk-tester"},
        ConfigCase{"a link is resolved, as drelk-cli names --settings", "@/link",
                   "@/real/drelk-tester"}));

TEST_F(InstalledCopy, PreparingCreatesTheMissingFoldersWithMode0700WhateverTheUmask) {
  // The usual umask, and one that would leave a folder without the owner's write right.
  for (const mode_t mask : {mode_t{022}, mode_t{0277}}) {
    const std::string base = root_ + "/cfg" + std::to_string(mask);
    env_.xdgConfigHome = base + "/deeper";
    const Folders f = DecideFolders(env_);
    EXPECT_FALSE(fs::exists(f.settingsDir)) << "the decision alone creates nothing";

    const mode_t old = umask(mask);
    const bool prepared = PrepareSettingsFolder(f);
    umask(old);
    EXPECT_TRUE(prepared) << "umask " << mask;
    EXPECT_EQ(ModeOf(base), 0700u) << "umask " << mask;
    EXPECT_EQ(ModeOf(base + "/deeper"), 0700u) << "umask " << mask;
    EXPECT_EQ(ModeOf(f.settingsDir), 0700u) << "umask " << mask;
    EXPECT_TRUE(PrepareSettingsFolder(f)) << "a second start finds the folder there";
  }
}

TEST_F(InstalledCopy, PreparingLeavesAnExistingFoldersModeAlone) {
  fs::create_directories(root_ + "/home/.config/drelk-tester");
  ASSERT_EQ(chmod((root_ + "/home/.config").c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ + "/home/.config/drelk-tester").c_str(), 0750), 0);
  const Folders f = DecideFolders(env_);
  EXPECT_TRUE(PrepareSettingsFolder(f));
  EXPECT_EQ(ModeOf(root_ + "/home/.config"), 0755u);
  EXPECT_EQ(ModeOf(f.settingsDir), 0750u);
}

TEST_F(InstalledCopy, PreparingFailsWhereTheFolderCannotBeMade) {
  fs::create_directories(root_ + "/locked");
  ASSERT_EQ(chmod((root_ + "/locked").c_str(), 0555), 0);
  env_.xdgConfigHome = root_ + "/locked/cfg";
  const Folders f = DecideFolders(env_);
  EXPECT_EQ(AsOrdinaryUser([&] { return PrepareSettingsFolder(f) ? 0 : 1; }), 1);
  EXPECT_FALSE(fs::exists(f.settingsDir));
}

TEST_F(InstalledCopy, HelpPagesAreTheInstalledDataFoldersPages) {
  const Folders f = DecideFolders(env_);
  EXPECT_EQ(f.helpRoot, root_ + "/usr/share/drelk-tester");
  EXPECT_EQ(f.HelpPagesDir(), root_ + "/usr/share/drelk-tester/html");
  const std::string address = HelpPageAddress(f.helpRoot, "/html/api.html");
  EXPECT_EQ(address, root_ + "/usr/share/drelk-tester/html/api.html");
  EXPECT_TRUE(fs::is_regular_file(address));
}

TEST(ReadOnlyCopy, WithoutAnInstalledDataFolderShowsItsOwnHelpPages) {
  test::TempDir dir{"drelk-folders"};
  const std::string run = dir.File("app");
  Touch(run + "/html/api.html");
  ASSERT_EQ(chmod(run.c_str(), 0555), 0);
  FoldersEnv env{run, "/usr", "", dir.File("home")};
  const int code = AsOrdinaryUser([&] {
    const Folders f = DecideFolders(env);
    return f.mode == RunMode::Installed && f.helpRoot == run ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(PortableCopy, KeepsEveryFolderTheRunDirectoryExactlyAsGiven) {
  test::TempDir dir{"drelk-folders"};
  fs::create_directories(dir.File("a/app"));
  // Dot parts and a doubled separator stay: the run directory is used as it stands.
  const std::string run = dir.path() + "/a/../a//app";
  FoldersEnv env{run, "/usr", dir.File("cfg"), dir.File("home")};
  const Folders f = DecideFolders(env);
  EXPECT_EQ(RunModeName(f.mode), std::string("portable"));
  EXPECT_EQ(f.runDir, run);
  EXPECT_EQ(f.settingsDir, run);
  EXPECT_EQ(f.helpRoot, run);
  EXPECT_EQ(HelpPageAddress(f.helpRoot, "/html/DRelkSeSsL.html"), run + "/html/DRelkSeSsL.html");
  EXPECT_TRUE(PrepareSettingsFolder(f));
  EXPECT_FALSE(fs::exists(dir.File("cfg"))) << "portable mode creates no settings folder";
}

TEST(ProcessFolders, TheTestProgramsOwnFolderIsPortable) {
  const Folders f = DecideFolders(FoldersEnvOfProcess());
  EXPECT_EQ(RunModeName(f.mode), std::string("portable"));
  EXPECT_EQ(f.runDir, RunDirectory());
  EXPECT_EQ(f.settingsDir, RunDirectory());
}

// ---- Settings of an installed copy ----------------------------------------------------------

TEST_F(InstalledCopy, SettingsGoToXdgConfigHomeAndComeBackFromThere) {
  const std::string config = root_ + "/xdg";
  ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  ScopedEnv home("HOME", env_.home.c_str());
  FoldersEnv env = FoldersEnvOfProcess();
  EXPECT_EQ(env.xdgConfigHome, config);
  EXPECT_EQ(env.home, env_.home);
  env.runDir = env_.runDir;  // this process runs from the build tree; pretend it is installed
  env.installPrefix = env_.installPrefix;

  const Folders f = DecideFolders(env);
  ASSERT_EQ(RunModeName(f.mode), std::string("installed"));
  ASSERT_EQ(f.settingsDir, config + "/drelk-tester");
  ASSERT_TRUE(PrepareSettingsFolder(f));
  EXPECT_EQ(ModeOf(config), 0700u);
  EXPECT_EQ(ModeOf(f.settingsDir), 0700u);

  auto store = MakeFileSecretStore(root_ + "/secrets");
  FieldModel saved;
  saved.SetText("组合框_内容", "http://127.0.0.1:17380/drelk/api.php");
  saved.SetText("编辑框_API固定参数值4", "mk-1");
  saved.SetText("编辑框_加密密码", "pw-1");
  saved.SetIndex("组合框_发送加密", 2);
  EXPECT_TRUE(SaveSettings(saved, SettingsEnv{f.settingsDir, store.get()}).ok);

  EXPECT_TRUE(fs::is_regular_file(f.settingsDir + "/data.ini"));
  EXPECT_FALSE(fs::exists(env_.runDir + "/data.ini"));
  EXPECT_EQ(store->Lookup(f.settingsDir, "uley"), Bytes("mk-1"));
  EXPECT_EQ(ReadWholeFile(f.settingsDir + "/data.ini").find("mk-1"), std::string::npos);

  // The next start decides the same folders and restores every field from them.
  const Folders again = DecideFolders(env);
  ASSERT_EQ(again.settingsDir, f.settingsDir);
  FieldModel restored;
  LoadSettings(restored, SettingsEnv{again.settingsDir, store.get()});
  EXPECT_EQ(restored.GetText("组合框_内容"), "http://127.0.0.1:17380/drelk/api.php");
  EXPECT_EQ(restored.GetText("编辑框_API固定参数值4"), "mk-1");
  EXPECT_EQ(restored.GetText("编辑框_加密密码"), "pw-1");
  EXPECT_EQ(restored.GetIndex("组合框_发送加密"), 2);
}

// ---- The user's folders from the environment ------------------------------------------------

// A variable's value for one case: nullptr leaves it unset; "@" stands for the test's folder.
struct EnvCase {
  const char* what;
  const char* home;
  const char* configHome;
  const char* dataHome;
  std::string settings;  // the installed copy's settings folder; "~" stands for the account's home
  std::string data;      // DefaultSecretFolder(), the same
};
void PrintTo(const EnvCase& c, std::ostream* os) {
  *os << c.what;
}

std::string AccountHome() {
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

class UserFolders : public InstalledCopy, public ::testing::WithParamInterface<EnvCase> {
 protected:
  std::optional<std::string> Value(const char* v) const {
    if (!v) return std::nullopt;
    return AtRoot(v, root_);
  }
  std::string Expected(const std::string& s) const {
    return s.starts_with('~') ? AccountHome() + s.substr(1) : AtRoot(s, root_);
  }
};

// Every folder goes through one rule: an empty or relative variable counts as unset, whatever the
// working directory (here the test's folder, where a relative "home" would land).
TEST_P(UserFolders, EmptyOrRelativeVariablesCountAsUnsetForSettingsAndData) {
  const EnvCase& c = GetParam();
  ASSERT_TRUE(AccountHome().starts_with('/'));
  fs::create_directories(root_ + "/home");
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  const auto home = Value(c.home), config = Value(c.configHome), data = Value(c.dataHome);
  {
    ScopedEnv h("HOME", home ? home->c_str() : nullptr);
    ScopedEnv x("XDG_CONFIG_HOME", config ? config->c_str() : nullptr);
    ScopedEnv d("XDG_DATA_HOME", data ? data->c_str() : nullptr);
    FoldersEnv env = FoldersEnvOfProcess();
    env.runDir = env_.runDir;
    env.installPrefix = env_.installPrefix;
    EXPECT_EQ(DecideFolders(env).settingsDir, Expected(c.settings));
    EXPECT_EQ(DefaultSecretFolder(), Expected(c.data));
    EXPECT_EQ(UserDataFolder().path, Expected(c.data));
  }
  fs::current_path(cwd);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, UserFolders,
    ::testing::Values(EnvCase{"all set", "@/home", "@/cfg", "@/data", "@/cfg/drelk-tester",
                              "@/data/drelk-tester"},
                      EnvCase{"XDG_* unset", "@/home", nullptr, nullptr,
                              "@/home/.config/drelk-tester", "@/home/.local/share/drelk-tester"},
                      EnvCase{"XDG_* empty", "@/home", "", "", "@/home/.config/drelk-tester",
                              "@/home/.local/share/drelk-tester"},
                      EnvCase{"XDG_* relative", "@/home", "cfg", "data",
                              "@/home/.config/drelk-tester", "@/home/.local/share/drelk-tester"},
                      EnvCase{"HOME relative: the account's home", "home", nullptr, nullptr,
                              "~/.config/drelk-tester", "~/.local/share/drelk-tester"},
                      EnvCase{"HOME a dot", ".", nullptr, nullptr, "~/.config/drelk-tester",
                              "~/.local/share/drelk-tester"},
                      EnvCase{"HOME empty: the account's home", "", "", "",
                              "~/.config/drelk-tester", "~/.local/share/drelk-tester"},
                      EnvCase{"HOME relative, XDG_* set", "home", "@/cfg", "@/data",
                              "@/cfg/drelk-tester", "@/data/drelk-tester"}));

TEST(ProcessEnv, WithoutHomeTheAccountsHomeFolderIsUsed) {
  ScopedEnv home("HOME", nullptr);
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  const FoldersEnv env = FoldersEnvOfProcess();
  EXPECT_TRUE(env.xdgConfigHome.empty());
  EXPECT_FALSE(env.home.empty());
  EXPECT_TRUE(env.home.starts_with('/'));
}

}  // namespace
}  // namespace drelk
