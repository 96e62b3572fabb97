// Where the build's programs and the test fixtures lie, found at run time: every test program
// lives below <build>/tests, and <build>/CMakeCache.txt names the source folder. No path enters
// a compile line, so ccache reuses the test objects when the tree is built in another folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace drelk::test {

// The build folder: the nearest folder above the running program that holds CMakeCache.txt.
inline const std::filesystem::path& BuildDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    while (!std::filesystem::exists(p / "CMakeCache.txt") && p != p.root_path())
      p = p.parent_path();
    return p;
  }();
  return dir;
}

// The folder of the built programs (drelk-cli, drelk-mock, drelk-tester, html/).
inline const std::string& BinDir() {
  static const std::string dir = (BuildDir() / "bin").string();
  return dir;
}

// The source folder, as the build's cache names it.
inline const std::string& SourceDir() {
  static const std::string dir = [] {
    std::ifstream cache(BuildDir() / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
      if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return std::string();
  }();
  return dir;
}

// The fixtures: <source>/tests/data.
inline const std::string& DataDir() {
  static const std::string dir = SourceDir() + "/tests/data";
  return dir;
}

}  // namespace drelk::test
