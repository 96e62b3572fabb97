// The store's connection to its file: opened after the folder and file checks, kept open, and
// the runner that takes a whole transaction through another program's lock and a damaged file.
// Internal to the store (model/history*.cpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

#include "model/history.h"
#include "model/history_file.h"
#include "model/history_sql.h"

namespace drelk {

struct HistoryStore::Impl {
  static constexpr auto kRetryPause = std::chrono::milliseconds(20);

  std::string path;
  Options options;
  history_file::DbPtr db;
  history_file::Conn conn;
  bool readOnly = false;  // the open connection only reads
  dev_t device = 0;
  ino_t inode = 0;
  history_file::Found found;  // what the last check of the folder or file found
  HistoryProblems problems;

  // Runs `op` (a whole transaction, safe to run again) on the open database: again while
  // another program holds the lock, and, for a `write`, once more on a new file when this one is
  // damaged. A reader changes nothing: it opens the file read-only and finds no file an empty
  // history (Conn::empty).
  template <typename Op>
  HistoryStatus Run(bool write, Op op) {
    problems.clear();
    for (int attempt = 0;; ++attempt) {
      conn.error.clear();
      int rc = Open(write);
      if (rc == history_file::kNoFile && !write) {
        conn.empty = true;
        rc = op(conn);
      } else if (rc == SQLITE_OK) {
        rc = Retrying(op);
      }
      if (rc == SQLITE_OK) return HistoryStatus::Ok;
      if (rc == history_file::kNotFound) return HistoryStatus::NotFound;
      if (history_file::IsDamage(rc) && write && !readOnly && attempt == 0 && SetAside()) continue;
      problems.push_back(Describe(rc));
      if (rc != history_file::kBadPane) Close();
      return HistoryStatus::Unavailable;
    }
  }

  HistoryProblem Note(HistoryProblem::Kind kind) const {
    HistoryProblem p;
    p.kind = kind;
    p.path = path;
    p.folder = history_file::FolderOf(path);
    return p;
  }

  template <typename Op>
  int Retrying(Op& op) {
    const auto deadline = std::chrono::steady_clock::now() + options.busyTimeout;
    for (;;) {
      int rc = op(conn);
      if (!history_file::IsBusy(rc) || std::chrono::steady_clock::now() >= deadline) return rc;
      std::this_thread::sleep_for(kRetryPause);
    }
  }

  void Close();
  // Opens the file (a writer makes it first), after checking that the folder and the file are
  // ours and the file a regular one. No descriptor of the file stays open beside SQLite's own.
  int Open(bool write);
  int OpenDb(const std::string& name, int flags);
  // Moves a damaged file (and its WAL) out of the way; true when the path is free for a new
  // one.
  bool SetAside();
  HistoryProblem Describe(int rc) const;
  // Compacts the file once more than a quarter of it is free pages.
  void CompactWhenSparse();
};

}  // namespace drelk
