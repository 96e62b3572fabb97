#include "gui/capture_dock.h"

#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "gui/gbk_qt.h"
#include "gui/history_panel.h"
#include "pipeline/cipher_mode.h"
#include "proxy/capture_entry.h"
#include "proxy/proxy_server.h"
#include "proxy/recording.h"

namespace drelk::gui {

namespace {

const char* PlaceWord(proxy::ParameterPlace p) {
  switch (p) {
    case proxy::ParameterPlace::Body:
      return "body";
    case proxy::ParameterPlace::Query:
      return "query";
    case proxy::ParameterPlace::Target:
      return "target";
    case proxy::ParameterPlace::None:
      break;
  }
  return "-";
}

// The list's row of an exchange, and its entry with the panes made (on the recorder's thread).
CaptureRow RowOf(const proxy::Capture& c, const proxy::Decoded& d, std::string_view password,
                 const proxy::EntryOptions& options) {
  CaptureRow row;
  row.startedMs = c.startedMs;
  row.method = QString::fromStdString(c.method);
  row.status = c.status;
  row.upstreamSeconds = c.upstreamSeconds;
  if (c.tunnel) {
    row.path = QString::fromStdString(c.origin);
    row.requestBytes = c.bytesUp;
    row.replyBytes = c.bytesDown;
    row.mode = U("tunnel");
  } else {
    const std::string& target = c.path.empty() ? c.target : c.path;
    const std::string path = target.substr(0, target.find_first_of("?&"));
    row.path = QString::fromStdString(path.empty() ? "/" : path);
    row.api = FromGbk(d.api);
    row.requestBytes = c.requestBytes;
    row.replyBytes = c.replyBytes;
    if (d.place != proxy::ParameterPlace::None)
      row.mode = QString::fromUtf8(std::string(d.automatic ? "auto:" : "") +
                                   CipherModeName(d.mode) + "@" + PlaceWord(d.place));
    else
      row.mode = U("-");
  }
  if (c.end != proxy::Capture::End::Complete) {
    row.fault = true;
    row.result = QString::fromUtf8(std::string(proxy::EndName(c.end)) + ": " + c.reason);
  } else if (!c.tunnel && !d.Ok()) {
    row.fault = true;
    row.result = U("fault: ") + QString::fromStdString(d.fault);
  } else {
    row.result = U("ok");
  }
  auto entry = std::make_shared<CaptureEntry>();
  proxy::Decoded copy = d;
  entry->entry = proxy::EntryFromCapture(c, std::move(copy), password, options);
  entry->entry.MakePanes();
  TakeEntryPanes(entry->entry, entry->panes);
  row.entry = std::move(entry);
  return row;
}

}  // namespace

// The proxy's own thread: it listens, serves until stopped and finishes what is in flight; the
// recorder decodes and records on a thread of its own. The dock hears of each step by a queued
// call; the dock's destructor waits for this thread, so the calls always find it.
struct CaptureDock::Worker {
  std::mutex lock;
  proxy::ProxyServer* server = nullptr;  // while it exists
  bool stopAsked = false;
  std::thread thread;

  void AskStop() {
    std::lock_guard<std::mutex> hold(lock);
    stopAsked = true;
    if (server) server->Stop();
  }
};

namespace {
size_t PaneBytes(const CaptureRow& row) {
  size_t n = 0;
  if (row.entry)
    for (const PaneText& pane : row.entry->panes) n += pane.Size();
  return n;
}
}  // namespace

void CaptureListModel::Add(CaptureRow row) {
  const size_t adding = PaneBytes(row);
  size_t drop = 0, dropped = 0;
  while (drop < rows_.size() && (static_cast<int>(rows_.size() - drop) >= kMostRows ||
                                 paneBytes_ - dropped + adding > kMostPaneBytes)) {
    dropped += PaneBytes(rows_[drop]);
    ++drop;
  }
  if (drop > 0) {
    beginRemoveRows({}, 0, static_cast<int>(drop) - 1);
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(drop));
    paneBytes_ -= dropped;
    endRemoveRows();
  }
  paneBytes_ += adding;
  const int at = static_cast<int>(rows_.size());
  beginInsertRows({}, at, at);
  rows_.push_back(std::move(row));
  endInsertRows();
}

int CaptureListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CaptureListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant CaptureListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const CaptureRow& r = rows_[static_cast<size_t>(index.row())];
  if (role == Qt::ToolTipRole && index.column() == kResult) return r.result;
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kTime:
      return QDateTime::fromMSecsSinceEpoch(r.startedMs).toString(U("HH:mm:ss.zzz"));
    case kMethod:
      return r.method;
    case kPath:
      return r.path;
    case kApi:
      return r.api.isEmpty() ? U("-") : r.api;
    case kStatus:
      return r.status ? QString::number(r.status) : U("-");
    case kRequestSize:
      return QString::number(r.requestBytes);
    case kReplySize:
      return QString::number(r.replyBytes);
    case kDuration:
      return QString::number(r.upstreamSeconds * 1000, 'f', 1) + U(" ms");
    case kMode:
      return r.mode;
    case kResult:
      return r.result;
    default:
      return {};
  }
}

QVariant CaptureListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static constexpr std::string_view kNames[kColumns] = {
      "时间", "方法", "路径", "api", "状态", "请求字节", "回复字节", "耗时", "模式", "结果"};
  return section >= 0 && section < kColumns ? U(kNames[section]) : QVariant();
}

void CaptureFilterModel::SetFilter(QString api, QString status, Faults faults) {
  api_ = std::move(api);
  status_ = std::move(status);
  faults_ = faults;
  invalidateFilter();
}

bool CaptureFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  const auto* list = static_cast<const CaptureListModel*>(sourceModel());
  const CaptureRow& r = list->Row(sourceRow);
  if (!api_.isEmpty() && !r.api.contains(api_, Qt::CaseInsensitive)) return false;
  if (!status_.isEmpty() && !QString::number(r.status).startsWith(status_)) return false;
  if (faults_ == Faults::Only && !r.fault) return false;
  if (faults_ == Faults::None && r.fault) return false;
  return true;
}

CaptureDock::CaptureDock(std::function<CaptureSettings()> settings, QWidget* parent)
    : QDockWidget(U("抓包"), parent), settings_(std::move(settings)) {
  setObjectName(U(cap::kDock));
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);

  auto* fields = new QFormLayout;
  auto* listen = new QHBoxLayout;
  host_ = new QLineEdit(U("127.0.0.1"));
  host_->setObjectName(U(cap::kHost));
  host_->setAccessibleName(U("监听地址"));
  host_->setToolTip(U("只监听本机回环地址（127.0.0.1、::1、localhost）"));
  port_ = new QSpinBox;
  port_->setObjectName(U(cap::kPort));
  port_->setAccessibleName(U("监听端口"));
  port_->setRange(0, 65535);
  port_->setValue(0);
  port_->setSpecialValueText(U("0（任一空闲端口）"));
  listen->addWidget(host_, 1);
  listen->addWidget(port_);
  fields->addRow(U("监听"), listen);
  upstream_ = new QLineEdit;
  upstream_->setObjectName(U(cap::kUpstream));
  upstream_->setAccessibleName(U("上游"));
  upstream_->setPlaceholderText(U("http://主机:端口（留空：正向代理）"));
  fields->addRow(U("上游"), upstream_);
  mode_ = new QComboBox;
  mode_->setObjectName(U(cap::kMode));
  mode_->setAccessibleName(U("模式"));
  mode_->addItem(U("auto"));
  for (const std::string& name : CipherModeNames()) mode_->addItem(QString::fromStdString(name));
  fields->addRow(U("模式"), mode_);
  layout->addLayout(fields);

  auto* buttons = new QHBoxLayout;
  start_ = new QPushButton(U("开始"));
  start_->setObjectName(U(cap::kStart));
  stop_ = new QPushButton(U("停止"));
  stop_->setObjectName(U(cap::kStop));
  stop_->setEnabled(false);
  state_ = new QLabel(U("未启动"));
  state_->setObjectName(U(cap::kState));
  state_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  state_->setWordWrap(true);
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addWidget(state_, 1);
  layout->addLayout(buttons);
  connect(start_, &QPushButton::clicked, this, &CaptureDock::Start);
  connect(stop_, &QPushButton::clicked, this, &CaptureDock::Stop);

  auto* filters = new QHBoxLayout;
  filterApi_ = new QLineEdit;
  filterApi_->setObjectName(U(cap::kFilterApi));
  filterApi_->setAccessibleName(U("按 api 筛选"));
  filterApi_->setPlaceholderText(U("api"));
  filterStatus_ = new QLineEdit;
  filterStatus_->setObjectName(U(cap::kFilterStatus));
  filterStatus_->setAccessibleName(U("按状态筛选"));
  filterStatus_->setPlaceholderText(U("状态"));
  filterFault_ = new QComboBox;
  filterFault_->setObjectName(U(cap::kFilterFault));
  filterFault_->setAccessibleName(U("按故障筛选"));
  filterFault_->addItems({U("全部"), U("只看故障"), U("只看正常")});
  filters->addWidget(filterApi_, 1);
  filters->addWidget(filterStatus_);
  filters->addWidget(filterFault_);
  layout->addLayout(filters);
  connect(filterApi_, &QLineEdit::textChanged, this, &CaptureDock::UpdateFilter);
  connect(filterStatus_, &QLineEdit::textChanged, this, &CaptureDock::UpdateFilter);
  connect(filterFault_, &QComboBox::currentIndexChanged, this, &CaptureDock::UpdateFilter);

  filtered_.setSourceModel(&list_);
  table_ = new QTableView;
  table_->setObjectName(U(cap::kList));
  table_->setAccessibleName(U("抓包记录"));
  table_->setModel(&filtered_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table_, 1);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CaptureDock::OnSelectionChanged);
  setWidget(body);
}

