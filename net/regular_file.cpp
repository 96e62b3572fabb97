#include "net/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace drelk {

int ReadRegularFileInto(const std::string& path, std::string& out, size_t maxBytes, int64_t* size) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) close(fd);
    }
  } in{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (in.fd < 0) return errno;
  struct stat st;
  if (fstat(in.fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (size) *size = st.st_size;
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return EFBIG;
  out.clear();
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (static_cast<size_t>(n) > maxBytes - out.size()) {
      if (size) *size = static_cast<int64_t>(out.size()) + n;
      out.clear();
      return EFBIG;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace drelk
