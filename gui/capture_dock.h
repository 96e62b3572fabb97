// The window's "抓包" dock: the recording proxy run inside the window's process, and a live
// list of the exchanges it forwarded. The proxy listens, forwards and decodes on threads of its
// own; the dock hears of its start, its stop and each exchange by queued calls. Picking an
// exchange shows its four panes read-only in the window, as a history entry is shown.
#pragma once

#include <QAbstractTableModel>
#include <QDockWidget>
#include <QSortFilterProxyModel>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/history.h"
#include "model/pane_text.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;

namespace drelk::gui {

// Object names of the dock's widgets, for finding them.
namespace cap {
inline constexpr std::string_view kDock = "抓包";
inline constexpr std::string_view kToggle = "按钮_抓包";  // in the status bar
inline constexpr std::string_view kHost = "抓包_监听地址";
inline constexpr std::string_view kPort = "抓包_监听端口";
inline constexpr std::string_view kUpstream = "抓包_上游";
inline constexpr std::string_view kMode = "抓包_模式";
inline constexpr std::string_view kStart = "抓包_开始";
inline constexpr std::string_view kStop = "抓包_停止";
inline constexpr std::string_view kState = "抓包_状态";
inline constexpr std::string_view kList = "抓包_列表";
inline constexpr std::string_view kFilterApi = "抓包_筛选_api";
inline constexpr std::string_view kFilterStatus = "抓包_筛选_状态";
inline constexpr std::string_view kFilterFault = "抓包_筛选_故障";
}  // namespace cap

// An exchange's history entry, its pane bytes moved into the texts the window's panes show.
struct CaptureEntry {
  HistoryEntry entry;
  PaneText panes[kHistoryPaneCount];
};

// One exchange as the list shows it, with the history entry its panes come from.
struct CaptureRow {
  uint64_t number = 0;  // 1, 2, ... in the order the exchanges ended
  int64_t startedMs = 0;
  QString method, path, api, mode, result;
  int status = 0;
  uint64_t requestBytes = 0, replyBytes = 0;
  double upstreamSeconds = 0;
  bool fault = false;  // the exchange did not end well, or its parameter did not decode
  std::shared_ptr<const CaptureEntry> entry;
};

class CaptureListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column {
    kTime,
    kMethod,
    kPath,
    kApi,
    kStatus,
    kRequestSize,
    kReplySize,
    kDuration,
    kMode,
    kResult,
    kColumns
  };
  // The oldest rows go once the list holds this many, or their panes this many bytes.
  static constexpr int kMostRows = 2000;
  static constexpr size_t kMostPaneBytes = size_t{256} << 20;

  using QAbstractTableModel::QAbstractTableModel;
  void Add(CaptureRow row);
  const CaptureRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::vector<CaptureRow> rows_;
  size_t paneBytes_ = 0;
};

// Keeps the rows whose api holds the api filter, whose status begins with the status filter,
// and that are faults, or not, as the fault choice asks.
class CaptureFilterModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  enum class Faults { Any, Only, None };
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void SetFilter(QString api, QString status, Faults faults);

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  QString api_, status_;
  Faults faults_ = Faults::Any;
};

// What the proxy needs from the window when it starts.
struct CaptureSettings {
  std::function<Text()> password;  // the form's password field (GBK)
  std::string historyPath;         // empty: nothing recorded
  HistoryLimits limits;
};

class CaptureDock : public QDockWidget {
  Q_OBJECT
 public:
  CaptureDock(std::function<CaptureSettings()> settings, QWidget* parent = nullptr);
  // Stops the proxy and waits for its threads (the exchanges in flight are finished first).
  ~CaptureDock() override;

  // Starts the proxy with the dock's fields; the answer comes by running() or a message in the
  // state line.
  void Start();
  // Ends the listener; the exchanges in flight finish, then stopped() comes.
  void Stop();
  bool Running() const { return running_; }
  // "127.0.0.1:PORT" while listening, else empty.
  const QString& Bound() const { return bound_; }

  CaptureListModel& List() { return list_; }
  QTableView* Table() const { return table_; }
  // The exchange whose panes are shown (its list number), 0 when none.
  uint64_t ShownNumber() const { return shownNumber_; }
  const HistoryEntry* Shown() const { return shown_ ? &shown_->entry : nullptr; }
  // A pane of the shown exchange; empty when none is shown.
  const PaneText& ShownPane(HistoryPane pane) const;
  void StopShowing();

 signals:
  void runningChanged(bool running);
  // An exchange is shown now, another one, or none.
  void shownChanged();

 private:
  struct Worker;
  void OnStarted(QString bound);
  void OnFailed(QString why);
  void OnStopped(QString why);
  void OnExchange(CaptureRow row);
  void OnSelectionChanged();
  void UpdateFilter();
  void SetIdle(bool idle);

  std::function<CaptureSettings()> settings_;
  std::shared_ptr<Worker> worker_;
  bool running_ = false;
  QString bound_;
  uint64_t exchanges_ = 0;
  CaptureListModel list_;
  CaptureFilterModel filtered_;
  std::shared_ptr<const CaptureEntry> shown_;
  uint64_t shownNumber_ = 0;
  QLineEdit* host_ = nullptr;
  QSpinBox* port_ = nullptr;
  QLineEdit* upstream_ = nullptr;
  QComboBox* mode_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* state_ = nullptr;
  QLineEdit* filterApi_ = nullptr;
  QLineEdit* filterStatus_ = nullptr;
  QComboBox* filterFault_ = nullptr;
  QTableView* table_ = nullptr;
};

}  // namespace drelk::gui
