// The history panel's list: the entries a page at a time, newest first, read on the panel's
// worker and filtered by a text.
#include <QDateTime>
#include <algorithm>
#include <cstdint>

#include "gui/async_task.h"
#include "gui/gbk_qt.h"
#include "gui/history_panel.h"
#include "pipeline/report.h"

namespace drelk::gui {

namespace {

QString SizeText(uint64_t bytes) {
  if (bytes < 10 * 1024) return U("%1 B").arg(bytes);
  if (bytes < 10 * 1024 * 1024)
    return U("%1 KiB").arg(static_cast<double>(bytes) / 1024, 0, 'f', 1);
  return U("%1 MiB").arg(static_cast<double>(bytes) / (1024 * 1024), 0, 'f', 1);
}

QString StatusText(const HistorySummary& s) {
  switch (s.outcome) {
    case HistoryOutcome::Answered:
      return QString::number(s.httpStatus);
    case HistoryOutcome::Cancelled:
      return U("已取消");
    case HistoryOutcome::Failed:
      break;
  }
  return U("失败");
}

// What made the entry: a send test of the window or the CLI, or the recording proxy.
QString SourceText(const Text& source) {
  if (source == "send") return U("发送");
  if (source == "proxy") return U("抓包");
  return FromGbk(source);
}

}  // namespace

HistoryListModel::HistoryListModel(HistoryReader reader, QObject* parent)
    : QAbstractTableModel(parent), reader_(std::move(reader)) {}

void HistoryListModel::Read(int64_t offset, int64_t limit, std::function<void(PageRead)> then) {
  HistoryQuery query;
  query.filter = filter_;
  query.offset = offset;
  query.limit = limit;
  ++pending_;
  RunThenCallback(
      reader_.pool, this,
      [store = reader_.store, query] {
        PageRead read;
        read.ok = store->List(query, read.page) == HistoryStatus::Ok;
        read.problem = HistoryProblemText(store->Problems());
        return read;
      },
      [this, listing = listing_, then = std::move(then)](PageRead read) {
        --pending_;
        if (listing != listing_) return;  // a newer Reload decides what the list shows
        problem_ = read.problem;
        then(std::move(read));
      });
}

void HistoryListModel::Reload(const Text& filter) {
  filter_ = filter;
  ++listing_;
  fetching_ = false;
  Read(0, kPageRows, [this](PageRead read) {
    beginResetModel();
    rows_.clear();
    total_ = 0;
    if (read.ok) {
      rows_ = std::move(read.page.rows);
      total_ = read.page.total;
    }
    endResetModel();
    emit listed();
  });
}

void HistoryListModel::CheckStale(std::function<void()> stale) {
  Read(0, 1, [this, stale = std::move(stale)](PageRead read) {
    if (!read.ok) return;
    const int64_t newest = read.page.rows.empty() ? 0 : read.page.rows.front().id;
    const int64_t shownNewest = rows_.empty() ? 0 : rows_.front().id;
    if (read.page.total != total_ || newest != shownNewest) stale();
  });
}

int64_t HistoryListModel::IdAt(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)].id : 0;
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const HistorySummary& s = rows_[static_cast<size_t>(index.row())];
  if (role == Qt::ToolTipRole) return FromGbk(s.reason);
  if (role == Qt::TextAlignmentRole && index.column() >= kStatus && index.column() != kSource)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kTime:
      return HistoryTimeText(s.startedMs);
    case kMethod:
      return FromGbk(s.method);
    case kApi:
      return FromGbk(s.api);
    case kAddress:
      return FromGbk(s.address);
    case kStatus:
      return StatusText(s);
    case kSize:
      return SizeText(s.replyBytes);
    case kDuration:
      return U("%1 ms").arg(static_cast<qint64>(s.runSeconds * 1000 + 0.5));
    case kSource:
      return SourceText(s.source);
    default:
      return {};
  }
}

QVariant HistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kTitles[kColumns] = {"时间", "方法", "接口", "地址",
                                                "状态", "大小", "用时", "来源"};
  return section >= 0 && section < kColumns ? U(kTitles[section]) : QVariant();
}

bool HistoryListModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && !fetching_ && static_cast<int64_t>(rows_.size()) < total_;
}

void HistoryListModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || fetching_) return;
  fetching_ = true;
  Read(static_cast<int64_t>(rows_.size()), kPageRows, [this](PageRead read) {
    fetching_ = false;
    if (!read.ok || read.page.rows.empty()) return;
    // Entries added meanwhile push older ones down a page: skip what is listed already.
    const int64_t last = rows_.empty() ? INT64_MAX : rows_.back().id;
    auto from = std::find_if(read.page.rows.begin(), read.page.rows.end(),
                             [last](const HistorySummary& s) { return s.id < last; });
    if (from == read.page.rows.end()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(read.page.rows.end() - from) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(from),
                 std::make_move_iterator(read.page.rows.end()));
    total_ = read.page.total;
    endInsertRows();
  });
}

}  // namespace drelk::gui
