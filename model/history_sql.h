// The SQLite owners the history store works with: the connection with its last failure's words,
// a prepared statement that keeps its first failure, and a write transaction rolled back unless
// committed. Internal to the store (model/history*.cpp).
#pragma once

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace drelk::history_file {

struct DbClose {
  // sqlite3_close_v2 fails only for a pointer that is no connection; statements still open
  // delay the close until they are finalized.
  void operator()(sqlite3* db) const { static_cast<void>(sqlite3_close_v2(db)); }
};
using DbPtr = std::unique_ptr<sqlite3, DbClose>;

// The connection and the message of its last failure.
struct Conn {
  sqlite3* db = nullptr;
  std::string error;    // SQLite's words for the last failure (English)
  int64_t version = 0;  // the schema version of the open file
  bool empty = false;   // no file or no tables yet: an empty history, nothing open

  int Fail(int rc) {
    if (rc > 0 && db) error = sqlite3_errmsg(db);
    return rc;
  }
};

// A prepared statement. A failed prepare or bind is kept and returned by the next Step, so a
// caller checks one result per statement run.
class Statement {
 public:
  Statement(Conn& conn, const char* sql) : conn_(conn) {
    rc_ = conn.Fail(sqlite3_prepare_v2(conn.db, sql, -1, &stmt_, nullptr));
  }
  ~Statement() {
    // Finalizing repeats the code of the last step, which the caller has already seen.
    static_cast<void>(sqlite3_finalize(stmt_));
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int at, int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = conn_.Fail(sqlite3_bind_int64(stmt_, at, value));
  }
  void Bind(int at, double value) {
    if (rc_ == SQLITE_OK) rc_ = conn_.Fail(sqlite3_bind_double(stmt_, at, value));
  }
  // The bytes must outlive the statement's next Step.
  void BindBytes(int at, std::string_view bytes) {
    // A null pointer would bind NULL: the empty text is a zero-length blob.
    const char* data = bytes.empty() ? "" : bytes.data();
    if (rc_ == SQLITE_OK)
      rc_ = conn_.Fail(sqlite3_bind_blob64(stmt_, at, data, bytes.size(), SQLITE_STATIC));
  }

  // SQLITE_ROW, SQLITE_DONE, or the failure.
  int Step() {
    if (rc_ != SQLITE_OK) return rc_;
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) rc_ = conn_.Fail(rc);
    return rc;
  }
  // Runs to the end; SQLITE_OK when it got there.
  int Run() {
    int rc;
    while ((rc = Step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  // Ready for the next row of bindings.
  int Reset() {
    if (rc_ != SQLITE_OK) return rc_;
    rc_ = conn_.Fail(sqlite3_reset(stmt_));
    if (rc_ == SQLITE_OK) rc_ = conn_.Fail(sqlite3_clear_bindings(stmt_));
    return rc_;
  }

  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  double Real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string Bytes(int col) {
    const void* data = sqlite3_column_blob(stmt_, col);
    const int n = sqlite3_column_bytes(stmt_, col);
    if (!data) {
      // NULL, an empty blob, or no memory for the conversion.
      if (n > 0 || sqlite3_errcode(conn_.db) == SQLITE_NOMEM) rc_ = SQLITE_NOMEM;
      return {};
    }
    return std::string(static_cast<const char*>(data), static_cast<size_t>(n));
  }
  // Whatever failed while columns were read.
  int rc() const { return rc_; }

 private:
  Conn& conn_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// The primary result code of an SQLite result (the store's own failures as they are).
inline int Primary(int rc) {
  return rc > 0 ? rc & 0xff : rc;
}

inline bool IsBusy(int rc) {
  return Primary(rc) == SQLITE_BUSY || Primary(rc) == SQLITE_LOCKED;
}

inline bool IsDamage(int rc) {
  return Primary(rc) == SQLITE_CORRUPT || Primary(rc) == SQLITE_NOTADB;
}

inline int Exec(Conn& conn, const char* sql) {
  return conn.Fail(sqlite3_exec(conn.db, sql, nullptr, nullptr, nullptr));
}

// The single integer a PRAGMA or query gives.
inline int QueryInt(Conn& conn, const char* sql, int64_t& out) {
  Statement s(conn, sql);
  int rc = s.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
  out = s.Int(0);
  return s.Run();
}

// A write transaction taken at once (so two writers queue on the busy handler rather than
// fail on upgrading a read); rolled back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(Conn& conn, const char* begin = "BEGIN IMMEDIATE")
      : conn_(conn), rc_(Exec(conn, begin)) {}
  ~WriteTransaction() {
    // Some failures roll back by themselves; a second rollback would only fail.
    if (rc_ != kCommitted && !sqlite3_get_autocommit(conn_.db))
      static_cast<void>(sqlite3_exec(conn_.db, "ROLLBACK", nullptr, nullptr, nullptr));
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  int rc() const { return rc_; }
  int Commit() {
    int rc = Exec(conn_, "COMMIT");
    if (rc == SQLITE_OK) rc_ = kCommitted;
    return rc;
  }

 private:
  static constexpr int kCommitted = INT_MIN;
  Conn& conn_;
  int rc_;
};

}  // namespace drelk::history_file
