// What the history store finds at its folder and file before SQLite opens them, and how a pane's
// bytes are packed. Internal to the store (model/history*.cpp).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "model/history.h"

namespace drelk::history_file {

// The store's own failures, beside SQLite's result codes (which are all positive).
enum Failure : int {
  kNotFound = -1,
  kNoHome = -2,
  kNoFolder = -3,
  kTooNew = -4,
  kBadPane = -5,
  kNoMemory = -6,
  kNotPrivate = -7,
  kNotRegular = -8,      // a symbolic link, a folder, a FIFO, a device or a socket
  kNotOurs = -9,         // the file belongs to another user
  kFolderNotOurs = -10,  // the folder belongs to another user
  kNoFile = -11,         // nothing there yet (a reader's answer: an empty history)
  kReplaced = -12,       // another file took its place while it was opened
  kCantOpen = -13,
};

// What was found. `failure` is 0 when the file or folder may be used.
struct Found {
  int failure = 0;
  int error = 0;          // errno of the call that failed
  uid_t owner = 0;        // of a file or folder that is not ours
  mode_t type = 0;        // S_IFMT bits of what is not a regular file
  bool writable = false;  // the file could be opened (a reader: written) for writing
  bool madePrivate = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// The folder that holds the history. With `create`, it is made (and its missing parents, 0700)
// and, when it is ours and others may use it, made 0700 (madePrivate when others could write
// in it). Another user's folder is
// refused; without `create` a missing one is kNoFile. Only this folder is checked, not its
// parents.
Found CheckFolder(const std::string& folder, bool create);

// The history file: a regular file of ours. A symbolic link is never followed and a FIFO or a
// device never opened; another user's file is refused. With `create` a missing file is made
// empty with mode 0600, and a file of ours that others may read is made 0600 (kNotPrivate when
// that fails); without `create` a missing file is kNoFile and nothing is changed. Every
// descriptor it opens is closed before it returns: closing one later, while SQLite holds the
// file, would drop SQLite's locks on it.
Found CheckFile(const std::string& path, bool create);

// Whether `path` (not followed when it is a symbolic link) is still that file.
bool SameFile(const std::string& path, dev_t device, ino_t inode);

// The folder of `path` (empty for a bare name or one in the root folder).
std::string FolderOf(const std::string& path);

// The facts of a failure `rc` (a Failure or an SQLite result code) of the history at `path`:
// `found` from the last check, `sqliteError` SQLite's words (English; its words for the code when
// empty).
HistoryProblem FailureFacts(int rc, const std::string& path, const Found& found,
                            const std::string& sqliteError);

// The name of the user `uid` ("nobody"), or its number when it has none.
std::string UserName(uid_t uid);

// A pane's bytes as stored: Zlib in files of schema version 2 and older, Zstd since, Layout
// for a pane that refers to runs (model/history_pack.h), and, since version 4, Stored for bytes
// that zstd would not make smaller (base64 of a cipher), kept as they are.
enum class Codec { Zlib = 0, Zstd = 1, Layout = 2, Stored = 3 };

// Bytes made by Pack: a buffer of their own that is never filled with zeros first, as a
// std::string would be before the compressor writes it, or, for Stored bytes lent, a view of
// them.
class PackedBytes {
 public:
  std::string_view View() const { return view_; }
  size_t size() const { return view_.size(); }

 private:
  friend bool Pack(std::string_view in, bool lend, Codec& codec, PackedBytes& out);
  friend bool Compress(std::string_view in, PackedBytes& out);
  std::unique_ptr<char[]> bytes_;
  std::string_view view_;
};

// Packs `in` with Zstd at its fastest useful level, or, when a sample of it shows that zstd
// would gain next to nothing, as Stored; `codec` receives which. With `lend`, Stored bytes are
// not copied: `out` views `in`, which must then outlive it. False when there is no memory for
// it.
bool Pack(std::string_view in, bool lend, Codec& codec, PackedBytes& out);

// Packs `in` with Zstd, whatever it holds.
bool Compress(std::string_view in, PackedBytes& out);

// Whether zstd would make `in` smaller by more than a sliver, judged from a few slices of it:
// always for a text under kStoredFrom bytes.
bool WorthCompressing(std::string_view in);
inline constexpr size_t kStoredFrom = size_t{256} << 10;
// Unpacks `in` into exactly `size` bytes; false when it does not give them.
bool Uncompress(Codec codec, std::string_view in, size_t size, std::string& out);

}  // namespace drelk::history_file
