// The history of send tests: one SQLite database per user, written off the GUI thread.
//
// The database is history.sqlite in the user's data folder (DefaultSecretFolder(), 0700), mode
// 0600, in WAL mode so several programs read and write it at once. Texts are stored as the GBK
// bytes the form holds; the panes are zstd-compressed (zlib in files of older versions), or kept
// as they are when zstd would not shrink them. A damaged file is set aside as
// history.sqlite.damaged-<time> and a new one started. No call ever throws or blocks longer than
// the busy time-out: a database that cannot be used gives HistoryStatus::Unavailable and the facts
// of why in Problems().
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/text.h"
#include "model/pane_text.h"

namespace drelk {

struct TesterSettings;

// The [tester] keys of data.ini that govern the history.
struct HistoryLimits {
  bool record = true;                      // history: 1 records, 0 does not
  int64_t maxRows = 1000;                  // history_max_rows
  int64_t maxBytes = int64_t{500} << 20;   // history_max_mb, here in bytes
  size_t maxPaneBytes = size_t{16} << 20;  // history_max_reply: a pane keeps this much
};

// The limits that [tester] as read (and bounded) by ReadTesterSettings sets.
HistoryLimits HistoryLimitsOf(const TesterSettings& tester);

// The four keys from section [tester] of `dataIni`; a missing, empty or unusable value (not a
// positive number) keeps its default, a large one is taken as its bound (TesterSettings).
HistoryLimits ReadHistoryLimits(const std::string& dataIni);

// DefaultSecretFolder() + "/history.sqlite"; empty when the user has no home folder.
std::string DefaultHistoryPath();

enum class HistoryOutcome { Answered = 0, Failed = 1, Cancelled = 2 };
// "answered", "failed", "cancelled".
const char* HistoryOutcomeName(HistoryOutcome outcome);

enum class HistoryPane { Send = 0, Receive = 1, Decrypted = 2, Wire = 3 };
inline constexpr int kHistoryPaneCount = 4;
// "send", "receive", "decrypted", "wire".
const char* HistoryPaneName(HistoryPane pane);

// One row of the form as it was sent: its number on its page (fixed 1-7, own 1-12, header 1-3).
struct HistoryRow {
  int row = 0;
  Text name, value;
  bool operator==(const HistoryRow&) const = default;
};

// A pane as kept: its first bytes (at most the history_max_reply of the time it was written) and
// the size it had before that cut.
struct HistoryPaneBytes {
  Bytes bytes;
  uint64_t fullBytes = 0;
  bool Cut() const { return fullBytes > bytes.size(); }
  bool operator==(const HistoryPaneBytes&) const = default;
};

// A pane still to be made into its bytes: the live pane as it was (its large stages shared,
// not copied) and where a shown password stands in it. Made, the password is masked and the
// text cut after `most` bytes.
struct HistoryPaneSource {
  PaneText text;
  std::vector<std::pair<size_t, size_t>> passwords;  // offset and length of each one shown
  size_t most = 0;
};

// The bytes of a pane: every shown password replaced by the mask, cut after `most` bytes; the
// full size is the masked text's.
HistoryPaneBytes MakeHistoryPane(const HistoryPaneSource& source);

// What one send test produced. Texts are GBK; the password is never part of it.
struct HistoryEntry {
  int64_t id = 0;         // given by the store
  int64_t startedMs = 0;  // wall clock when the send test began, ms since the epoch
  double runSeconds = 0;  // the whole send test
  double lookupSeconds = 0, connectSeconds = 0, firstByteSeconds = 0, totalSeconds = 0;  // exchange
  Text address, method;
  int modeIndex = 0;
  Text modeName;
  Text api;
  Text source = "send";  // what made it: "send" (a send test) or "proxy" (the recording proxy)
  std::vector<HistoryRow> fixedRows, ownRows, headerRows;  // rows with a name, in row order
  long httpStatus = 0;
  uint64_t replyBytes = 0;  // reply body bytes received
  HistoryOutcome outcome = HistoryOutcome::Answered;
  Text reason;  // the status line of the exchange
  std::array<HistoryPaneBytes, kHistoryPaneCount> panes{};
  // Panes not made yet: the store packs them straight from their pieces when it writes (off the
  // sending thread, in the recorder), a stage that several panes show kept once.
  std::array<std::optional<HistoryPaneSource>, kHistoryPaneCount> sources{};

  void MakePanes();

