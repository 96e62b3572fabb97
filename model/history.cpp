#include "model/history.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "codec/charset.h"
#include "model/history_file.h"
#include "model/history_pack.h"
#include "model/history_sql.h"
#include "model/ini.h"
#include "model/secret_store.h"
#include "model/tester_settings.h"

namespace drelk {

namespace {

using namespace history_file;

constexpr int kSchemaVersion = 3;
constexpr size_t kMaxPaneLimit = static_cast<size_t>(kHistoryMostReply);
constexpr auto kRetryPause = std::chrono::milliseconds(20);

// Each step takes the schema from the version before it to its own. A new file runs them all.
// Version 1 kept entries, their form rows and their zlib-compressed panes; version 2 adds each
// entry's stored size, so that the size bound needs no pass over the panes; version 3 notes the
// codec of each pane (Codec: 0 zlib, as before, 1 zstd, 2 a layout) and keeps the runs that
// several panes show once.
const char* const kSchemaSteps[kSchemaVersion] = {
    "CREATE TABLE entry ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " started_ms INTEGER NOT NULL,"
    " run_seconds REAL NOT NULL, lookup_seconds REAL NOT NULL, connect_seconds REAL NOT NULL,"
    " first_byte_seconds REAL NOT NULL, total_seconds REAL NOT NULL,"
    " address BLOB NOT NULL, method BLOB NOT NULL, mode_index INTEGER NOT NULL,"
    " mode_name BLOB NOT NULL, api BLOB NOT NULL, http_status INTEGER NOT NULL,"
    " reply_bytes INTEGER NOT NULL, outcome INTEGER NOT NULL, reason BLOB NOT NULL);"
    "CREATE TABLE form_row ("
    " entry_id INTEGER NOT NULL, kind INTEGER NOT NULL, row INTEGER NOT NULL,"
    " name BLOB NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY (entry_id, kind, row)) WITHOUT ROWID;"
    "CREATE TABLE pane ("
    " entry_id INTEGER NOT NULL, pane INTEGER NOT NULL,"
    " kept_bytes INTEGER NOT NULL, full_bytes INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE (entry_id, pane));",

    "ALTER TABLE entry ADD COLUMN stored_bytes INTEGER NOT NULL DEFAULT 0;"
    "UPDATE entry SET stored_bytes = length(address) + length(method) + length(mode_name)"
    " + length(api) + length(reason)"
    " + (SELECT coalesce(sum(length(name) + length(value)), 0) FROM form_row"
    "    WHERE entry_id = entry.id)"
    " + (SELECT coalesce(sum(length(data)), 0) FROM pane WHERE entry_id = entry.id);",

    "ALTER TABLE pane ADD COLUMN codec INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE run ("
    " entry_id INTEGER NOT NULL, n INTEGER NOT NULL, kept_bytes INTEGER NOT NULL,"
    " data BLOB NOT NULL, UNIQUE (entry_id, n));",
};

int Primary(int rc) {
  return rc > 0 ? rc & 0xff : rc;
}

bool IsBusy(int rc) {
  return Primary(rc) == SQLITE_BUSY || Primary(rc) == SQLITE_LOCKED;
}

bool IsDamage(int rc) {
  return Primary(rc) == SQLITE_CORRUPT || Primary(rc) == SQLITE_NOTADB;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

int64_t StoredBytes(const HistoryEntry& e, const PackedEntry& packed) {
  size_t n =
      e.address.size() + e.method.size() + e.modeName.size() + e.api.size() + e.reason.size();
  for (const auto* rows : {&e.fixedRows, &e.ownRows, &e.headerRows})
    for (const HistoryRow& r : *rows) n += r.name.size() + r.value.size();
  for (const PackedPane& p : packed.panes) n += p.data.size();
  for (const PackedRun& r : packed.runs) n += r.data.size();
  return static_cast<int64_t>(n);
}

std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buf[32] = "unknown";
  if (localtime_r(&now, &tm)) std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

// ---- the store ----------------------------------------------------------------------------

struct HistoryStore::Impl {
  std::string path;
  Options options;
  DbPtr db;
  Conn conn;
  bool readOnly = false;  // the open connection only reads
  dev_t device = 0;
  ino_t inode = 0;
  Found found;  // what the last check of the folder or file found
  std::string problem;

  // Runs `op` (a whole transaction, safe to run again) on the open database: again while
  // another program holds the lock, and, for a `write`, once more on a new file when this one is
  // damaged. A reader changes nothing: it opens the file read-only and finds no file an empty
  // history (Conn::empty).
  template <typename Op>
  HistoryStatus Run(bool write, Op op) {
    problem.clear();
    for (int attempt = 0;; ++attempt) {
      conn.error.clear();
      int rc = Open(write);
      if (rc == kNoFile && !write) {
        conn.empty = true;
        rc = op(conn);
      } else if (rc == SQLITE_OK) {
        rc = Retrying(op);
      }
      if (rc == SQLITE_OK) return HistoryStatus::Ok;
      if (rc == kNotFound) return HistoryStatus::NotFound;
      if (IsDamage(rc) && write && !readOnly && attempt == 0 && SetAside()) continue;
      Say(Describe(rc));
      if (rc != kBadPane) Close();
      return HistoryStatus::Unavailable;
    }
  }

  void Say(const std::string& line) {
    if (problem.empty())
      problem = line;
    else if (line.rfind(kUnavailable, 0) == 0 && problem.rfind(kUnavailable, 0) == 0)
      problem += "；" + line.substr(std::strlen(kUnavailable));
    else
      problem += "；" + line;
  }

  template <typename Op>
  int Retrying(Op& op) {
    const auto deadline = std::chrono::steady_clock::now() + options.busyTimeout;
    for (;;) {
      int rc = op(conn);
      if (!IsBusy(rc) || std::chrono::steady_clock::now() >= deadline) return rc;
      std::this_thread::sleep_for(kRetryPause);
    }
  }

  void Close() {
    conn.db = nullptr;
    conn.empty = false;
    db.reset();
  }

  // Opens the file (a writer makes it first), after checking that the folder and the file are
  // ours and the file a regular one. No descriptor of the file stays open beside SQLite's own.
  int Open(bool write) {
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
      if (found.madePrivate)
        Say("历史记录文件夹 " + folder + " 原先其他用户也可以写入，已改为仅本人可用（0700）");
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

  int OpenDb(const std::string& name, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
    db.reset(raw);
    conn.db = raw;
    if (rc == SQLITE_OK) rc = conn.Fail(sqlite3_extended_result_codes(raw, 1));
    if (rc == SQLITE_OK)
      rc = conn.Fail(sqlite3_busy_timeout(raw, static_cast<int>(options.busyTimeout.count())));
    if (rc == SQLITE_OK)
      rc = conn.Fail(sqlite3_create_function_v2(raw, "gbk_has", 2,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, GbkHas,
                                                nullptr, nullptr, nullptr));
    if (rc != SQLITE_OK && raw) conn.error = sqlite3_errmsg(raw);
    return rc;
  }

  // "file:" URI of `file` opened as immutable: no locks, no WAL index.
  static std::string ImmutableUri(const std::string& file) {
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

  // The version, before anything that writes: a file of a newer version is left as it is.
  static int ReadSetup(Conn& c) {
    int rc = QueryInt(c, "PRAGMA user_version", c.version);
    if (rc != SQLITE_OK) return rc;
    if (c.version > kSchemaVersion) return kTooNew;
    if (c.version == 0) {
      int64_t tables = 0;
      rc = QueryInt(c, "SELECT count(*) FROM sqlite_master WHERE name = 'entry'", tables);
      if (rc != SQLITE_OK) return rc;
      c.empty = tables == 0;
    }
    return SQLITE_OK;
  }

  // The version first (read only), then WAL and the schema, created or migrated under one write
  // lock. Another program may be doing the same at the same moment.
  static int Setup(Conn& c) {
    int rc = QueryInt(c, "PRAGMA user_version", c.version);
    if (rc != SQLITE_OK) return rc;
    if (c.version > kSchemaVersion) return kTooNew;
    // A new file gets large pages: a pane of megabytes then costs a few dozen page writes, not
    // thousands. It takes effect only while the file is still empty.
    if (c.version == 0 && (rc = Exec(c, "PRAGMA page_size=65536")) != SQLITE_OK) return rc;
    {
      Statement wal(c, "PRAGMA journal_mode=WAL");
      rc = wal.Step();
      if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
      // Another connection's read in the old journal mode keeps it: wait for it like a lock.
      if (wal.Bytes(0) != "wal") return SQLITE_BUSY;
      if ((rc = wal.Run()) != SQLITE_OK) return rc;
    }
    rc = Exec(c, "PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=67108864");
    if (rc != SQLITE_OK) return rc;
    if (c.version == kSchemaVersion) return SQLITE_OK;
    WriteTransaction t(c);
    if (t.rc() != SQLITE_OK) return t.rc();
    // Another program may have made it while this one waited for the lock.
    if ((rc = QueryInt(c, "PRAGMA user_version", c.version)) != SQLITE_OK) return rc;
    if (c.version > kSchemaVersion) return kTooNew;
    for (int64_t step = c.version; step < kSchemaVersion; ++step)
      if ((rc = Exec(c, kSchemaSteps[step])) != SQLITE_OK) return rc;
    const std::string set = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    if ((rc = Exec(c, set.c_str())) != SQLITE_OK) return rc;
    if ((rc = t.Commit()) != SQLITE_OK) return rc;
    c.version = kSchemaVersion;
    return SQLITE_OK;
  }

  // Moves a damaged file (and its WAL) out of the way; true when the path is free for a new
  // one.
  bool SetAside() {
    Close();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return true;
    // Another program has already set it aside and started anew.
    if (st.st_dev != device || st.st_ino != inode) return true;
    std::string aside = path + ".damaged-" + LocalStamp();
    for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n)
      aside = path + ".damaged-" + LocalStamp() + "-" + std::to_string(n);
    if (rename(path.c_str(), aside.c_str()) != 0) {
      Say(kUnavailable + BaseName(path) + " 已损坏，无法移开（" + std::strerror(errno) + "）");
      return false;
    }
    const std::string wal = path + "-wal";
    if (access(wal.c_str(), F_OK) == 0 && rename(wal.c_str(), (aside + "-wal").c_str()) != 0)
      unlink(wal.c_str());
    unlink((path + "-shm").c_str());
    Say(kUnavailable + BaseName(path) + " 已损坏，已另存为 " + BaseName(aside) +
        "，新的历史记录从现在开始");
    return true;
  }

  std::string Describe(int rc) const { return DescribeFailure(rc, path, found, conn.error); }

  // Compacts the file once more than a quarter of it is free pages.
  void CompactWhenSparse() {
    int64_t pages = 0, free = 0;
    if (QueryInt(conn, "PRAGMA page_count", pages) != SQLITE_OK ||
        QueryInt(conn, "PRAGMA freelist_count", free) != SQLITE_OK || free * 4 <= pages)
      return;
    // The entry is written either way: a VACUUM that another program's lock or a full disk
    // prevents is tried again after the next removal.
    if (Exec(conn, "VACUUM") == SQLITE_OK)
      static_cast<void>(Exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)"));
  }
};

HistoryStore::HistoryStore(std::string path) : HistoryStore(std::move(path), Options{}) {}

HistoryStore::HistoryStore(std::string path, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->options = options;
}

HistoryStore::~HistoryStore() = default;

const std::string& HistoryStore::Problem() const {
  return impl_->problem;
}

const std::string& HistoryStore::path() const {
  return impl_->path;
}

int HistoryStore::CurrentSchemaVersion() {
  return kSchemaVersion;
}

HistoryStatus HistoryStore::Add(const HistoryEntry& entry, const HistoryLimits& limits,
                                int64_t* id) {
  // Packed before the lock is taken, so another writer waits only for the insert; panes still
  // to be made are packed from their pieces, a stage they share kept once.
  PackedEntry packed;
  if (!PackPanes(entry, packed)) {
    impl_->problem = kUnavailable + std::string("内存不足，无法压缩窗格内容");
    return HistoryStatus::Unavailable;
  }
  const int64_t stored = StoredBytes(entry, packed);
  bool removed = false;
  int64_t newId = 0;

  auto op = [&](Conn& c) {
    removed = false;
    WriteTransaction t(c);
    if (t.rc() != SQLITE_OK) return t.rc();
    Statement insert(c,
                     "INSERT INTO entry (started_ms, run_seconds, lookup_seconds, connect_seconds,"
                     " first_byte_seconds, total_seconds, address, method, mode_index, mode_name,"
                     " api, http_status, reply_bytes, outcome, reason, stored_bytes)"
                     " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    insert.Bind(1, entry.startedMs);
    insert.Bind(2, entry.runSeconds);
    insert.Bind(3, entry.lookupSeconds);
    insert.Bind(4, entry.connectSeconds);
    insert.Bind(5, entry.firstByteSeconds);
    insert.Bind(6, entry.totalSeconds);
    insert.BindBytes(7, entry.address);
    insert.BindBytes(8, entry.method);
    insert.Bind(9, int64_t{entry.modeIndex});
    insert.BindBytes(10, entry.modeName);
    insert.BindBytes(11, entry.api);
    insert.Bind(12, int64_t{entry.httpStatus});
    insert.Bind(13, static_cast<int64_t>(entry.replyBytes));
    insert.Bind(14, int64_t{static_cast<int>(entry.outcome)});
    insert.BindBytes(15, entry.reason);
    insert.Bind(16, stored);
    int rc = insert.Run();
    if (rc != SQLITE_OK) return rc;
    newId = sqlite3_last_insert_rowid(c.db);

    Statement row(c, "INSERT INTO form_row (entry_id, kind, row, name, value) VALUES (?,?,?,?,?)");
    int64_t kind = 0;
    for (const auto* rows : {&entry.fixedRows, &entry.ownRows, &entry.headerRows}) {
      for (const HistoryRow& r : *rows) {
        row.Bind(1, newId);
        row.Bind(2, kind);
        row.Bind(3, int64_t{r.row});
        row.BindBytes(4, r.name);
        row.BindBytes(5, r.value);
        if ((rc = row.Run()) != SQLITE_OK || (rc = row.Reset()) != SQLITE_OK) return rc;
      }
      ++kind;
    }
    Statement pane(c,
                   "INSERT INTO pane (entry_id, pane, kept_bytes, full_bytes, data, codec)"
                   " VALUES (?,?,?,?,?,?)");
    for (const PackedPane& p : packed.panes) {
      pane.Bind(1, newId);
      pane.Bind(2, int64_t{p.pane});
      pane.Bind(3, static_cast<int64_t>(p.kept));
      pane.Bind(4, static_cast<int64_t>(p.full));
      pane.BindBytes(5, p.data.View());
      pane.Bind(6, int64_t{static_cast<int>(p.codec)});
      if ((rc = pane.Run()) != SQLITE_OK || (rc = pane.Reset()) != SQLITE_OK) return rc;
    }
    Statement run(c, "INSERT INTO run (entry_id, n, kept_bytes, data) VALUES (?,?,?,?)");
    for (const PackedRun& r : packed.runs) {
      run.Bind(1, newId);
      run.Bind(2, r.n);
      run.Bind(3, static_cast<int64_t>(r.kept));
      run.BindBytes(4, r.data.View());
      if ((rc = run.Run()) != SQLITE_OK || (rc = run.Reset()) != SQLITE_OK) return rc;
    }

    // The bounds, newest first: everything from the first entry past a bound on goes.
    int64_t cutoff = 0;
    {
      Statement sizes(c, "SELECT id, stored_bytes FROM entry ORDER BY id DESC");
      int64_t count = 0, bytes = 0;
      while ((rc = sizes.Step()) == SQLITE_ROW) {
        ++count;
        bytes += sizes.Int(1);
        if (count > 1 && (count > limits.maxRows || bytes > limits.maxBytes)) {
          cutoff = sizes.Int(0);
          break;
        }
      }
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
    }
    if (cutoff > 0) {
      for (const char* sql :
           {"DELETE FROM run WHERE entry_id <= ?", "DELETE FROM pane WHERE entry_id <= ?",
            "DELETE FROM form_row WHERE entry_id <= ?", "DELETE FROM entry WHERE id <= ?"}) {
        Statement del(c, sql);
        del.Bind(1, cutoff);
        if ((rc = del.Run()) != SQLITE_OK) return rc;
      }
      removed = true;
    }
    return t.Commit();
  };
  HistoryStatus status = impl_->Run(true, op);
  if (status == HistoryStatus::Ok) {
    if (id) *id = newId;
    if (removed) impl_->CompactWhenSparse();
  }
  return status;
}

namespace {

constexpr const char* kFilter =
    " WHERE gbk_has(address, ?1) OR gbk_has(method, ?1) OR gbk_has(mode_name, ?1)"
    " OR gbk_has(api, ?1) OR gbk_has(reason, ?1) OR gbk_has(CAST(http_status AS TEXT), ?1)"
    " OR EXISTS (SELECT 1 FROM form_row r WHERE r.entry_id = entry.id"
    "   AND (gbk_has(r.name, ?1) OR gbk_has(r.value, ?1)))";

}  // namespace

HistoryStatus HistoryStore::List(const HistoryQuery& query, HistoryPage& page) {
  auto op = [&](Conn& c) {
    page = HistoryPage();
    if (c.empty) return SQLITE_OK;
    // One read transaction: the count and the rows see the same entries.
    WriteTransaction t(c, "BEGIN");
    if (t.rc() != SQLITE_OK) return t.rc();
    const std::string where = query.filter.empty() ? std::string() : kFilter;
    {
      const std::string sql = "SELECT count(*) FROM entry" + where;
      Statement count(c, sql.c_str());
      if (!query.filter.empty()) count.BindBytes(1, query.filter);
      int rc = count.Step();
      if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
      page.total = count.Int(0);
      if ((rc = count.Run()) != SQLITE_OK) return rc;
    }
    const std::string sql =
        "SELECT id, started_ms, run_seconds, address, method, mode_name, api, http_status,"
        " reply_bytes, outcome, reason FROM entry" +
        where + " ORDER BY id DESC LIMIT ?2 OFFSET ?3";
    Statement list(c, sql.c_str());
    if (!query.filter.empty()) list.BindBytes(1, query.filter);
    list.Bind(2, query.limit > 0 ? query.limit : int64_t{-1});
    list.Bind(3, query.offset > 0 ? query.offset : int64_t{0});
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
      HistorySummary s;
      s.id = list.Int(0);
      s.startedMs = list.Int(1);
      s.runSeconds = list.Real(2);
      s.address = list.Bytes(3);
      s.method = list.Bytes(4);
      s.modeName = list.Bytes(5);
      s.api = list.Bytes(6);
      s.httpStatus = static_cast<long>(list.Int(7));
      s.replyBytes = static_cast<uint64_t>(list.Int(8));
      s.outcome = static_cast<HistoryOutcome>(list.Int(9));
      s.reason = list.Bytes(10);
      if (list.rc() != SQLITE_OK) return list.rc();
      page.rows.push_back(std::move(s));
    }
    if (rc != SQLITE_DONE) return rc;
    return t.Commit();
  };
  return impl_->Run(false, op);
}

namespace {

// Run `n` of entry `id`, unpacked once and kept in `runs` for the other panes that show it; null
// (and `rc` set when SQLite failed) when it cannot be had.
const std::string* RunBytes(Conn& c, int64_t id, int64_t n, std::map<int64_t, std::string>& runs,
                            int& rc) {
  if (auto it = runs.find(n); it != runs.end()) return &it->second;
  Statement s(c, "SELECT kept_bytes, data FROM run WHERE entry_id = ? AND n = ?");
  s.Bind(1, id);
  s.Bind(2, n);
  const int step = s.Step();
  if (step != SQLITE_ROW) {
    if (step != SQLITE_DONE) rc = step;
    return nullptr;
  }
  const int64_t kept = s.Int(0);
  const std::string packed = s.Bytes(1);
  if (s.rc() != SQLITE_OK) {
    rc = s.rc();
    return nullptr;
  }
  std::string bytes;
  if (kept < 0 || static_cast<uint64_t>(kept) > kMaxPaneLimit * 4 ||
      !Uncompress(Codec::Zstd, packed, static_cast<size_t>(kept), bytes))
    return nullptr;
  return &(runs[n] = std::move(bytes));
}

}  // namespace

HistoryStatus HistoryStore::Read(int64_t id, HistoryEntry& entry) {
  std::map<int64_t, std::string> runs;
  auto op = [&](Conn& c) {
    entry = HistoryEntry();
    runs.clear();
    if (c.empty) return static_cast<int>(kNotFound);
    WriteTransaction t(c, "BEGIN");
    if (t.rc() != SQLITE_OK) return t.rc();
    {
      Statement s(c,
                  "SELECT id, started_ms, run_seconds, lookup_seconds, connect_seconds,"
                  " first_byte_seconds, total_seconds, address, method, mode_index, mode_name,"
                  " api, http_status, reply_bytes, outcome, reason FROM entry WHERE id = ?");
      s.Bind(1, id);
      int rc = s.Step();
      if (rc == SQLITE_DONE) return static_cast<int>(kNotFound);
      if (rc != SQLITE_ROW) return rc;
      entry.id = s.Int(0);
      entry.startedMs = s.Int(1);
      entry.runSeconds = s.Real(2);
      entry.lookupSeconds = s.Real(3);
      entry.connectSeconds = s.Real(4);
      entry.firstByteSeconds = s.Real(5);
      entry.totalSeconds = s.Real(6);
      entry.address = s.Bytes(7);
      entry.method = s.Bytes(8);
      entry.modeIndex = static_cast<int>(s.Int(9));
      entry.modeName = s.Bytes(10);
      entry.api = s.Bytes(11);
      entry.httpStatus = static_cast<long>(s.Int(12));
      entry.replyBytes = static_cast<uint64_t>(s.Int(13));
      entry.outcome = static_cast<HistoryOutcome>(s.Int(14));
      entry.reason = s.Bytes(15);
      if (s.rc() != SQLITE_OK) return s.rc();
      if ((rc = s.Run()) != SQLITE_OK) return rc;
    }
    {
      Statement s(c,
                  "SELECT kind, row, name, value FROM form_row WHERE entry_id = ?"
                  " ORDER BY kind, row");
      s.Bind(1, id);
      int rc;
      while ((rc = s.Step()) == SQLITE_ROW) {
        HistoryRow r{static_cast<int>(s.Int(1)), s.Bytes(2), s.Bytes(3)};
        if (s.rc() != SQLITE_OK) return s.rc();
        const int64_t kind = s.Int(0);
        auto& rows = kind == 0 ? entry.fixedRows : kind == 1 ? entry.ownRows : entry.headerRows;
        rows.push_back(std::move(r));
      }
      if (rc != SQLITE_DONE) return rc;
    }
    {
      // Files before version 3 hold zlib panes only.
      Statement s(c, c.version >= 3 ? "SELECT pane, kept_bytes, full_bytes, data, codec FROM pane"
                                      " WHERE entry_id = ?"
                                    : "SELECT pane, kept_bytes, full_bytes, data, 0 FROM pane"
                                      " WHERE entry_id = ?");
      s.Bind(1, id);
      int rc;
      while ((rc = s.Step()) == SQLITE_ROW) {
        const int64_t p = s.Int(0);
        const int64_t kept = s.Int(1);
        if (p < 0 || p >= kHistoryPaneCount || kept < 0 ||
            static_cast<uint64_t>(kept) > kMaxPaneLimit * 4)
          return static_cast<int>(kBadPane);
        HistoryPaneBytes& pane = entry.panes[static_cast<size_t>(p)];
        pane.fullBytes = static_cast<uint64_t>(s.Int(2));
        const std::string packed = s.Bytes(3);
        const int64_t codec = s.Int(4);
        if (s.rc() != SQLITE_OK) return s.rc();
        if (codec == static_cast<int>(Codec::Layout)) {
          int runRc = SQLITE_OK;
          auto run = [&](int64_t n) { return RunBytes(c, id, n, runs, runRc); };
          if (!UnpackLayout(packed, static_cast<size_t>(kept), run, pane.bytes))
            return runRc != SQLITE_OK ? runRc : static_cast<int>(kBadPane);
        } else if ((codec != 0 && codec != 1) ||
                   !Uncompress(static_cast<Codec>(codec), packed, static_cast<size_t>(kept),
                               pane.bytes)) {
          return static_cast<int>(kBadPane);
        }
      }
      if (rc != SQLITE_DONE) return rc;
    }
    return t.Commit();
  };
  return impl_->Run(false, op);
}

HistoryStatus HistoryStore::Delete(int64_t id) {
  auto op = [&](Conn& c) {
    WriteTransaction t(c);
    if (t.rc() != SQLITE_OK) return t.rc();
    int rc;
    for (const char* sql :
         {"DELETE FROM run WHERE entry_id = ?", "DELETE FROM pane WHERE entry_id = ?",
          "DELETE FROM form_row WHERE entry_id = ?", "DELETE FROM entry WHERE id = ?"}) {
      Statement del(c, sql);
      del.Bind(1, id);
      if ((rc = del.Run()) != SQLITE_OK) return rc;
    }
    if (sqlite3_changes(c.db) == 0) return static_cast<int>(kNotFound);
    return t.Commit();
  };
  HistoryStatus status = impl_->Run(true, op);
  if (status == HistoryStatus::Ok) impl_->CompactWhenSparse();
  return status;
}

HistoryStatus HistoryStore::Clear() {
  auto op = [](Conn& c) {
    WriteTransaction t(c);
    if (t.rc() != SQLITE_OK) return t.rc();
    int rc = Exec(c, "DELETE FROM run; DELETE FROM pane; DELETE FROM form_row; DELETE FROM entry");
    if (rc != SQLITE_OK) return rc;
    return t.Commit();
  };
  HistoryStatus status = impl_->Run(true, op);
  if (status == HistoryStatus::Ok) impl_->CompactWhenSparse();
  return status;
}

}  // namespace drelk
