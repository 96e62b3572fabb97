#include "model/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "model/auto_values.h"

// DRELK_INSTALL_PREFIX (the install prefix) and DRELK_DATA_FROM_BIN (the data folder seen from
// the bin folder, "../share") come from the build.

namespace drelk {

namespace {

namespace fs = std::filesystem;

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Absolute, links resolved as far as the path exists, no trailing separator.
std::string Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) out = path.lexically_normal();
  std::string text = out.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// True when `path` is `prefix` or lies below it; a prefix of "/" or none counts for nothing.
bool IsUnder(const std::string& path, const std::string& prefix) {
  if (prefix.empty() || prefix == "/") return false;
  const std::string p = Resolved(path), base = Resolved(prefix);
  return p == base ||
         (p.size() > base.size() && p.compare(0, base.size(), base) == 0 && p[base.size()] == '/');
}

// The data folder an installed copy in `runDir` has: <prefix>/share/drelk-tester.
fs::path DataFolderBeside(const std::string& runDir) {
  return (fs::path(runDir) / DRELK_DATA_FROM_BIN / "drelk-tester").lexically_normal();
}

// A folder below `base` ("" when there is no base), told as found from it.
UserFolder Below(const UserFolder& base, const std::string& sub, const std::string& how) {
  if (base.path.empty()) return {"", how + ", and there is no home folder"};
  return {base.path + sub, how + ": ~" + sub};
}

// A folder from `name`, else below the home folder.
UserFolder FromVariableOrHome(const char* name, const std::string& sub) {
  UserFolder f;
  f.path = FolderVariable(name, &f.how);
  return f.path.empty() ? Below(UserHome(), sub, f.how) : f;
}

}  // namespace

bool IsUsableFolderPath(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

std::string FolderVariable(const char* name, std::string* how) {
  const char* value = std::getenv(name);
  std::string text = value ? value : "";
  std::string words = std::string(name) + (!value                      ? " is unset"
                                           : text.empty()              ? " is empty"
                                           : !IsUsableFolderPath(text) ? " is relative, ignored"
                                                                       : "");
  if (!IsUsableFolderPath(text)) text.clear();
  if (how) *how = std::move(words);
  return text;
}

UserFolder UserHome() {
  UserFolder f;
  f.path = FolderVariable("HOME", &f.how);
  if (!f.path.empty()) return f;
  struct passwd* pw = getpwuid(getuid());
  const std::string account = pw && pw->pw_dir ? pw->pw_dir : "";
  if (IsUsableFolderPath(account)) {
    f.path = account;
    f.how += ": the account's home folder";
  } else {
    f.how += ", and the account has no home folder";
  }
  return f;
}

UserFolder UserConfigHome() {
  return FromVariableOrHome("XDG_CONFIG_HOME", "/.config");
}

UserFolder UserDataHome() {
  return FromVariableOrHome("XDG_DATA_HOME", "/.local/share");
}

UserFolder UserRuntimeDir() {
  UserFolder f;
  f.path = FolderVariable("XDG_RUNTIME_DIR", &f.how);
  return f;
}

UserFolder UserDataFolder() {
  UserFolder f = UserDataHome();
  if (!f.path.empty()) f.path += "/drelk-tester";
  return f;
}

const char* RunModeName(RunMode mode) {
  return mode == RunMode::Installed ? "installed" : "portable";
}

FoldersEnv FoldersEnvOfProcess() {
  FoldersEnv env;
  env.runDir = RunDirectory();
  env.installPrefix = DRELK_INSTALL_PREFIX;
  env.xdgConfigHome = FolderVariable("XDG_CONFIG_HOME");
  env.home = UserHome().path;
  return env;
}

Folders DecideFolders(const FoldersEnv& env) {
  Folders f;
  f.runDir = env.runDir;
  const fs::path run(env.runDir);
  const fs::path data = DataFolderBeside(env.runDir);
  const bool installedCopy = IsUnder(env.runDir, env.installPrefix) || IsFolder(data / "html");
  const bool portable = Exists(run / "portable") || Exists(run / "data.ini") ||
                        (access(env.runDir.c_str(), W_OK) == 0 && !installedCopy);
  if (portable) {
    f.mode = RunMode::Portable;
    f.settingsDir = env.runDir;
    f.helpRoot = env.runDir;
    return f;
  }

  f.mode = RunMode::Installed;
  fs::path configBase;
  if (IsUsableFolderPath(env.xdgConfigHome))
    configBase = env.xdgConfigHome;
  else if (IsUsableFolderPath(env.home))
    configBase = fs::path(env.home) / ".config";
  // Without any home folder there is nowhere else to go than the run directory.
  f.settingsDir = configBase.empty() ? env.runDir : Resolved(configBase / "drelk-tester");
  if (IsFolder(data / "html") || !IsFolder(run / "html"))
    f.helpRoot = data.string();
  else
    f.helpRoot = env.runDir;
  return f;
}

bool PrepareSettingsFolder(const Folders& folders) {
  if (folders.mode == RunMode::Portable) return true;
  // The missing folders, outermost first.
  std::vector<fs::path> missing;
  for (fs::path p = folders.settingsDir; !p.empty() && !Exists(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: left as it is
      return false;
    }
    // Exactly 0700, whatever the umask took away.
    if (chmod(it->c_str(), 0700) != 0) return false;
  }
  return IsFolder(folders.settingsDir);
}

}  // namespace drelk