CaptureDock::~CaptureDock() {
  // The list goes before the table: its selection changes must not reach this dock then.
  table_->selectionModel()->disconnect(this);
  if (!worker_) return;
  worker_->AskStop();
  if (worker_->thread.joinable()) worker_->thread.join();
}

void CaptureDock::SetIdle(bool idle) {
  start_->setEnabled(idle);
  for (QWidget* w : {static_cast<QWidget*>(host_), static_cast<QWidget*>(port_),
                     static_cast<QWidget*>(upstream_), static_cast<QWidget*>(mode_)})
    w->setEnabled(idle);
}

void CaptureDock::Start() {
  if (worker_) return;
  proxy::ProxyOptions options;
  options.listenHost = host_->text().trimmed().toStdString();
  options.listenPort = port_->value();
  options.upstream = upstream_->text().trimmed().toStdString();
  // The window's proxy keeps to loopback: it has no --listen-any.
  if (!proxy::IsLoopback(options.listenHost)) {
    state_->setText(U("只能监听本机回环地址（127.0.0.1、::1、localhost）：") + host_->text());
    return;
  }
  const CaptureSettings settings = settings_ ? settings_() : CaptureSettings();
  proxy::RecordingOptions recording;
  const std::string modeName = mode_->currentText().toStdString();
  if (modeName != "auto") {
    recording.mode.automatic = false;
    recording.mode.mode = CipherModeFromName(modeName).value_or(CipherMode::Plain);
  }
  recording.password = settings.password ? settings.password() : Text();
  recording.entry.maxPaneBytes = settings.limits.maxPaneBytes;
  recording.record = settings.limits.record && !settings.historyPath.empty();
  recording.historyPath = settings.historyPath;
  recording.limits = settings.limits;
  options.copyBytes = settings.limits.maxPaneBytes;

  SetIdle(false);
  state_->setText(U("正在启动…"));
  worker_ = std::make_shared<Worker>();
  Worker* worker = worker_.get();
  const proxy::EntryOptions entryOptions = recording.entry;
  worker_->thread = std::thread([this, worker, options, recording, entryOptions] {
    // The answer goes once the server and the recorder are gone: the thread then only ends.
    QString why;
    bool failed = false;
    try {
      const Text password = recording.password;
      proxy::CaptureRecorder recorder(
          recording,
          [this, password, entryOptions](const proxy::Capture& c, const proxy::Decoded& d) {
            CaptureRow row = RowOf(c, d, password, entryOptions);
            QMetaObject::invokeMethod(
                this, [this, row = std::move(row)]() mutable { OnExchange(std::move(row)); },
                Qt::QueuedConnection);
          });
      proxy::ProxyServer server(options,
                                [&recorder](proxy::Capture c) { recorder.Take(std::move(c)); });
      std::string error;
      if (!server.Listen(error)) {
        why = QString::fromStdString(error);
        failed = true;
      } else {
        const QString bound = QString::fromStdString(server.BoundAddress());
        QMetaObject::invokeMethod(
            this, [this, bound] { OnStarted(bound); }, Qt::QueuedConnection);
        bool stopAsked = false;
        {
          std::lock_guard<std::mutex> hold(worker->lock);
          worker->server = &server;
          stopAsked = worker->stopAsked;
        }
        if (!stopAsked) server.Run();
        {
          std::lock_guard<std::mutex> hold(worker->lock);
          worker->server = nullptr;
        }
        recorder.Flush();
      }
    } catch (const std::exception& e) {
      why = QString::fromUtf8(e.what());
    }
    QMetaObject::invokeMethod(
        this, [this, why, failed] { failed ? OnFailed(why) : OnStopped(why); },
        Qt::QueuedConnection);
  });
}

