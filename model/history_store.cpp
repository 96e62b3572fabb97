#include "model/history_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "codec/charset.h"
#include "model/history_schema.h"

namespace drelk {

namespace {

using namespace history_file;

// gbk_has(haystack, needle): 1 when the GBK text holds the needle, found as the form finds
// texts (never from the second byte of a character, ASCII letters in any case).
void GbkHas(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
  const auto* hay = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  const int hayLen = sqlite3_value_bytes(argv[0]);
  const auto* needle = static_cast<const char*>(sqlite3_value_blob(argv[1]));
  const int needleLen = sqlite3_value_bytes(argv[1]);
  if (needleLen == 0) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  if (!hay || !needle) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  try {
    std::string_view h(hay, static_cast<size_t>(hayLen));
    std::string_view n(needle, static_cast<size_t>(needleLen));
    sqlite3_result_int(ctx, Find(h, n, 1, true) > 0 ? 1 : 0);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buf[32] = "unknown";
  if (localtime_r(&now, &tm)) std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// "file:" URI of `file` opened as immutable: no locks, no WAL index.
std::string ImmutableUri(const std::string& file) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : file) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

void HistoryStore::Impl::Close() {
  conn.db = nullptr;
  conn.empty = false;
  db.reset();
}

int HistoryStore::Impl::Open(bool write) {
  if (db) {
    // Kept open unless another program set the file aside, or a writer finds it read-only.
    if (SameFile(path, device, inode) && !(write && readOnly)) return SQLITE_OK;
    Close();
  }
  conn.empty = false;
  if (path.empty()) return kNoHome;
  const std::string folder = FolderOf(path);
  if (!folder.empty()) {
    found = CheckFolder(folder, write);
    if (found.failure) return found.failure;
    if (found.madePrivate) problems.push_back(Note(HistoryProblem::Kind::FolderMadePrivate));
  }
  found = CheckFile(path, write);
  if (found.failure) return found.failure;
  device = found.device;
  inode = found.inode;
  readOnly = !(write && found.writable);
  auto setup = [](Conn& c) { return Setup(c); };
  auto readSetup = [](Conn& c) { return ReadSetup(c); };
  int rc = OpenDb(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  // The file SQLite opened must be the one checked.
  if (rc == SQLITE_OK && !SameFile(path, device, inode)) rc = kReplaced;
  if (rc == SQLITE_OK) {
    if (readOnly) {
      rc = Retrying(readSetup);
      // A reader that may not make the WAL index beside a file nobody writes reads it as it
      // lies, without locks.
      if (!found.writable && (Primary(rc) == SQLITE_CANTOPEN || Primary(rc) == SQLITE_READONLY)) {
        Close();
        rc = OpenDb(ImmutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        if (rc == SQLITE_OK) rc = Retrying(readSetup);
      }
    } else {
      rc = Retrying(setup);
    }
  }
  if (rc != SQLITE_OK) {
    if (db && conn.error.empty() && rc > 0) conn.error = sqlite3_errmsg(db.get());
    Close();
  }
  return rc;
}

int HistoryStore::Impl::OpenDb(const std::string& name, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  db.reset(raw);
  conn.db = raw;
  if (rc == SQLITE_OK) rc = conn.Fail(sqlite3_extended_result_codes(raw, 1));
  if (rc == SQLITE_OK)
    rc = conn.Fail(sqlite3_busy_timeout(raw, static_cast<int>(options.busyTimeout.count())));
  if (rc == SQLITE_OK)
    rc = conn.Fail(sqlite3_create_function_v2(raw, "gbk_has", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                              nullptr, GbkHas, nullptr, nullptr, nullptr));
  if (rc != SQLITE_OK && raw) conn.error = sqlite3_errmsg(raw);
  return rc;
}

bool HistoryStore::Impl::SetAside() {
  Close();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  // Another program has already set it aside and started anew.
  if (st.st_dev != device || st.st_ino != inode) return true;
  std::string aside = path + ".damaged-" + LocalStamp();
  for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n)
    aside = path + ".damaged-" + LocalStamp() + "-" + std::to_string(n);
  if (rename(path.c_str(), aside.c_str()) != 0) {
    const int error = errno;
    HistoryProblem p = Note(HistoryProblem::Kind::CantSetAside);
    p.error = error;
    problems.push_back(std::move(p));
    return false;
  }
  const std::string wal = path + "-wal";
  if (access(wal.c_str(), F_OK) == 0 && rename(wal.c_str(), (aside + "-wal").c_str()) != 0)
    unlink(wal.c_str());
  unlink((path + "-shm").c_str());
  HistoryProblem p = Note(HistoryProblem::Kind::SetAside);
  p.aside = aside;
  problems.push_back(std::move(p));
  return true;
}

HistoryProblem HistoryStore::Impl::Describe(int rc) const {
  return FailureFacts(rc, path, found, conn.error);
}

void HistoryStore::Impl::CompactWhenSparse() {
  int64_t pages = 0, free = 0;
  if (QueryInt(conn, "PRAGMA page_count", pages) != SQLITE_OK ||
      QueryInt(conn, "PRAGMA freelist_count", free) != SQLITE_OK || free * 4 <= pages)
    return;
  // The entry is written either way: a VACUUM that another program's lock or a full disk
  // prevents is tried again after the next removal.
  if (Exec(conn, "VACUUM") == SQLITE_OK)
    static_cast<void>(Exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)"));
}

HistoryStore::HistoryStore(std::string path) : HistoryStore(std::move(path), Options{}) {}

HistoryStore::HistoryStore(std::string path, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->options = options;
}

HistoryStore::~HistoryStore() = default;

const HistoryProblems& HistoryStore::Problems() const {
  return impl_->problems;
}

const std::string& HistoryStore::path() const {
  return impl_->path;
}

int HistoryStore::CurrentSchemaVersion() {
  return kSchemaVersion;
}

}  // namespace drelk
