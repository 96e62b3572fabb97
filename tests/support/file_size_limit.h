// A file size limit for one scope: writes past it fail part way, as on a full disk.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace drelk::test {

// While it lives, a write that would make a file larger than `bytes` writes what fits and then
// fails with EFBIG (the signal the kernel sends for it is ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool set() const { return set_; }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
  bool set_ = false;
};

}  // namespace drelk::test
