#include "model/history_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "model/unique_fd.h"

namespace drelk::history_file {

namespace {

// Zstd's fast level -1: transcripts (JSON, percent-encoded text) still shrink to a fraction, and a
// high-entropy reply (base64 of a cipher) is kept as it is rather than costing more to squeeze
// by a quarter than its send test cost.
constexpr int kZstdLevel = -1;

Found Fail(int failure, int error = errno) {
  Found f;
  f.failure = failure;
  f.error = error;
  return f;
}

}  // namespace

Found CheckFolder(const std::string& folder, bool create) {
  if (create) {
    for (size_t at = 1; at <= folder.size(); ++at) {
      if (at != folder.size() && folder[at] != '/') continue;
      const std::string part = folder.substr(0, at);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Fail(kNoFolder);
    }
  }
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(!create && errno == ENOENT ? kNoFile : kNoFolder);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Fail(kNoFolder);
  Found f;
  if (st.st_uid != geteuid()) {
    f.failure = kFolderNotOurs;
    f.owner = st.st_uid;
    return f;
  }
  // The entries hold mutualkeys and header values: the folder is the user's alone. Only one
  // that others could write in is worth a word.
  if (create && (st.st_mode & 077) && fchmod(fd.get(), 0700) == 0)
    f.madePrivate = (st.st_mode & 022) != 0;
  return f;
}

namespace {

// True, with the reason in `f`, when `st` is not a regular file of this user's.
bool NotOurs(const struct stat& st, Found& f) {
  if (!S_ISREG(st.st_mode)) {
    f.failure = kNotRegular;
    f.type = st.st_mode & S_IFMT;
    return true;
  }
  if (st.st_uid != geteuid()) {
    f.failure = kNotOurs;
    f.owner = st.st_uid;
    return true;
  }
  return false;
}

}  // namespace

Found CheckFile(const std::string& path, bool create) {
  Found f;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    // Looked at before it is opened, so that a FIFO or a device is never opened at all.
    if (NotOurs(st, f)) return f;
  } else if (errno != ENOENT) {
    return Fail(kCantOpen);
  } else if (!create) {
    return Fail(kNoFile);
  }
  // O_NOFOLLOW and O_NONBLOCK: what took the checked file's place since is refused, not followed
  // or waited on.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd;
  if (create) fd = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | flags, 0600));
  f.writable = static_cast<bool>(fd);
  if (!fd) fd = UniqueFd(open(path.c_str(), O_RDONLY | flags));
  if (!fd) {
    if (errno == ELOOP) {
      f.failure = kNotRegular;
      f.type = S_IFLNK;
      return f;
    }
    return Fail(errno == ENOENT && !create ? kNoFile : kCantOpen);
  }
  if (fstat(fd.get(), &st) != 0) return Fail(kCantOpen);
  if (NotOurs(st, f)) return f;
  if (create && (st.st_mode & 077)) {
    if (!f.writable) return Fail(kNotPrivate, EPERM);
    if (fchmod(fd.get(), 0600) != 0) return Fail(kNotPrivate);
    f.madePrivate = true;
  }
  // A reader opens for reading only; whether the file could be written tells it whether another
  // program may be writing it meanwhile.
  if (!create) f.writable = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  if (!fd.Close()) return Fail(kCantOpen);
  return f;
}

bool SameFile(const std::string& path, dev_t device, ino_t inode) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device &&
         st.st_ino == inode;
}

std::string UserName(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return std::to_string(uid);
}

bool WorthCompressing(std::string_view in) {
  if (in.size() < kStoredFrom) return true;
  // Slices spread over the text, each packed as the whole would be: text with repeats (JSON,
  // percent-encoded forms) shrinks to a fraction, base64 of a cipher stays as it is at this
  // level (its gain would only be the entropy of 64 symbols, which the fast levels leave).
  constexpr size_t kSlice = size_t{16} << 10;
  constexpr int kSlices = 4;
  const size_t bound = ZSTD_compressBound(kSlice);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[bound]);
  if (!buf) return true;
  size_t packed = 0;
  for (int i = 0; i < kSlices; ++i) {
    const size_t at = (in.size() - kSlice) / (kSlices - 1) * static_cast<size_t>(i);
    const size_t n = ZSTD_compress(buf.get(), bound, in.data() + at, kSlice, kZstdLevel);
    if (ZSTD_isError(n)) return true;
    packed += n;
  }
  // Worth it when the slices lose more than a sixteenth.
  return packed < kSlice * kSlices / 16 * 15;
}

