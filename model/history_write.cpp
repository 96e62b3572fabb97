// Writing the history: a new entry with its rows, panes and runs, the bounds kept, and the
// removal of one entry or of all.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "model/history_pack.h"
#include "model/history_store.h"

namespace drelk {

namespace {

using namespace history_file;

// Adds up the byte lengths of texts, form rows, panes and runs, the last two at their packed size.
// Numeric columns and SQLite's own overhead are not counted, so the sum that AddAll holds against
// maxBytes is an estimate of content, not the size of the file.
int64_t StoredBytes(const HistoryEntry& e, const PackedEntry& packed) {
  size_t n =
      e.address.size() + e.method.size() + e.modeName.size() + e.api.size() + e.reason.size();
  for (const auto* rows : {&e.fixedRows, &e.ownRows, &e.headerRows})
    for (const HistoryRow& r : *rows) n += r.name.size() + r.value.size();
  for (const PackedPane& p : packed.panes) n += p.data.size();
  for (const PackedRun& r : packed.runs) n += r.data.size();
  return static_cast<int64_t>(n);
}

// One entry's rows in the open transaction: the entry, its form rows, its panes and runs.
int InsertEntry(Conn& c, const HistoryEntry& entry, const PackedEntry& packed, int64_t stored,
                int64_t& id) {
  Statement insert(c,
                   "INSERT INTO entry (started_ms, run_seconds, lookup_seconds, connect_seconds,"
                   " first_byte_seconds, total_seconds, address, method, mode_index, mode_name,"
                   " api, http_status, reply_bytes, outcome, reason, stored_bytes, source)"
                   " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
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
  insert.BindBytes(17, entry.source);
  int rc = insert.Run();
  if (rc != SQLITE_OK) return rc;
  // Read before the child inserts below, since each successful insert on the connection can
  // replace this value; form rows, panes and runs are all tied to the entry through it.
  id = sqlite3_last_insert_rowid(c.db);

  Statement row(c, "INSERT INTO form_row (entry_id, kind, row, name, value) VALUES (?,?,?,?,?)");
  // The position in the list below is what gets stored: 0 for fixed rows, 1 for own rows, 2 for
  // header rows. Reordering the list would change the meaning of rows already in the file.
  int64_t kind = 0;
  for (const auto* rows : {&entry.fixedRows, &entry.ownRows, &entry.headerRows}) {
    for (const HistoryRow& r : *rows) {
      row.Bind(1, id);
      row.Bind(2, kind);
      row.Bind(3, int64_t{r.row});
      row.BindBytes(4, r.name);
      row.BindBytes(5, r.value);
      // The statement is prepared once and reused, so it has to be reset before the next pass can
      // bind new values.
      if ((rc = row.Run()) != SQLITE_OK || (rc = row.Reset()) != SQLITE_OK) return rc;
    }
    ++kind;
  }
  Statement pane(c,
                 "INSERT INTO pane (entry_id, pane, kept_bytes, full_bytes, data, codec)"
                 " VALUES (?,?,?,?,?,?)");
  for (const PackedPane& p : packed.panes) {
    pane.Bind(1, id);
    pane.Bind(2, int64_t{p.pane});
    pane.Bind(3, static_cast<int64_t>(p.kept));
    pane.Bind(4, static_cast<int64_t>(p.full));
    pane.BindBytes(5, p.data.View());
    pane.Bind(6, int64_t{static_cast<int>(p.codec)});
    if ((rc = pane.Run()) != SQLITE_OK || (rc = pane.Reset()) != SQLITE_OK) return rc;
  }
  Statement run(c, "INSERT INTO run (entry_id, n, kept_bytes, data, codec) VALUES (?,?,?,?,?)");
  for (const PackedRun& r : packed.runs) {
    run.Bind(1, id);
    run.Bind(2, r.n);
    run.Bind(3, static_cast<int64_t>(r.kept));
    run.BindBytes(4, r.data.View());
    run.Bind(5, int64_t{static_cast<int>(r.codec)});
    if ((rc = run.Run()) != SQLITE_OK || (rc = run.Reset()) != SQLITE_OK) return rc;
  }

  return SQLITE_OK;
}

}  // namespace

// Adds a single entry through AddAll. `*id` is written only on success and otherwise keeps the
// caller's value.
HistoryStatus HistoryStore::Add(const HistoryEntry& entry, const HistoryLimits& limits,
                                int64_t* id) {
  std::vector<int64_t> ids;
  const HistoryStatus status = AddAll({&entry}, limits, id ? &ids : nullptr);
  if (id && status == HistoryStatus::Ok && !ids.empty()) *id = ids.front();
  return status;
}

// Inserts the entries and applies the bounds in one transaction, so either the whole batch is
// committed or none of it. An empty batch still trims what is stored.
HistoryStatus HistoryStore::AddAll(const std::vector<const HistoryEntry*>& entries,
                                   const HistoryLimits& limits, std::vector<int64_t>* ids) {
  // Packed before the lock is taken, so another writer waits only for the inserts; panes still
  // to be made are packed from their pieces, a stage they share kept once.
  std::vector<PackedEntry> packed(entries.size());
  std::vector<int64_t> stored(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!PackPanes(*entries[i], packed[i])) {
      HistoryProblem p = impl_->Note(HistoryProblem::Kind::Failed);
      p.fault = HistoryFault::PackNoMemory;
      // This path never reaches Run, which clears the problems, so the old list is replaced here.
      impl_->problems.assign(1, std::move(p));
      return HistoryStatus::Unavailable;
    }
    stored[i] = StoredBytes(*entries[i], packed[i]);
  }
  bool removed = false;
  std::vector<int64_t> newIds(entries.size());

