// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace drelk::test {

// Made under `base` (the system's temporary folder when empty) and open to every user (0755), so
// a test may run a child process as another user inside it. Folders that a test made read-only
// inside it are opened again for the removal. path() is empty when no folder could be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "drelk-test", const std::string& base = "") {
    const std::filesystem::path under =
        base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base);
    std::string pattern = (under / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) {
      path_ = pattern;
      chmod(path_.c_str(), 0755);
    }
  }
  ~TempDir() {
    if (path_.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace drelk::test