bool Pack(std::string_view in, bool lend, Codec& codec, PackedBytes& out) {
  if (!WorthCompressing(in)) {
    codec = Codec::Stored;
    out.bytes_.reset();
    if (!lend) {
      out.bytes_.reset(new (std::nothrow) char[in.size() ? in.size() : 1]);
      if (!out.bytes_) return false;
      std::memcpy(out.bytes_.get(), in.data(), in.size());
      in = std::string_view(out.bytes_.get(), in.size());
    }
    out.view_ = in;
    return true;
  }
  codec = Codec::Zstd;
  return Compress(in, out);
}

bool Compress(std::string_view in, PackedBytes& out) {
  const size_t bound = ZSTD_compressBound(in.size());
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[bound]);
  if (!bytes) return false;
  const size_t n = ZSTD_compress(bytes.get(), bound, in.data(), in.size(), kZstdLevel);
  if (ZSTD_isError(n)) return false;
  out.bytes_ = std::move(bytes);
  out.view_ = std::string_view(out.bytes_.get(), n);
  return true;
}

bool Uncompress(Codec codec, std::string_view in, size_t size, std::string& out) {
  if (codec == Codec::Stored) {
    if (in.size() != size) return false;
    out.assign(in);
    return true;
  }
  out.resize(size);
  if (codec == Codec::Zstd) {
    const size_t n = ZSTD_decompress(out.data(), size, in.data(), in.size());
    return !ZSTD_isError(n) && n == size;
  }
  uLongf got = static_cast<uLongf>(size);
  const int rc =
      uncompress(reinterpret_cast<Bytef*>(out.data()), &got,
                 reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()));
  return rc == Z_OK && got == size;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

namespace {

HistoryFileType TypeOf(mode_t type) {
  switch (type) {
    case S_IFLNK:
      return HistoryFileType::SymbolicLink;
    case S_IFDIR:
      return HistoryFileType::Folder;
    case S_IFIFO:
      return HistoryFileType::Fifo;
    case S_IFSOCK:
      return HistoryFileType::Socket;
    case S_IFCHR:
    case S_IFBLK:
      return HistoryFileType::Device;
    default:
      return HistoryFileType::Other;
  }
}

HistoryFault FaultOf(int rc) {
  switch (rc > 0 ? rc & 0xff : rc) {
    case kNoHome:
      return HistoryFault::NoHome;
    case kNoFolder:
      return HistoryFault::NoFolder;
    case kFolderNotOurs:
      return HistoryFault::FolderNotOurs;
    case kNotRegular:
      return HistoryFault::NotRegular;
    case kNotOurs:
      return HistoryFault::NotOurs;
    case kNotPrivate:
      return HistoryFault::NotPrivate;
    case kCantOpen:
      return HistoryFault::CantOpen;
    case kReplaced:
      return HistoryFault::Replaced;
    case kTooNew:
      return HistoryFault::TooNew;
    case kBadPane:
      return HistoryFault::BadPane;
    case kNoMemory:
    case SQLITE_NOMEM:
      return HistoryFault::NoMemory;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return HistoryFault::Busy;
    case SQLITE_READONLY:
      return HistoryFault::ReadOnly;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return HistoryFault::CantOpenDb;
    case SQLITE_FULL:
      return HistoryFault::Full;
    case SQLITE_IOERR:
      return HistoryFault::IoError;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return HistoryFault::Damaged;
    default:
      return HistoryFault::Other;
  }
}

}  // namespace

HistoryProblem FailureFacts(int rc, const std::string& path, const Found& found,
                            const std::string& sqliteError) {
  HistoryProblem p;
  p.kind = HistoryProblem::Kind::Failed;
  p.fault = FaultOf(rc);
  p.path = path;
  p.folder = FolderOf(path);
  p.error = found.error;
  if (rc == kNotOurs || rc == kFolderNotOurs) {
    p.owner = static_cast<int64_t>(found.owner);
    p.ownerName = UserName(found.owner);
  }
  p.type = TypeOf(found.type);
  if (rc > 0) p.detail = sqliteError.empty() ? sqlite3_errstr(rc) : sqliteError;
  return p;
}

}  // namespace drelk::history_file