  auto op = [&](Conn& c) {
    // Run may call this again after a lock or on a new file, so what an earlier attempt set must
    // not survive.
    removed = false;
    WriteTransaction t(c);
    if (t.rc() != SQLITE_OK) return t.rc();
    int rc;
    for (size_t i = 0; i < entries.size(); ++i)
      if ((rc = InsertEntry(c, *entries[i], packed[i], stored[i], newIds[i])) != SQLITE_OK)
        return rc;

    // The bounds, newest first: everything from the first entry past a bound on goes.
    int64_t cutoff = 0;
    {
      Statement sizes(c, "SELECT id, stored_bytes FROM entry ORDER BY id DESC");
      int64_t count = 0, bytes = 0;
      while ((rc = sizes.Step()) == SQLITE_ROW) {
        ++count;
        bytes += sizes.Int(1);
        // The newest entry stays even when it alone is over a bound. With maxBytes 100 and sizes
        // 60, 30, 20, 5 from the newest, the sums are 60, 90, 110: the third entry sets the
        // cutoff, and the fourth goes too although it is small.
        if (count > 1 && (count > limits.maxRows || bytes > limits.maxBytes)) {
          cutoff = sizes.Int(0);
          break;
        }
      }
      // SQLITE_ROW means the loop stopped at a cutoff, SQLITE_DONE that everything fits; other
      // codes are errors.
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
    // An id can belong to an entry already trimmed: five entries added with maxRows 3 return five
    // ids, but the first two are gone.
    if (ids) *ids = newIds;
    // Done after Run because VACUUM cannot run inside a transaction; its outcome does not affect
    // the status.
    if (removed) impl_->CompactWhenSparse();
  }
  return status;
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
    // sqlite3_changes counts only the latest DELETE, so the one on `entry` must stay last: an
    // entry without runs would otherwise be reported as not found.
    if (sqlite3_changes(c.db) == 0) return static_cast<int>(kNotFound);
    return t.Commit();
  };
  HistoryStatus status = impl_->Run(true, op);
  // With 100 pages, 25 free ones leave the file alone and 26 compact it.
  if (status == HistoryStatus::Ok) impl_->CompactWhenSparse();
  return status;
}

// Empties all four tables in one transaction. Unlike Delete, it does not look at the number of
// removed rows, so clearing an empty history is Ok.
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