  HistoryPaneBytes& Pane(HistoryPane p) { return panes[static_cast<size_t>(p)]; }
  const HistoryPaneBytes& Pane(HistoryPane p) const { return panes[static_cast<size_t>(p)]; }
};

// One line of the list.
struct HistorySummary {
  int64_t id = 0;
  int64_t startedMs = 0;
  double runSeconds = 0;
  Text address, method, modeName, api;
  long httpStatus = 0;
  uint64_t replyBytes = 0;
  HistoryOutcome outcome = HistoryOutcome::Answered;
  Text reason;
  Text source = "send";
};

struct HistoryQuery {
  // Kept when the address, method, mode, api, status, reason or a row's name or value holds this
  // text (GBK, ASCII letters in any case); empty keeps every entry.
  Text filter;
  int64_t offset = 0;  // entries skipped, newest first
  int64_t limit = 50;  // at most this many; 0 or less: all
};

struct HistoryPage {
  std::vector<HistorySummary> rows;  // newest first
  int64_t total = 0;                 // entries that match the filter
};

enum class HistoryStatus { Ok, NotFound, Unavailable };

// Why the history could not be used, as the store found it.
enum class HistoryFault {
  NoHome,         // no user data folder
  NoFolder,       // the folder could not be made or opened (`error`)
  FolderNotOurs,  // the folder belongs to another user (`owner`)
  NotRegular,     // a symbolic link, a folder, a FIFO, a device or a socket (`type`)
  NotOurs,        // the file belongs to another user (`owner`)
  NotPrivate,     // others may read the file and it could not be made 0600 (`error`)
  CantOpen,       // the file could not be opened (`error`)
  Replaced,       // another file took its place while it was opened
  TooNew,         // written by a newer version
  BadPane,        // a pane of the entry does not unpack
  NoMemory,
  PackNoMemory,  // no memory to pack the panes
  // SQLite's failures, with its own words in `detail`:
  Busy,
  ReadOnly,
  CantOpenDb,
  Full,
  IoError,
  Damaged,
  Other,
};

// What a symbolic link, folder, FIFO, device or socket found at the history's path is.
enum class HistoryFileType { SymbolicLink, Folder, Fifo, Socket, Device, Other };

// One thing the store (or the recorder) has to tell, as facts; pipeline/report.h words it.
struct HistoryProblem {
  enum class Kind {
    Failed,             // the call could not use the history: `fault`
    FolderMadePrivate,  // the folder, which others could write in, was made 0700; the call went on
    SetAside,           // the damaged file was renamed `aside`; a new one is started
    CantSetAside,       // the damaged file could not be renamed (`error`)
    Dropped,            // the recorder could not keep up and skipped `count` entries
  };
  Kind kind = Kind::Failed;
  HistoryFault fault = HistoryFault::Other;
  std::string path;       // the history file
  std::string folder;     // its folder
  std::string aside;      // SetAside: the damaged file's new path
  int error = 0;          // errno of the call that failed
  int64_t owner = 0;      // uid of the other user
  std::string ownerName;  // that user's name, or the uid when there is none
  HistoryFileType type = HistoryFileType::Other;
  std::string detail;  // SQLite's words for its failure (English)
  size_t count = 0;
};
using HistoryProblems = std::vector<HistoryProblem>;

// One connection to one history database, for one thread at a time. The database is opened (and
// created, or migrated from an older version) on first use and kept open.
class HistoryStore {
 public:
  struct Options {
    // How long a call waits for another program's write before it gives up.
    std::chrono::milliseconds busyTimeout{3000};
  };

  explicit HistoryStore(std::string path);
  HistoryStore(std::string path, Options options);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Writes `entry` (its id ignored) as the newest entry, then removes the oldest entries past
  // `limits` (the new one is always kept) and compacts the file when that freed more than a
  // quarter of it. `id` receives the new entry's id.
  HistoryStatus Add(const HistoryEntry& entry, const HistoryLimits& limits, int64_t* id = nullptr);
  // Writes `entries` in order in one transaction (the last the newest), then keeps the bounds
  // once; `ids` receives their ids. All are written or none.
  HistoryStatus AddAll(const std::vector<const HistoryEntry*>& entries, const HistoryLimits& limits,
                       std::vector<int64_t>* ids = nullptr);
  HistoryStatus List(const HistoryQuery& query, HistoryPage& page);
  // The whole entry with its panes.
  HistoryStatus Read(int64_t id, HistoryEntry& entry);
  HistoryStatus Delete(int64_t id);
  HistoryStatus Clear();

  // What the last call had to tell, in order (worded by HistoryProblemText), empty when all went
  // well. A damaged file that was set aside is told even though the call then succeeded on the
  // new file.
  const HistoryProblems& Problems() const;
  const std::string& path() const;

  // The schema version this program writes.
  static int CurrentSchemaVersion();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes entries on a thread of its own so that recording never holds up a send test. Problems
// go to `onProblem` on that thread, once until a write succeeds again.
class HistoryRecorder {
 public:
  using ProblemSink = std::function<void(const HistoryProblems& problems)>;

  HistoryRecorder(std::string path, HistoryLimits limits, ProblemSink onProblem,
                  HistoryStore::Options options = {});
  ~HistoryRecorder();  // writes what is queued, then stops
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  // Queues `entry` and returns at once. While the queue already holds more than
  // kMaxQueuedBytes of panes the entry is dropped, and that is a problem said once.
  void Record(HistoryEntry entry);
  void SetLimits(const HistoryLimits& limits);
  // Waits until everything queued so far has been written or given up.
  void Flush();

  static constexpr size_t kMaxQueuedBytes = size_t{256} << 20;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelk
