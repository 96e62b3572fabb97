// Whole files: read at once, and replaced atomically.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelk {

// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// The whole file, or nothing when it cannot be read (a missing file, a folder, a read error);
// `error`, when given, then holds the errno value that says why. Any kind of file is read, a pipe
// too (`--password-file <(…)`), so this may wait for a writer.
std::optional<std::string> TryReadWholeFile(const std::string& path, int* error = nullptr);

// The whole of a regular file, without ever waiting: anything else at `path` (a FIFO, a device,
// a folder) is refused at once, like a missing file. `error` then holds EISDIR for a folder and
// EINVAL for any other kind that is not a regular file. For the files the program keeps its
// settings and pages in (data.ini, pacr.ini, the help pages).
std::optional<std::string> TryReadRegularFile(const std::string& path, int* error = nullptr);

// TryReadRegularFile, empty when the file cannot be read.
std::string ReadRegularFile(const std::string& path);

// Replaces the whole file with `bytes` atomically (temporary file beside it, flush, rename; the
// permissions kept; a symbolic link's target replaced). A file that exists but may not be written
// is left alone; where the folder refuses a new file but the file may be read and written, it is
// rewritten in place, and a rewrite that fails part way puts the old bytes back. A new file gets
// `newFileMode` (less the umask). False, changing nothing, when it cannot be done; errno then
// says why.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         unsigned newFileMode = 0666);

// What WriteOwnFileAtomically did about a symbolic link at `path`.
enum class LinkHandling {
  None,      // no link there
  Followed,  // the link stays and its target was replaced
  Replaced,  // the link itself was replaced by a regular file; its target is untouched
};

// WriteFileAtomically for a file of the user's own settings (data.ini, pacr.ini). A symbolic
// link at `path` is followed only when the program does not run as root and every link on the
// way, the final file and that file's folder belong to the user; otherwise the link itself is
// replaced by a regular file with the bytes (keeping the target's permission bits when it has
// one), so that a link planted to a file of another user or of the system never has that file
// changed. `links` tells which happened.
bool WriteOwnFileAtomically(const std::string& path, std::string_view bytes,
                            LinkHandling* links = nullptr, unsigned newFileMode = 0666);

}  // namespace drelk
