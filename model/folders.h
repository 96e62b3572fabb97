// Where one run keeps its settings and finds its help pages: beside the executable (portable),
// or in the user's settings folder and the installed data folder (installed).
#pragma once

#include <string>

namespace drelk {

// One of the user's folders as the environment gives it. A variable that is unset, empty or not
// an absolute path counts as unset, for every folder the program uses (settings, credentials,
// history, the session bus): a relative one would name a different folder from each working
// directory.
struct UserFolder {
  std::string path;  // absolute; empty when there is none
  std::string how;   // in words, for drelk-cli paths: the variable used, or why not and instead
};

// The value of an environment variable that names a folder: as set when it is an absolute path,
// else empty. `how`, when given, gets "NAME" when it was used, or "NAME is unset", "NAME is
// empty" or "NAME is relative, ignored".
std::string FolderVariable(const char* name, std::string* how = nullptr);

// True when `path` can stand for a folder by the rule above: it starts with "/".
bool IsUsableFolderPath(const std::string& path);

// $HOME, else the home folder of the user's account entry; empty when neither is usable.
UserFolder UserHome();
// $XDG_CONFIG_HOME, else UserHome() + "/.config".
UserFolder UserConfigHome();
// $XDG_DATA_HOME, else UserHome() + "/.local/share".
UserFolder UserDataHome();
// $XDG_RUNTIME_DIR; no fallback (without one, only $DBUS_SESSION_BUS_ADDRESS names a bus).
UserFolder UserRuntimeDir();
// UserDataHome() + "/drelk-tester": the credential file and the history; empty without a home.
UserFolder UserDataFolder();

enum class RunMode { Portable, Installed };

// "portable" or "installed".
const char* RunModeName(RunMode mode);

// The folders of one run.
struct Folders {
  RunMode mode = RunMode::Portable;
  std::string runDir;       // the executable's folder
  std::string settingsDir;  // data.ini and pacr.ini; older versions filed credentials under it
  std::string helpRoot;     // a help page's address is helpRoot + its path text ("/html/…")

  std::string HelpPagesDir() const { return helpRoot + "/html"; }
};

// What the decision looks at besides the file system.
struct FoldersEnv {
  std::string runDir;         // the executable's folder
  std::string installPrefix;  // the prefix the build installs under
  std::string xdgConfigHome;  // $XDG_CONFIG_HOME (empty when unset or not usable)
  std::string home;           // the user's home folder (empty when there is none)
};

// The running process's: its executable's folder, the build's install prefix, $XDG_CONFIG_HOME
// and UserHome(), each by the rule of UserFolder.
FoldersEnv FoldersEnvOfProcess();

// Portable when the run directory holds a file "portable" or a data.ini, or when the user may
// write to it and it is not an installed copy's (it is neither under the install prefix nor the
// bin folder beside an installed data folder, <prefix>/share/drelk-tester/html). Portable keeps
// every folder the run directory exactly as given. Installed: the settings folder is
// $XDG_CONFIG_HOME/drelk-tester (~/.config/drelk-tester when the variable is unset, empty or not
// an absolute path; the run directory when the home folder is not one either), absolute with links
// resolved as drelk-cli names a --settings folder; the help pages are those of the data folder
// beside the bin folder (the run directory's own html/ when there is none). Reads the file system,
// changes nothing.
Folders DecideFolders(const FoldersEnv& env);

// Makes sure an installed settings folder exists: the missing folders of its path are created
// with mode 0700; an existing folder keeps its mode. True when the folder is there afterwards;
// always true in portable mode, which needs nothing created.
bool PrepareSettingsFolder(const Folders& folders);

}  // namespace drelk
