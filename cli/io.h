// Standard input, files and standard output for large data: whole reads into one buffer and
// writes in large blocks, straight on the descriptors (no stream library on the data path).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "codec/text.h"

namespace drelk::cli {

// The block size of reads and writes: large enough that system calls cost little.
inline constexpr size_t kIoBlock = size_t{1} << 20;

// Bytes read from a descriptor, in one heap block that is not filled before the read fills it
// and grows without copying where the allocator can move pages (large blocks).
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  char* data() { return data_.get(); }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }
  operator std::string_view() const { return view(); }

 private:
  friend bool ReadAll(int fd, ByteBuffer& out, std::string& error);
  struct Free {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, Free> data_;
  size_t size_ = 0;
};

// Reads `fd` to its end into `out` (replacing it). What is left of a regular file is read into a
// buffer of that size; a pipe or terminal in large blocks. False on a read error, with `error`
// set.
bool ReadAll(int fd, ByteBuffer& out, std::string& error);

// The whole file at `path`; false when it cannot be opened or read, with `error` set.
bool ReadFile(const std::string& path, ByteBuffer& out, std::string& error);

// Reads `fd` a block of up to `blockBytes` at a time and hands each to `use` (the block's bytes
// stay valid only during the call; `use` may change them in place), until the end of the input
// or until `use` returns false. False on a read error, with `error` set.
bool ReadBlocks(int fd, size_t blockBytes, const std::function<bool(char* data, size_t size)>& use,
                std::string& error);

// Writes all of `bytes` to `fd`, however the kernel splits it. False on a write error (a closed
// pipe included), with `error` set.
bool WriteAll(int fd, std::string_view bytes, std::string& error);

}  // namespace drelk::cli
