#include "cli/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace drelk::cli {

namespace {

std::string Reason(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// One read(2) of up to `size` bytes, retried on EINTR; -1 on an error.
ssize_t ReadSome(int fd, char* data, size_t size) {
  for (;;) {
    ssize_t n = read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Closes a descriptor when it goes.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

void ByteBuffer::Free::operator()(char* p) const {
  std::free(p);
}

bool ReadAll(int fd, ByteBuffer& out, std::string& error) {
  out.data_.reset();
  out.size_ = 0;
  struct stat st {};
  size_t expect = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && st.st_size > at) expect = static_cast<size_t>(st.st_size - at);
  }
  // A file is read into a block of its size, plus a byte to see its end at once; other input
  // doubles the block as it fills (realloc moves the pages of a large block, it copies nothing).
  size_t capacity = expect ? expect + 1 : kIoBlock;
  size_t used = 0;
  char* block = static_cast<char*>(std::malloc(capacity));
  for (;;) {
    if (!block) {
      error = "out of memory reading the input";
      return false;
    }
    out.data_.release();
    out.data_.reset(block);
    if (used == capacity) {
      capacity *= 2;
      block = static_cast<char*>(std::realloc(out.data_.get(), capacity));
      continue;
    }
    const ssize_t n = ReadSome(fd, block + used, capacity - used);
    if (n < 0) {
      error = Reason("read");
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.size_ = used;
  return true;
}

bool ReadFile(const std::string& path, ByteBuffer& out, std::string& error) {
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = Reason("open");
    return false;
  }
  FdCloser closer{fd};
  return ReadAll(fd, out, error);
}

namespace {

// One block of input, filled as far as the input allows so each use sees a whole block but the
// last.
struct InputBlock {
  std::unique_ptr<char[]> data;
  size_t used = 0;
  std::string error;  // of a failed read

  void Fill(int fd, size_t blockBytes) {
    used = 0;
    while (used < blockBytes) {
      const ssize_t n = ReadSome(fd, data.get() + used, blockBytes - used);
      if (n < 0) {
        error = Reason("read");
        return;
      }
      if (n == 0) return;
      used += static_cast<size_t>(n);
    }
  }
};

}  // namespace

bool ReadBlocks(int fd, size_t blockBytes, const std::function<bool(char* data, size_t size)>& use,
                std::string& error) {
  // A regular file's next block is read on another thread while `use` works on this one, so
  // reading and working overlap. Other input is read in turn: a read from a pipe or terminal may
  // wait for ever, and `use` refusing more must not have to wait for it.
  struct stat st {};
  const bool ahead = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  InputBlock blocks[2];
  for (InputBlock& b : blocks) b.data.reset(new char[blockBytes]);
  blocks[0].Fill(fd, blockBytes);
  for (int at = 0;; at ^= 1) {
    InputBlock& block = blocks[at];
    InputBlock& next = blocks[at ^ 1];
    if (!block.error.empty()) {
      error = block.error;
      return false;
    }
    const bool last = block.used < blockBytes;
    std::thread reader;
    if (ahead && !last)
      reader = std::thread([&next, fd, blockBytes] { next.Fill(fd, blockBytes); });
    const bool goOn = block.used == 0 || use(block.data.get(), block.used);
    if (reader.joinable()) reader.join();
    if (!goOn || last) return true;
    if (!ahead) next.Fill(fd, blockBytes);
  }
}

bool WriteAll(int fd, std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), std::min(bytes.size(), size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = Reason("write");
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace drelk::cli
