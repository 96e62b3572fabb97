// Reading a file that the exchange is pointed at (a CA file) without ever waiting on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace drelk {

// The whole of the regular file at `path` into `out`: 0, or the errno value that says why it
// cannot be read. Anything else at `path` is refused at once, without ever waiting: EISDIR for a
// folder, EINVAL for any other kind (a FIFO without a writer would block the open, a device might
// never end). A file larger than `maxBytes` gives EFBIG with `*size` set to its size, and is not
// read at all (one that grows while it is read stops there).
int ReadRegularFileInto(const std::string& path, std::string& out, size_t maxBytes,
                        int64_t* size = nullptr);

}  // namespace drelk
