// The window's history of send tests: a dockable panel with the list (a page at a time from the
// store) and the actions on entries. The selected entry's panes are held here for the window,
// which shows them read-only in its own panes.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QDockWidget>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/field_model.h"
#include "model/history.h"
#include "model/pane_text.h"

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace drelk::gui {

// Object names of the panel's widgets, for finding them.
namespace hist {
inline constexpr std::string_view kPanel = "历史面板";
inline constexpr std::string_view kToggle = "按钮_历史";  // in the status bar
inline constexpr std::string_view kFilter = "历史_筛选";
inline constexpr std::string_view kList = "历史_列表";
inline constexpr std::string_view kInfo = "历史_信息";
inline constexpr std::string_view kLoad = "历史_载入到表单";
inline constexpr std::string_view kResend = "历史_重新发送";
inline constexpr std::string_view kSaveAsTest = "历史_保存为测试文件";
inline constexpr std::string_view kDelete = "历史_删除";
inline constexpr std::string_view kClear = "历史_清空历史";
inline constexpr std::string_view kCompare = "历史_比较";
// The window's marker while an entry is shown in its panes, and its way back (the status bar).
inline constexpr std::string_view kShownBar = "历史_查看中";
inline constexpr std::string_view kShownText = "历史_查看中_说明";
inline constexpr std::string_view kReturn = "历史_返回";
inline constexpr std::string_view kCompareDialog = "历史比较";
inline constexpr std::string_view kCompareLeft = "历史比较_左";
inline constexpr std::string_view kCompareRight = "历史比较_右";
inline constexpr std::string_view kCompareSummary = "历史比较_统计";
}  // namespace hist

// Writes what a history entry holds of the form into `model`: the address, the method, the mode,
// the api value, fixed rows 5 and 7, the own rows and the header rows (rows the entry lacks are
// emptied). The password, the mutualkey and the automatic rows (date, md5, machine code) are
// left as they are.
void LoadEntryIntoForm(FieldModel& model, const HistoryEntry& entry);
// What LoadEntryIntoForm leaves out because the form has no room for it (own rows past 12,
// header rows past 3, as an exchange the proxy recorded may hold), in words; empty when all fits.
QString LeftOutOfForm(const HistoryEntry& entry);

// Moves the pane bytes of `entry` into `panes` as the window's panes show an entry: shared, not
// copied, each with a note when it was kept cut.
void TakeEntryPanes(HistoryEntry& entry, PaneText (&panes)[kHistoryPaneCount]);
// The same for an entry others hold too: the panes share its bytes and keep it alive.
void ShareEntryPanes(const std::shared_ptr<const HistoryEntry>& entry,
                     PaneText (&panes)[kHistoryPaneCount]);

// An entry's start time as the list shows it: "2024-05-01 10:22:33", local time.
QString HistoryTimeText(int64_t ms);

// The panel's way to the store: one connection, used by one worker thread at a time (a pool of
// one thread runs the calls in their order), never by the GUI thread.
struct HistoryReader {
  std::shared_ptr<HistoryStore> store;
  QThreadPool* pool = nullptr;
};

// The list of entries, newest first, filled a page at a time as the view scrolls. Every read
// runs on the reader's worker; the rows change when its answer comes back.
class HistoryListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kTime, kMethod, kApi, kAddress, kStatus, kSize, kDuration, kSource, kColumns };
  static constexpr int kPageRows = 100;

  explicit HistoryListModel(HistoryReader reader, QObject* parent = nullptr);

  // Lists again from the first page with `filter` (GBK); listed() tells when the rows are in.
  // The answer of an earlier call that is still on its way is dropped (the filter moved on).
  void Reload(const Text& filter);
  void Reload() { Reload(filter_); }
  int64_t Total() const { return total_; }
  int64_t IdAt(int row) const;
  // Calls `stale` (on the GUI thread) when the store's newest entry or count differ from the
  // list's, to notice new entries.
  void CheckStale(std::function<void()> stale);
  // True while a listing, a page or a check is on its way.
  bool Pending() const { return pending_ > 0; }
  // The store's words for the last read's trouble (UTF-8), empty when it had none.
  const std::string& Problem() const { return problem_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 signals:
  void listed();

 private:
  struct PageRead {
    bool ok = false;
    HistoryPage page;
    std::string problem;
  };
  // Page `offset` of the list for `filter`, then `then` with it, unless a Reload came between.
  void Read(int64_t offset, int64_t limit, std::function<void(PageRead)> then);

  HistoryReader reader_;
  Text filter_;
  std::vector<HistorySummary> rows_;
  int64_t total_ = 0;
  uint64_t listing_ = 0;  // the number of the latest Reload
  int pending_ = 0;
  bool fetching_ = false;
  std::string problem_;
};

