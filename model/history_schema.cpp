#include "model/history_schema.h"

#include <string>

#include "model/history_file.h"

namespace drelk::history_file {

namespace {

// Each step takes the schema from the version before it to its own. A new file runs them all.
// Version 1 kept entries, their form rows and their zlib-compressed panes; version 2 adds each
// entry's stored size, so that the size bound needs no pass over the panes; version 3 notes the
// codec of each pane (Codec: 0 zlib, as before, 1 zstd, 2 a layout) and keeps the runs that
// several panes show once; version 4 notes the codec of each run (1 zstd, as before, or 3 kept
// as it is), as it may be for a pane; version 5 notes what made each entry ("send", as before,
// or "proxy").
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

    "ALTER TABLE run ADD COLUMN codec INTEGER NOT NULL DEFAULT 1;",

    "ALTER TABLE entry ADD COLUMN source BLOB NOT NULL DEFAULT 'send';",
};

}  // namespace

int ReadSetup(Conn& c) {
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

int Setup(Conn& c) {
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

}  // namespace drelk::history_file
