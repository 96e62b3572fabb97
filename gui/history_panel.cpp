#include "gui/history_panel.h"

#include <QAction>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "codec/charset.h"
#include "codec/json_indent.h"
#include "gui/async_task.h"
#include "gui/form_widgets.h"
#include "gui/gbk_qt.h"
#include "gui/message_box.h"
#include "gui/palette_colours.h"
#include "model/control_names.h"
#include "model/line_diff.h"
#include "pipeline/report.h"

namespace drelk::gui {

namespace {

// Writes rows 1..`count` of one group from `rows`; a row the entry lacks is emptied.
void LoadRows(FieldModel& model, const std::vector<HistoryRow>& rows, int count,
              std::string (*name)(int), std::string (*value)(int)) {
  for (int k = 1; k <= count; ++k) {
    auto it =
        std::find_if(rows.begin(), rows.end(), [k](const HistoryRow& r) { return r.row == k; });
    model.SetText(name(k), it == rows.end() ? Text() : it->name);
    model.SetText(value(k), it == rows.end() ? Text() : it->value);
  }
}

QFont MonoFont() {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setFamilies({QStringLiteral("Noto Sans Mono CJK SC"), mono.family()});
  mono.setStyleHint(QFont::Monospace);
  return mono;
}

QPushButton* Button(QWidget* parent, std::string_view name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(U(name));
  return b;
}

}  // namespace

QString HistoryTimeText(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void LoadEntryIntoForm(FieldModel& model, const HistoryEntry& entry) {
  model.SetText(ctl::kAddress, entry.address);
  const std::vector<Text>& methods = model.Items(ctl::kMethod);
  if (auto it = std::find(methods.begin(), methods.end(), entry.method); it != methods.end())
    model.SetIndex(ctl::kMethod, static_cast<int>(it - methods.begin()));
  if (entry.modeIndex >= 0 &&
      entry.modeIndex < static_cast<int>(model.Items(ctl::kSendMode).size()))
    model.SetIndex(ctl::kSendMode, entry.modeIndex);
  model.SetText(FixedValue(1), entry.api);
  // Row 5 (the session) and row 7 (free); the others are the api, filled above, and rows the
  // program fills itself or that hold a secret.
  for (int k : {5, 7}) {
    auto it = std::find_if(entry.fixedRows.begin(), entry.fixedRows.end(),
                           [k](const HistoryRow& r) { return r.row == k; });
    model.SetText(FixedName(k), it == entry.fixedRows.end() ? Text() : it->name);
    model.SetText(FixedValue(k), it == entry.fixedRows.end() ? Text() : it->value);
  }
  LoadRows(model, entry.ownRows, 12, OwnName, OwnValue);
  LoadRows(model, entry.headerRows, 3, HeaderName, HeaderValue);
}

QString LeftOutOfForm(const HistoryEntry& entry) {
  QStringList parts;
  auto past = [&parts](const std::vector<HistoryRow>& rows, int room, const char* what) {
    const auto n = std::count_if(rows.begin(), rows.end(),
                                 [room](const HistoryRow& r) { return r.row > room; });
    if (n > 0) parts << U(what).arg(n).arg(room + 1);
  };
  past(entry.ownRows, 12, "自定义参数 %1 行（第 %2 行起）");
  past(entry.headerRows, 3, "请求头 %1 行（第 %2 行起）");
  return parts.isEmpty() ? QString() : U("表单放不下，未载入：") + parts.join(U("，"));
}

// ---- the comparison ----

namespace {

// A reply as the comparison shows it: a one-line JSON reply indented as the JSON view indents it,
// so that its members are compared line by line; anything else as it is.
Text CompareText(std::string_view reply) {
  std::string_view body = reply;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  if (body.find('\n') != std::string_view::npos) return Text(reply);
  JsonIndentResult indented = IndentJson(body);
  return indented.ok ? std::move(indented.text) : Text(reply);
}

}  // namespace

HistoryCompareDialog::HistoryCompareDialog(const HistoryEntry& left, const HistoryEntry& right,
                                           QWidget* parent)
    : QDialog(parent) {
  setObjectName(U(hist::kCompareDialog));
  setWindowTitle(U("比较解密后数据"));
  resize(1100, 650);
  const Text a = CompareText(left.Pane(HistoryPane::Decrypted).bytes);
  const Text b = CompareText(right.Pane(HistoryPane::Decrypted).bytes);
  const std::vector<std::string_view> la = SplitLines(a), lb = SplitLines(b);
  const std::vector<LineDiffRow> rows = DiffLines(a, b);

  auto makeSide = [this](std::string_view name) {
    auto* edit = new QPlainTextEdit(this);
    edit->setObjectName(U(name));
    edit->setReadOnly(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setUndoRedoEnabled(false);
    edit->setFont(MonoFont());
    return edit;
  };
  left_ = makeSide(hist::kCompareLeft);
  right_ = makeSide(hist::kCompareRight);

  // Both sides get one line per row; a side without a line for the row shows an empty one.
  QStringList leftText, rightText;
  leftText.reserve(static_cast<qsizetype>(rows.size()));
  rightText.reserve(static_cast<qsizetype>(rows.size()));
  for (const LineDiffRow& r : rows) {
    leftText << (r.left >= 0 ? FromGbk(la[static_cast<size_t>(r.left)]) : QString());
    rightText << (r.right >= 0 ? FromGbk(lb[static_cast<size_t>(r.right)]) : QString());
  }
  left_->setPlainText(leftText.join(QLatin1Char('\n')));
  right_->setPlainText(rightText.join(QLatin1Char('\n')));

  const CompareColours colours = CompareColoursOf(left_->palette());
  QList<QTextEdit::ExtraSelection> leftMarks, rightMarks;
  auto mark = [](QPlainTextEdit* edit, QList<QTextEdit::ExtraSelection>& marks, int row,
                 const QColor& colour) {
    QTextEdit::ExtraSelection sel;
    sel.cursor = QTextCursor(edit->document()->findBlockByNumber(row));
    sel.format.setBackground(colour);
    sel.format.setProperty(QTextFormat::FullWidthSelection, true);
    marks << sel;
  };
  // The changed characters of a changed line, over its line mark; the spans are bytes of GBK
  // characters, counted in the line's characters as shown.
  auto markChars = [&colours](QPlainTextEdit* edit, QList<QTextEdit::ExtraSelection>& marks,
                              int row, std::string_view line, const std::vector<ByteSpan>& spans) {
    const QTextBlock block = edit->document()->findBlockByNumber(row);
    for (const ByteSpan& span : spans) {
      QTextEdit::ExtraSelection sel;
      sel.cursor = QTextCursor(block);
      const int from = static_cast<int>(FromGbk(line.substr(0, span.begin)).size());
      const int to = static_cast<int>(FromGbk(line.substr(0, span.end)).size());
      sel.cursor.setPosition(block.position() + from);
      sel.cursor.setPosition(block.position() + to, QTextCursor::KeepAnchor);
      sel.format.setBackground(colours.changedChars);
      marks << sel;
    }
  };
  QList<QTextEdit::ExtraSelection> leftChars, rightChars;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i);
    switch (rows[i].kind) {
      case LineDiffRow::Kind::Same:
        continue;
      case LineDiffRow::Kind::Changed: {
        mark(left_, leftMarks, row, colours.changed);
        mark(right_, rightMarks, row, colours.changed);
        const std::string_view l = la[static_cast<size_t>(rows[i].left)];
        const std::string_view r = lb[static_cast<size_t>(rows[i].right)];
        const InLineDiff inLine = DiffInLine(l, r);
        markChars(left_, leftChars, row, l, inLine.left);
        markChars(right_, rightChars, row, r, inLine.right);
        ++changed_;
        break;
      }
      case LineDiffRow::Kind::LeftOnly:
        mark(left_, leftMarks, row, colours.removed);
        mark(right_, rightMarks, row, colours.missing);
        ++leftOnly_;
        break;
      case LineDiffRow::Kind::RightOnly:
        mark(left_, leftMarks, row, colours.missing);
        mark(right_, rightMarks, row, colours.added);
        ++rightOnly_;
        break;
    }
    ++differing_;
  }
  // The characters' marks after the lines' marks, so that they are drawn over them.
  left_->setExtraSelections(leftMarks + leftChars);
  right_->setExtraSelections(rightMarks + rightChars);

  // The two sides scroll together, down and sideways.
  for (auto bar :
       {&QAbstractScrollArea::verticalScrollBar, &QAbstractScrollArea::horizontalScrollBar}) {
    QScrollBar* l = (left_->*bar)();
    QScrollBar* r = (right_->*bar)();
    // The shorter side's range grows to the longer one's, so that both can reach either end.
    auto sameRange = [l, r] {
      const int most = std::max(l->maximum(), r->maximum());
      if (l->maximum() != most) l->setMaximum(most);
      if (r->maximum() != most) r->setMaximum(most);
    };
    connect(l, &QScrollBar::rangeChanged, this, sameRange);
    connect(r, &QScrollBar::rangeChanged, this, sameRange);
    connect(l, &QScrollBar::valueChanged, r, &QScrollBar::setValue);
    connect(r, &QScrollBar::valueChanged, l, &QScrollBar::setValue);
  }

  auto heading = [](const HistoryEntry& e) {
    return U("#%1  %2  %3  %4")
        .arg(e.id)
        .arg(HistoryTimeText(e.startedMs), FromGbk(e.api), FromGbk(e.modeName));
  };
  auto* layout = new QVBoxLayout(this);
  auto* titles = new QHBoxLayout;
  // The API and mode names come from the catalogue: cut to each side's width.
  for (const HistoryEntry* e : {&left, &right}) {
    auto* title = new OneLineLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setText(heading(*e));
    titles->addWidget(title, 1);
  }
  layout->addLayout(titles);
  auto* sides = new QHBoxLayout;
  sides->addWidget(left_, 1);
  sides->addWidget(right_, 1);
  layout->addLayout(sides, 1);
  summary_ = new QLabel(differing_ ? U("%1 行不同：%2 行改动，%3 行只在左侧，%4 行只在右侧")
                                         .arg(differing_)
                                         .arg(changed_)
                                         .arg(leftOnly_)
                                         .arg(rightOnly_)
                                   : U("内容相同"),
                        this);
  summary_->setObjectName(U(hist::kCompareSummary));
  layout->addWidget(summary_);
}

// ---- the panel ----

HistoryPanel::HistoryPanel(std::string path, QWidget* parent)
    : QDockWidget(U("历史"), parent),
      reader_{std::make_shared<HistoryStore>(std::move(path),
                                             HistoryStore::Options{std::chrono::milliseconds(250)}),
              &pool_},
      list_(std::make_unique<HistoryListModel>(reader_)) {
  pool_.setMaxThreadCount(1);
  connect(list_.get(), &HistoryListModel::listed, this, &HistoryPanel::OnListed);
  setObjectName(U(hist::kPanel));
  setAllowedAreas(Qt::RightDockWidgetArea | Qt::LeftDockWidgetArea);

  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  filter_ = new QLineEdit(body);
  filter_->setObjectName(U(hist::kFilter));
  filter_->setPlaceholderText(U("筛选：地址、方法、方式、接口、状态或参数中的文字"));
  filter_->setClearButtonEnabled(true);
  layout->addWidget(filter_);

  table_ = new QTableView(body);
  table_->setObjectName(U(hist::kList));
  table_->setModel(list_.get());
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  table_->horizontalHeader()->setStretchLastSection(false);
  table_->horizontalHeader()->setSectionResizeMode(HistoryListModel::kAddress,
                                                   QHeaderView::Stretch);
  // The start time whole, to the second: it tells entries of the same API apart.
  table_->horizontalHeader()->setSectionResizeMode(HistoryListModel::kTime,
                                                   QHeaderView::ResizeToContents);
  table_->setWordWrap(false);

  auto* buttons = new QHBoxLayout;
  load_ = Button(body, hist::kLoad, "载入到表单");
  resend_ = Button(body, hist::kResend, "重新发送");
  compareButton_ = Button(body, hist::kCompare, "比较");
  delete_ = Button(body, hist::kDelete, "删除");
  clear_ = Button(body, hist::kClear, "清空历史");
  load_->setToolTip(
      U("地址、方法、加密方式、接口和参数填回表单（不含密码与 mutualkey；双击一行同样）"));
  compareButton_->setToolTip(U("选中两条记录，并排比较解密后数据"));
  // The entry's menu (a right click on a row).
  saveAsTest_ = new QAction(U("保存为测试文件…"), table_);
  saveAsTest_->setObjectName(U(hist::kSaveAsTest));
  saveAsTest_->setToolTip(
      U("把这条记录的请求保存为测试文件（*.drelk.toml）：不含 mutualkey，"
        "date、md5、maxoror 仍自动填写"));
  table_->addAction(saveAsTest_);
  table_->setContextMenuPolicy(Qt::ActionsContextMenu);
  for (QPushButton* b : {load_, resend_, compareButton_, delete_}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(clear_);

  // The count, a store problem (with a file name) or the entry's status line: cut to the panel.
  info_ = new OneLineLabel(body);
  info_->setTextFormat(Qt::PlainText);
  info_->setObjectName(U(hist::kInfo));
  info_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  layout->addWidget(table_, 1);
  layout->addLayout(buttons);
  layout->addWidget(info_);
  setWidget(body);

  filterDelay_ = new QTimer(this);
  filterDelay_->setSingleShot(true);
  filterDelay_->setInterval(200);
  connect(filter_, &QLineEdit::textChanged, filterDelay_, qOverload<>(&QTimer::start));
  connect(filterDelay_, &QTimer::timeout, this, &HistoryPanel::Refresh);
  // While the panel is open it notices entries written meanwhile, by this window or another
  // program.
  poll_ = new QTimer(this);
  poll_->setInterval(1000);
  connect(poll_, &QTimer::timeout, this, &HistoryPanel::PollStore);

  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &HistoryPanel::OnSelectionChanged);
  connect(load_, &QPushButton::clicked, this, [this] {
    ReadSelected([this](const HistoryEntry& entry) { emit loadRequested(entry); });
  });
  connect(resend_, &QPushButton::clicked, this, [this] {
    ReadSelected([this](const HistoryEntry& entry) { emit resendRequested(entry); });
  });
  connect(saveAsTest_, &QAction::triggered, this, [this] {
    ReadSelected([this](const HistoryEntry& entry) { emit saveAsTestRequested(entry); });
  });
  // A click on the selected row shows it again after the window went back to its own panes.
  connect(table_, &QTableView::clicked, this, &HistoryPanel::OnSelectionChanged);
  connect(table_, &QTableView::doubleClicked, load_, &QPushButton::click);
  auto* del = new QShortcut(QKeySequence::Delete, table_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(del, &QShortcut::activated, this, &HistoryPanel::OnDelete);
  connect(delete_, &QPushButton::clicked, this, &HistoryPanel::OnDelete);
  connect(clear_, &QPushButton::clicked, this, &HistoryPanel::OnClear);
  connect(compareButton_, &QPushButton::clicked, this, &HistoryPanel::OnCompare);
  OnSelectionChanged();
}

HistoryPanel::~HistoryPanel() = default;

template <typename Work, typename Then>
void HistoryPanel::OnStore(Work work, Then then) {
  ++storeCalls_;
  RunThenCallback(
      &pool_, this,
      [store = reader_.store, work = std::move(work)] {
        auto result = work(*store);
        return std::make_pair(std::move(result), HistoryProblemText(store->Problems()));
      },
      [this, then = std::move(then)](auto answer) mutable {
        --storeCalls_;
        problem_ = std::move(answer.second);
        then(std::move(answer.first));
      });
}

void HistoryPanel::showEvent(QShowEvent* event) {
  QDockWidget::showEvent(event);
  // Once the show is through: docking shows and hides the panel on the way.
  QTimer::singleShot(0, this, [this] {
    if (!isVisible() || poll_->isActive()) return;
    Refresh();
    poll_->start();
  });
}

bool HistoryPanel::Watching() const {
  return poll_->isActive();
}

void HistoryPanel::hideEvent(QHideEvent* event) {
  poll_->stop();
  QDockWidget::hideEvent(event);
}

void HistoryPanel::Refresh() {
  list_->Reload(ToGbk(filter_->text()));
}

void HistoryPanel::OnListed() {
  problem_ = list_->Problem();
  const int64_t shown = shown_.id;
  // The entry in view stays selected, and in view, while the list still has it.
  for (int r = 0; shown && r < list_->rowCount(); ++r) {
    if (list_->IdAt(r) != shown) continue;
    table_->selectionModel()->select(
        list_->index(r, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    break;
  }
  OnSelectionChanged();
  ShowInfo();
}

void HistoryPanel::PollStore() {
  // One check at a time: a store slow to answer is not asked again meanwhile.
  if (!list_->Pending()) list_->CheckStale([this] { Refresh(); });
}

void HistoryPanel::SetRecording(bool on) {
  recording_ = on;
  ShowInfo();
}

void HistoryPanel::ShowInfo() {
  QString text;
  if (!problem_.empty())
    text = QString::fromStdString(problem_);
  else if (shown_.id)
    text = U("#%1  %2  %3  %4")
               .arg(shown_.id)
               .arg(HistoryTimeText(shown_.startedMs), FromGbk(shown_.modeName),
                    FromGbk(shown_.reason));
  else if (filter_->text().isEmpty())
    text = U("共 %1 条").arg(list_->Total());
  else
    text = U("符合筛选的 %1 条").arg(list_->Total());
  if (!recording_) text += U("（不记录新的发送测试：data.ini [tester] history=0）");
  info_->setText(text);
}

std::vector<int64_t> HistoryPanel::SelectedIds() const {
  std::vector<int64_t> ids;
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  for (const QModelIndex& i : rows) ids.push_back(list_->IdAt(i.row()));
  std::erase(ids, 0);
  return ids;
}

void HistoryPanel::OnSelectionChanged() {
  const std::vector<int64_t> ids = SelectedIds();
  load_->setEnabled(ids.size() == 1);
  resend_->setEnabled(ids.size() == 1);
  saveAsTest_->setEnabled(ids.size() == 1);
  delete_->setEnabled(!ids.empty());
  compareButton_->setEnabled(ids.size() == 2);
  clear_->setEnabled(list_->Total() > 0 || !filter_->text().isEmpty());
  if (ids.size() == 1)
    ShowEntry(ids.front());
  else if (ids.empty())
    ClearShown();
}

namespace {
// A pane kept cut says so at its end.
void NoteCut(PaneText& pane, size_t kept, size_t full) {
  if (full > kept)
    pane.Append(Gbk("\r\n…【记录时只保留了前 " + std::to_string(kept) + " 字节，原有 " +
                    std::to_string(full) + " 字节】"));
}
}  // namespace

void TakeEntryPanes(HistoryEntry& entry, PaneText (&panes)[kHistoryPaneCount]) {
  // The window's panes read the bytes where they are; the entry keeps the rest.
  for (int p = 0; p < kHistoryPaneCount; ++p) {
    HistoryPaneBytes& pane = entry.Pane(static_cast<HistoryPane>(p));
    const size_t kept = pane.bytes.size();
    panes[p].Clear();
    panes[p].AppendShared(std::make_shared<const Bytes>(std::move(pane.bytes)));
    pane.bytes = Bytes();
    NoteCut(panes[p], kept, pane.fullBytes);
  }
}

void ShareEntryPanes(const std::shared_ptr<const HistoryEntry>& entry,
                     PaneText (&panes)[kHistoryPaneCount]) {
  for (int p = 0; p < kHistoryPaneCount; ++p) {
    const HistoryPaneBytes& pane = entry->Pane(static_cast<HistoryPane>(p));
    panes[p].Clear();
    // Owned by the entry: no copy of the bytes.
    panes[p].AppendShared(std::shared_ptr<const Bytes>(entry, &pane.bytes));
    NoteCut(panes[p], pane.bytes.size(), pane.fullBytes);
  }
}

void HistoryPanel::ShowEntry(int64_t id) {
  if (shown_.id == id) return;
  const uint64_t ask = ++entryAsk_;
  OnStore(
      [id](HistoryStore& store) {
        std::optional<HistoryEntry> entry(std::in_place);
        if (store.Read(id, *entry) != HistoryStatus::Ok) entry.reset();
        return entry;
      },
      [this, id, ask](std::optional<HistoryEntry> entry) {
        // A later pick, or none, decides what is shown.
        if (ask != entryAsk_ || SelectedIds() != std::vector<int64_t>{id}) return;
        if (!entry) {
          ClearShown();
          ShowInfo();
          return;
        }
        shown_ = std::move(*entry);
        TakeEntryPanes(shown_, shownPanes_);
        ShowInfo();
        emit shownChanged();
      });
}

void HistoryPanel::ClearShown() {
  ++entryAsk_;  // an entry still being read for showing is not shown
  if (shown_.id == 0) return;
  shown_ = HistoryEntry();
  // The window lets go of the texts before they go.
  emit shownChanged();
  for (PaneText& pane : shownPanes_) pane.Clear();
  ShowInfo();
}

void HistoryPanel::ReadSelected(std::function<void(const HistoryEntry&)> then) {
  const std::vector<int64_t> ids = SelectedIds();
  if (ids.size() != 1) return;
  if (shown_.id == ids.front()) {
    // A copy: what `then` does may end the showing, and with it shown_.
    then(HistoryEntry(shown_));
    return;
  }
  const int64_t id = ids.front();
  OnStore(
      [id](HistoryStore& store) {
        std::optional<HistoryEntry> entry(std::in_place);
        if (store.Read(id, *entry) != HistoryStatus::Ok) entry.reset();
        return entry;
      },
      [this, id, then = std::move(then)](std::optional<HistoryEntry> entry) {
        if (!entry) {
          ShowInfo();
          return;
        }
        if (SelectedIds() == std::vector<int64_t>{id}) then(*entry);
      });
}

void HistoryPanel::OnDelete() {
  const std::vector<int64_t> ids = SelectedIds();
  if (ids.empty()) return;
  const QString question = ids.size() == 1 ? U("删除这条历史记录（#%1）？").arg(ids.front())
                                           : U("删除选中的 %1 条历史记录？").arg(ids.size());
  if (!AskToConfirm(this, question)) return;
  ClearShown();
  OnStore(
      [ids](HistoryStore& store) {
        for (int64_t id : ids) store.Delete(id);
        return true;
      },
      [this](bool) { Refresh(); });
}

void HistoryPanel::OnClear() {
  if (!AskToConfirm(this, U("清空全部历史记录？此操作无法撤销。"))) return;
  ClearShown();
  OnStore([](HistoryStore& store) { return store.Clear() == HistoryStatus::Ok; },
          [this](bool) { Refresh(); });
}

void HistoryPanel::OnCompare() {
  const std::vector<int64_t> ids = SelectedIds();
  if (ids.size() != 2) return;
  OnStore(
      [ids](HistoryStore& store) {
        std::optional<std::pair<HistoryEntry, HistoryEntry>> both(std::in_place);
        if (store.Read(ids[0], both->first) != HistoryStatus::Ok ||
            store.Read(ids[1], both->second) != HistoryStatus::Ok)
          both.reset();
        return both;
      },
      [this, ids](std::optional<std::pair<HistoryEntry, HistoryEntry>> both) {
        if (!both) {
          ShowInfo();
          return;
        }
        if (SelectedIds() != ids) return;
        // The older entry on the left.
        auto& [a, b] = *both;
        if (a.id > b.id) std::swap(a, b);
        if (compare_) compare_->close();
        compare_ = new HistoryCompareDialog(a, b, this);
        compare_->setAttribute(Qt::WA_DeleteOnClose);
        compare_->show();
      });
}

}  // namespace drelk::gui