// Two decrypted replies side by side (a one-line JSON reply indented first); the lines that
// differ have a coloured background, the changed characters inside a changed line a stronger one,
// and the missing lines of one side an empty grey line, so the two sides stay aligned and scroll
// together. The line under them counts the differing lines.
class HistoryCompareDialog : public QDialog {
  Q_OBJECT
 public:
  HistoryCompareDialog(const HistoryEntry& left, const HistoryEntry& right,
                       QWidget* parent = nullptr);

  QPlainTextEdit* Left() const { return left_; }
  QPlainTextEdit* Right() const { return right_; }
  int DifferingRows() const { return differing_; }
  int ChangedRows() const { return changed_; }
  QLabel* Summary() const { return summary_; }

 private:
  QPlainTextEdit* left_;
  QPlainTextEdit* right_;
  QLabel* summary_ = nullptr;
  int differing_ = 0, changed_ = 0, leftOnly_ = 0, rightOnly_ = 0;
};

class HistoryPanel : public QDockWidget {
  Q_OBJECT
 public:
  // Reads the database at `path` on a worker of its own (a short busy time-out: the list never
  // waits long for a writer); every answer comes back by a queued call.
  explicit HistoryPanel(std::string path, QWidget* parent = nullptr);
  ~HistoryPanel() override;

  // Lists again, keeping the filter; the selection is cleared.
  void Refresh();
  HistoryListModel& List() { return *list_; }
  QTableView* Table() const { return table_; }
  // The entry whose panes are shown, id 0 when none; its pane bytes are in ShownPane.
  const HistoryEntry& Shown() const { return shown_; }
  // The text of a pane of the shown entry, with a note when it was kept cut; empty when none.
  const PaneText& ShownPane(HistoryPane pane) const { return shownPanes_[static_cast<int>(pane)]; }
  // Ends the showing of an entry; the selection stays, and a click on a row shows it again.
  void StopShowing() { ClearShown(); }
  HistoryCompareDialog* CompareShown() const { return compare_; }
  // Whether the window records send tests; the panel says so when it does not.
  void SetRecording(bool on);
  // True once the shown panel has listed the store and watches it for new entries.
  bool Watching() const;
  // True when no read or write of the store is on its way: what the panel shows is its answer.
  bool Settled() const { return !list_->Pending() && storeCalls_ == 0; }

 signals:
  void loadRequested(const drelk::HistoryEntry& entry);
  void resendRequested(const drelk::HistoryEntry& entry);
  void saveAsTestRequested(const drelk::HistoryEntry& entry);
  // An entry is shown now (Shown().id), another one, or none (id 0).
  void shownChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::vector<int64_t> SelectedIds() const;
  void OnSelectionChanged();
  void ShowEntry(int64_t id);
  void ClearShown();
  // The selected entry (one) to `then`, read on the worker unless it is the one shown; dropped
  // when the selection has changed meanwhile.
  void ReadSelected(std::function<void(const HistoryEntry&)> then);
  // `work(store)` on the worker, then `then` with its result on the GUI thread (which drops a
  // result that is stale by then); the store's problem line is kept for the info line.
  template <typename Work, typename Then>
  void OnStore(Work work, Then then);
  void OnListed();
  void OnDelete();
  void OnClear();
  void OnCompare();
  void ShowInfo();
  void PollStore();

  QThreadPool pool_;  // one thread: the store's calls one after the other
  HistoryReader reader_;
  std::unique_ptr<HistoryListModel> list_;
  int storeCalls_ = 0;                      // reads and writes of entries on their way
  uint64_t entryAsk_ = 0;                   // the number of the latest entry read for showing
  std::string problem_;                     // the last call's trouble, UTF-8
  HistoryEntry shown_;                      // its panes moved into shownPanes_
  PaneText shownPanes_[kHistoryPaneCount];  // what the window's panes show of it
  QLineEdit* filter_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* info_ = nullptr;
  QPushButton* load_ = nullptr;
  QPushButton* resend_ = nullptr;
  QAction* saveAsTest_ = nullptr;  // in the entry's menu
  QPushButton* delete_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* compareButton_ = nullptr;
  QTimer* poll_ = nullptr;
  QTimer* filterDelay_ = nullptr;
  QPointer<HistoryCompareDialog> compare_;
  bool recording_ = true;
};

}  // namespace drelk::gui
