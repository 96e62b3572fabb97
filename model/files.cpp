#include "model/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

#include "model/unique_fd.h"

namespace drelk {

namespace {

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links at the last component (relative targets resolve against the link's
// folder) so the file itself is replaced and the link stays.
std::string FinalTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return path;
    std::string target(buf, static_cast<size_t>(n));
    path = target.front() == '/' ? target : DirName(path) + "/" + target;
  }
  return path;
}

// Writes all of `bytes` at `offset`; false with errno set when any part cannot be written.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Rewrites an existing file through its own descriptor: the fallback where the folder refuses a
// new file. Not atomic, so the old bytes are read first and written back when the new ones do not
// all get there.
bool WriteInPlace(const std::string& target, std::string_view bytes) {
  UniqueFd fd(open(target.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return false;
  std::string old;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    old.append(buf, static_cast<size_t>(n));
  }
  if (WriteAllAt(fd.get(), bytes, 0) &&
      ftruncate(fd.get(), static_cast<off_t>(bytes.size())) == 0 && fsync(fd.get()) == 0)
    return fd.Close();
  const int reason = errno;
  if (WriteAllAt(fd.get(), old, 0) && ftruncate(fd.get(), static_cast<off_t>(old.size())) == 0) {
    // The old bytes are back; whether they reach the disk now changes nothing that was asked.
    fsync(fd.get());
  }
  errno = reason;
  return false;
}

std::string TempName(const std::string& dir) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return dir + "/.drelk-" + suffix + ".tmp";
}

// A new temporary file in `dir` (its name in `temp`), made with O_EXCL under a fresh name for
// each of a few tries; closed when none could be made, errno then says why.
UniqueFd OpenTempFile(const std::string& dir, mode_t mode, int extraFlags, std::string& temp) {
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    temp = TempName(dir);
    fd = UniqueFd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | extraFlags, mode));
    if (!fd && errno != EEXIST) break;
  }
  return fd;
}

// Flushes and closes the written temporary file and renames it over `target`; `ok` false (or any
// step failing) removes the temporary file instead, keeping errno. After the rename the folder is
// flushed too, so the rename itself is durable; the file is already replaced by then, so that
// flush cannot be answered with "nothing changed" and loses nothing that was written.
bool CommitTempFile(UniqueFd fd, bool ok, const std::string& temp, const std::string& target,
                    const std::string& dir) {
  ok = ok && fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int reason = errno;
    unlink(temp.c_str());
    errno = reason;
    return false;
  }
  UniqueFd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) fsync(folder.get());
  return true;
}

}  // namespace

std::optional<std::string> TryReadWholeFile(const std::string& path, int* error) {
  auto fail = [error]() -> std::optional<std::string> {
    if (error) *error = errno;
    return std::nullopt;
  };
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail();
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

std::string ReadWholeFile(const std::string& path) {
  return TryReadWholeFile(path).value_or(std::string());
}

std::optional<std::string> TryReadRegularFile(const std::string& path, int* error) {
  auto fail = [error](int reason) -> std::optional<std::string> {
    if (error) *error = reason;
    return std::nullopt;
  };
  // O_NONBLOCK: opening a FIFO without a writer, or a device, must not wait.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fail(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  std::string bytes;
  // Sized once from the file's length: the bytes are held once, not grown by doubling.
  if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

std::string ReadRegularFile(const std::string& path) {
  return TryReadRegularFile(path).value_or(std::string());
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  const std::string target = FinalTarget(path);
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  if (exists && access(target.c_str(), W_OK) != 0) return false;
  const std::string dir = DirName(target);

  std::string temp;
  UniqueFd fd =
      OpenTempFile(dir, exists ? S_IRUSR | S_IWUSR : static_cast<mode_t>(newFileMode), 0, temp);
  if (!fd) {
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
      return WriteInPlace(target, bytes);
    return false;
  }
  bool ok = WriteAllAt(fd.get(), bytes, 0);
  if (ok && exists) {
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
        fchown(fd.get(), st.st_uid, st.st_gid)) {
      // Keeping the owner is best effort: an ordinary user cannot give files away.
    }
    ok = fchmod(fd.get(), st.st_mode & 07777) == 0;
  }
  return CommitTempFile(std::move(fd), ok, temp, target, dir);
}

namespace {

// True when a link at `path` may be followed for a save: not as root, and every link on the way,
// the final file and its folder belong to the user.
bool MayFollowLink(const std::string& path) {
  const uid_t me = geteuid();
  if (me == 0) return false;
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) return false;  // a dangling link leads to nothing of ours
    if (!S_ISLNK(st.st_mode)) {
      struct stat folder;
      return S_ISREG(st.st_mode) && st.st_uid == me && stat(DirName(at).c_str(), &folder) == 0 &&
             folder.st_uid == me;
    }
    if (st.st_uid != me) return false;
    char buf[PATH_MAX];
    ssize_t n = readlink(at.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    std::string target(buf, static_cast<size_t>(n));
    at = target.front() == '/' ? target : DirName(at) + "/" + target;
  }
  return false;
}

// Puts a regular file holding `bytes` where the link `path` is: a temporary file beside the
// link, renamed over it. The link's target is never opened for writing.
bool ReplaceLink(const std::string& path, std::string_view bytes, unsigned newFileMode) {
  struct stat target;
  const bool keepTargetMode = stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
  const mode_t mode = keepTargetMode ? (target.st_mode & 0777) : static_cast<mode_t>(newFileMode);
  const std::string dir = DirName(path);
  std::string temp;
  UniqueFd fd = OpenTempFile(dir, mode, O_NOFOLLOW, temp);
  if (!fd) return false;
  bool ok = WriteAllAt(fd.get(), bytes, 0);
  // The target's own bits exactly; a new file keeps what the umask left of newFileMode.
  if (ok && keepTargetMode) ok = fchmod(fd.get(), mode) == 0;
  return CommitTempFile(std::move(fd), ok, temp, path, dir);
}

}  // namespace

bool WriteOwnFileAtomically(const std::string& path, std::string_view bytes, LinkHandling* links,
                            unsigned newFileMode) {
  LinkHandling handling = LinkHandling::None;
  struct stat st;
  bool ok;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    ok = WriteFileAtomically(path, bytes, newFileMode);
  } else if (MayFollowLink(path)) {
    handling = LinkHandling::Followed;
    ok = WriteFileAtomically(path, bytes, newFileMode);
  } else {
    handling = LinkHandling::Replaced;
    ok = ReplaceLink(path, bytes, newFileMode);
  }
  if (links) *links = ok ? handling : LinkHandling::None;
  return ok;
}

}  // namespace drelk