void CaptureDock::Stop() {
  if (!worker_) return;
  stop_->setEnabled(false);
  state_->setText(U("正在停止：等进行中的交换结束…"));
  worker_->AskStop();
}

void CaptureDock::OnStarted(QString bound) {
  bound_ = std::move(bound);
  running_ = true;
  stop_->setEnabled(true);
  const bool forward = upstream_->text().trimmed().isEmpty();
  state_->setText(U("正在监听 http://%1（%2，模式 %3）")
                      .arg(bound_,
                           forward ? U("正向代理") : U("反向代理，上游 ") + upstream_->text(),
                           mode_->currentText()));
  emit runningChanged(true);
}

void CaptureDock::OnFailed(QString why) {
  if (worker_ && worker_->thread.joinable()) worker_->thread.join();
  worker_.reset();
  SetIdle(true);
  stop_->setEnabled(false);
  state_->setText(U("无法启动：") + why);
}

void CaptureDock::OnStopped(QString why) {
  // The thread has nothing left but to end.
  if (worker_ && worker_->thread.joinable()) worker_->thread.join();
  worker_.reset();
  const bool was = running_;
  running_ = false;
  bound_.clear();
  SetIdle(true);
  stop_->setEnabled(false);
  state_->setText(why.isEmpty() ? U("已停止；交换 %1 个").arg(exchanges_) : U("已停止：") + why);
  if (was) emit runningChanged(false);
}

void CaptureDock::OnExchange(CaptureRow row) {
  row.number = ++exchanges_;
  list_.Add(std::move(row));
  if (running_) state_->setText(U("正在监听 http://%1；交换 %2 个").arg(bound_).arg(exchanges_));
}

void CaptureDock::UpdateFilter() {
  const int fault = filterFault_->currentIndex();
  filtered_.SetFilter(filterApi_->text().trimmed(), filterStatus_->text().trimmed(),
                      fault == 1   ? CaptureFilterModel::Faults::Only
                      : fault == 2 ? CaptureFilterModel::Faults::None
                                   : CaptureFilterModel::Faults::Any);
}

void CaptureDock::OnSelectionChanged() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (rows.size() != 1) {
    StopShowing();
    return;
  }
  const CaptureRow& row = list_.Row(filtered_.mapToSource(rows.front()).row());
  if (row.number == shownNumber_) return;
  shown_ = row.entry;
  shownNumber_ = row.number;
  emit shownChanged();
}

void CaptureDock::StopShowing() {
  if (shownNumber_ == 0) return;
  shownNumber_ = 0;
  // The window lets go of the texts before they go.
  emit shownChanged();
  shown_.reset();
}

const PaneText& CaptureDock::ShownPane(HistoryPane pane) const {
  static const PaneText kNone;
  return shown_ ? shown_->panes[static_cast<int>(pane)] : kNone;
}

}  // namespace drelk::gui
