// Where one run keeps its settings and finds its help pages: beside the executable (portable),
// or in the user's settings folder and the installed data folder (installed).
#pragma once

#include <string>

namespace drelk {

enum class RunMode { Portable, Installed };

// "portable" or "installed".
const char* RunModeName(RunMode mode);

// The folders of one run.
struct Folders {
  RunMode mode = RunMode::Portable;
  std::string runDir;       // the executable's folder
  std::string settingsDir;  // data.ini and pacr.ini; the credentials are filed under this name
  std::string helpRoot;     // a help page's address is helpRoot + its path text ("/html/…")

  std::string HelpPagesDir() const { return helpRoot + "/html"; }
};

// What the decision looks at besides the file system.
struct FoldersEnv {
  std::string runDir;         // the executable's folder
  std::string installPrefix;  // the prefix the build installs under
  std::string xdgConfigHome;  // $XDG_CONFIG_HOME as set (empty when unset)
  std::string home;           // the user's home folder
};

// The running process's: its executable's folder, the build's install prefix, $XDG_CONFIG_HOME,
// and $HOME (else the home folder of the user's account entry).
FoldersEnv FoldersEnvOfProcess();

// Portable when the run directory holds a file "portable" or a data.ini, or when the user may
// write to it and it is not an installed copy's (it is neither under the install prefix nor the
// bin folder beside an installed data folder, <prefix>/share/drelk-tester/html). Portable keeps
// every folder the run directory exactly as given. Installed: the settings folder is
// $XDG_CONFIG_HOME/drelk-tester (~/.config/drelk-tester when the variable is unset, empty or not
// an absolute path), absolute with links resolved as drelk-cli names a --settings folder; the
// help pages are those of the data folder beside the bin folder (the run directory's own html/
// when there is none). Reads the file system, changes nothing.
Folders DecideFolders(const FoldersEnv& env);

// Makes sure an installed settings folder exists: the missing folders of its path are created
// with mode 0700; an existing folder keeps its mode. True when the folder is there afterwards;
// always true in portable mode, which needs nothing created.
bool PrepareSettingsFolder(const Folders& folders);

}  // namespace drelk
