// Reading the history: a page of the list and one whole entry with its panes. Both take an
// entry's columns through one mapping (kSummaryColumns and TakeSummary).
#include <sqlite3.h>

#include <map>
#include <string>
#include <utility>

#include "model/history_pack.h"
#include "model/history_store.h"
#include "model/tester_settings.h"

namespace drelk {

namespace {

using namespace history_file;

constexpr size_t kMaxPaneLimit = static_cast<size_t>(kHistoryMostReply);

// The columns of a line of the list, in the order TakeSummary reads them; a whole entry's
// query adds kEntryColumns after them, read by TakeEntry. In a file older than version 5 every
// entry was made by a send test.
std::string SummaryColumns(int64_t version) {
  return std::string(
             "id, started_ms, run_seconds, address, method, mode_name, api, http_status,"
             " reply_bytes, outcome, reason") +
         (version >= 5 ? ", source" : ", 'send'");
}
constexpr int kSummaryColumnCount = 12;
constexpr const char* kEntryColumns =
    ", lookup_seconds, connect_seconds, first_byte_seconds, total_seconds, mode_index";

// The summary columns of the current row into `s` (a HistorySummary or a HistoryEntry).
template <typename Summary>
void TakeSummary(Statement& row, Summary& s) {
  s.id = row.Int(0);
  s.startedMs = row.Int(1);
  s.runSeconds = row.Real(2);
  s.address = row.Bytes(3);
  s.method = row.Bytes(4);
  s.modeName = row.Bytes(5);
  s.api = row.Bytes(6);
  s.httpStatus = static_cast<long>(row.Int(7));
  s.replyBytes = static_cast<uint64_t>(row.Int(8));
  s.outcome = static_cast<HistoryOutcome>(row.Int(9));
  s.reason = row.Bytes(10);
  s.source = row.Bytes(11);
}

// The rest of a whole entry's columns, after the summary's.
void TakeEntry(Statement& row, HistoryEntry& e) {
  TakeSummary(row, e);
  constexpr int at = kSummaryColumnCount;
  e.lookupSeconds = row.Real(at);
  e.connectSeconds = row.Real(at + 1);
  e.firstByteSeconds = row.Real(at + 2);
  e.totalSeconds = row.Real(at + 3);
  e.modeIndex = static_cast<int>(row.Int(at + 4));
}

constexpr const char* kFilter =
    " WHERE gbk_has(address, ?1) OR gbk_has(method, ?1) OR gbk_has(mode_name, ?1)"
    " OR gbk_has(api, ?1) OR gbk_has(reason, ?1) OR gbk_has(CAST(http_status AS TEXT), ?1)"
    " OR EXISTS (SELECT 1 FROM form_row r WHERE r.entry_id = entry.id"
    "   AND (gbk_has(r.name, ?1) OR gbk_has(r.value, ?1)))";

// Run `n` of entry `id`, unpacked once and kept in `runs` for the other panes that show it; null
// (and `rc` set when SQLite failed) when it cannot be had.
const std::string* RunBytes(Conn& c, int64_t id, int64_t n, std::map<int64_t, std::string>& runs,
                            int& rc) {
  if (auto it = runs.find(n); it != runs.end()) return &it->second;
  // Files before version 4 hold zstd runs only.
  Statement s(c, c.version >= 4
                     ? "SELECT kept_bytes, data, codec FROM run WHERE entry_id = ? AND n = ?"
                     : "SELECT kept_bytes, data, 1 FROM run WHERE entry_id = ? AND n = ?");
  s.Bind(1, id);
  s.Bind(2, n);
  const int step = s.Step();
  if (step != SQLITE_ROW) {
    if (step != SQLITE_DONE) rc = step;
    return nullptr;
  }
  const int64_t kept = s.Int(0);
  const std::string packed = s.Bytes(1);
  const int64_t codec = s.Int(2);
  if (s.rc() != SQLITE_OK) {
    rc = s.rc();
    return nullptr;
  }
  std::string bytes;
  if (kept < 0 || static_cast<uint64_t>(kept) > kMaxPaneLimit * 4 ||
      (codec != static_cast<int>(Codec::Zstd) && codec != static_cast<int>(Codec::Stored)) ||
      !Uncompress(static_cast<Codec>(codec), packed, static_cast<size_t>(kept), bytes))
    return nullptr;
  return &(runs[n] = std::move(bytes));
}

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
    const std::string sql = "SELECT " + SummaryColumns(c.version) + " FROM entry" + where +
                            " ORDER BY id DESC LIMIT ?2 OFFSET ?3";
    Statement list(c, sql.c_str());
    if (!query.filter.empty()) list.BindBytes(1, query.filter);
    list.Bind(2, query.limit > 0 ? query.limit : int64_t{-1});
    list.Bind(3, query.offset > 0 ? query.offset : int64_t{0});
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
      HistorySummary s;
      TakeSummary(list, s);
      if (list.rc() != SQLITE_OK) return list.rc();
      page.rows.push_back(std::move(s));
    }
    if (rc != SQLITE_DONE) return rc;
    return t.Commit();
  };
  return impl_->Run(false, op);
}

HistoryStatus HistoryStore::Read(int64_t id, HistoryEntry& entry) {
  std::map<int64_t, std::string> runs;
  auto op = [&](Conn& c) {
    entry = HistoryEntry();
    runs.clear();
    if (c.empty) return static_cast<int>(kNotFound);
    WriteTransaction t(c, "BEGIN");
    if (t.rc() != SQLITE_OK) return t.rc();
    {
      const std::string sql =
          "SELECT " + SummaryColumns(c.version) + kEntryColumns + " FROM entry WHERE id = ?";
      Statement s(c, sql.c_str());
      s.Bind(1, id);
      int rc = s.Step();
      if (rc == SQLITE_DONE) return static_cast<int>(kNotFound);
      if (rc != SQLITE_ROW) return rc;
      TakeEntry(s, entry);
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
        } else if ((codec != static_cast<int>(Codec::Zlib) &&
                    codec != static_cast<int>(Codec::Zstd) &&
                    codec != static_cast<int>(Codec::Stored)) ||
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

}  // namespace drelk
