// Makes a file that even root cannot write, for tests of what happens when a write is refused:
// permission bits for an ordinary user, the immutable attribute for root (who ignores the bits).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace drelk::test {

class ReadOnlyFile {
 public:
  // True when `path` now refuses to be opened for writing.
  bool Make(const std::string& path) {
    path_ = path;
    if (geteuid() != 0) {
      chmod(path.c_str(), 0400);
    } else {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        immutable_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      if (fd >= 0) close(fd);
    }
    int w = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (w < 0) return true;
    close(w);
    return false;
  }

  // Writable again.
  void Undo() {
    if (path_.empty()) return;
    if (immutable_) {
      int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) close(fd);
    }
    chmod(path_.c_str(), 0600);
    immutable_ = false;
    path_.clear();
  }

  ~ReadOnlyFile() { Undo(); }  // also when the test failed halfway

 private:
  std::string path_;
  bool immutable_ = false;
};

}  // namespace drelk::test
