#include "gui/transcript_pane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QThreadPool>
#include <QTimer>
#include <optional>

#include "codec/json_indent.h"
#include "gui/async_task.h"
#include "gui/gbk_qt.h"
#include "gui/message_box.h"
#include "gui/palette_colours.h"
#include "gui/pane_save.h"
#include "model/control_names.h"
#include "pipeline/report.h"
#include "pipeline/wire_pane.h"

namespace drelk::gui {

TranscriptPane::TranscriptPane(Source source, QWidget* parent) : PaneView(parent) {
  MakeActions();
  TranscriptPane::SetSource(std::move(source));
}

TranscriptPane::TranscriptPane(std::function<const drelk::Text&()> full, QWidget* parent)
    : PaneView(parent), full_(std::move(full)) {
  MakeActions();
}

QAction* TranscriptPane::AddPaneAction(const char* text, const QKeySequence& keys,
                                       std::function<void(bool)> run, bool checkable) {
  auto* action = new QAction(QString::fromUtf8(text), this);
  action->setShortcut(keys);
  action->setShortcutContext(Qt::WidgetShortcut);
  action->setCheckable(checkable);
  connect(action, &QAction::triggered, this, std::move(run));
  return action;
}

// Copy, select all and find are keys the view and the window already answer: their actions only
// show the keys in the menu. The others work as shortcuts while the pane has the focus.
void TranscriptPane::MakeActions() {
  actions_.copy = AddPaneAction("复制", QKeySequence::Copy, [this](bool) { CopySelection(); });
  actions_.selectAll =
      AddPaneAction("全选", QKeySequence::SelectAll, [this](bool) { SelectAll(); });
  actions_.find =
      AddPaneAction("查找…", QKeySequence::Find, [this](bool) { emit findRequested(); });
  actions_.copyAll =
      AddPaneAction("复制全部", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
                    [this](bool) { QApplication::clipboard()->setText(FullText()); });
  actions_.save = AddPaneAction("保存到文件…", QKeySequence(Qt::CTRL | Qt::Key_S),
                                [this](bool) { SaveToFile(); });
  actions_.wrap = AddPaneAction(
      "自动换行", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W),
      [this](bool on) {
        SetWrap(on);
        emit wrapChosen(on);
      },
      true);
  actions_.json = AddPaneAction(
      "JSON 格式化", QKeySequence(Qt::CTRL | Qt::Key_J),
      [this](bool on) {
        SetJsonView(on);
        emit jsonViewChosen(on);
      },
      true);
  actions_.json->setToolTip(QString::fromUtf8("只改变显示：复制全部、保存和历史仍为原始内容"));
  actions_.hex = AddPaneAction(
      "十六进制显示", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H),
      [this](bool on) { SetHexView(on); }, true);
  addActions({actions_.copyAll, actions_.save, actions_.wrap, actions_.hex});
}

void TranscriptPane::AddExtraActions(const QList<QAction*>& actions) {
  for (QAction* action : actions) action->setShortcutContext(Qt::WidgetShortcut);
  extraActions_ += actions;
  addActions(actions);
}

void TranscriptPane::SetSaving(QString pane, std::function<QString()> folder,
                               std::function<void(const QString& path)> saved) {
  paneName_ = std::move(pane);
  saveFolder_ = std::move(folder);
  saved_ = std::move(saved);
}

void TranscriptPane::SaveToFile() {
  const QString folder = saveFolder_ ? saveFolder_() : QString();
  const QString name = ProposedFileName(paneName_.isEmpty() ? objectName() : paneName_,
                                        QDateTime::currentDateTime());
  const std::optional<QString> path = SaveWithDialog(this, FullPieces(), folder, name);
  if (path && saved_) saved_(*path);
}

const PaneText* TranscriptPane::FieldText() const {
  if (instead_) return &instead_();
  if (marked_) return &previousField_;
  return field_ ? &field_() : nullptr;
}

PaneView::Source TranscriptPane::OwnSource() const {
  return instead_ ? instead_ : field_;
}

void TranscriptPane::ShowInstead(Source other) {
  if (!other) {
    ShowFieldText();
    return;
  }
  if (marked_) DropMark();
  if (!instead_) {
    livePlace_ = CurrentPlace();
    liveChanged_ = false;
    QPalette tinted = viewport()->palette();
    tinted.setColor(QPalette::Base, HistoryTint(palette()));
    viewport()->setPalette(tinted);
  }
  instead_ = std::move(other);
  ++fieldChanges_;
  jsonShown_ = false;
  PaneView::SetSource(instead_);
  if (json_) RebuildJsonView();
}

void TranscriptPane::ShowFieldText() {
  if (!instead_) return;
  instead_ = nullptr;
  viewport()->setPalette(QPalette());
  ++fieldChanges_;
  jsonShown_ = false;
  PaneView::SetSource(field_);
  // The view goes back where it stood when nothing changed meanwhile; in the JSON view once the
  // same indented text is shown again.
  std::optional<Place> place;
  if (!liveChanged_) place = livePlace_;
  if (json_)
    RebuildJsonView(place);
  else if (place)
    RestorePlace(*place);
}

QString TranscriptPane::FullText() const {
  if (const PaneText* text = FieldText()) return FromGbkLines(text->Flatten());
  return full_ ? FromGbkLines(full_()) : QString();
}

std::vector<std::string_view> TranscriptPane::FullPieces() const {
  std::vector<std::string_view> pieces;
  if (const PaneText* text = FieldText()) {
    for (const PaneText::Piece& piece : text->Pieces()) pieces.push_back(piece.View());
  } else if (full_) {
    pieces.push_back(full_());
  }
  return pieces;
}

bool TranscriptPane::SaveFullText(const QString& path, QString* reason) const {
  // Piece by piece: the pane's bytes are written without being joined first.
  SaveOutcome saved = SaveTextToFile(FullPieces(), path, SaveCharset::Gbk);
  if (!saved.ok && reason) *reason = saved.reason;
  return saved.ok;
}

void TranscriptPane::contextMenuEvent(QContextMenuEvent* event) {
  OpenMenu(event->globalPos());
}

// The menu key and Shift+F10 open the menu at the caret's line, as a right click there would.
void TranscriptPane::keyPressEvent(QKeyEvent* event) {
  const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
  const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
  if (!menuKey && !shiftF10) {
    PaneView::keyPressEvent(event);
    return;
  }
  event->accept();
  const QRect area = viewport()->rect();
  OpenMenu(viewport()->mapToGlobal(QPoint(area.left() + 16, area.top() + 16)));
}

void TranscriptPane::OpenMenu(const QPoint& globalPos) {
  QMenu menu;
  actions_.copy->setEnabled(HasSelection());
  menu.addAction(actions_.copy);
  menu.addAction(actions_.selectAll);
  menu.addSeparator();
  menu.addAction(actions_.copyAll);
  menu.addAction(actions_.save);
  AddViewActions(menu);
  AddHexEntry(menu);
  if (!extraActions_.isEmpty()) {
    menu.addSeparator();
    menu.addActions(extraActions_);
  }
  menu.exec(globalPos);
}

// "十六进制显示": the pane's bytes as a hex dump, or back to text.
void TranscriptPane::AddHexEntry(QMenu& menu) {
  menu.addSeparator();
  actions_.hex->setChecked(HexView());
  menu.addAction(actions_.hex);
}

// The view of the field's text: find, wrap, and the JSON view where it is offered.
void TranscriptPane::AddViewActions(QMenu& menu) {
  menu.addSeparator();
  menu.addAction(actions_.find);
  actions_.wrap->setChecked(Wrap());
  menu.addAction(actions_.wrap);
  if (jsonOffered_) {
    actions_.json->setChecked(json_);
    menu.addAction(actions_.json);
  }
}

void TranscriptPane::SetSource(Source source) {
  field_ = std::move(source);
  if (instead_) {
    liveChanged_ = true;
    return;
  }
  jsonShown_ = false;
  PaneView::SetSource(field_);
  if (json_) RebuildJsonView();
}

// A change of the field shows its bytes at once; the JSON view is made again a moment later,
// outside the model's notification.
TranscriptPane::~TranscriptPane() {
  if (jsonStop_) jsonStop_->store(true, std::memory_order_relaxed);
}

void TranscriptPane::TextReplaced() {
  if (instead_) {
    liveChanged_ = true;  // shown when the field's text is shown again
    return;
  }
  if (marked_) {
    // Cleared for the new send test: the previous text stays in view until the new one comes.
    if (!field_ || field_().Empty()) return;
    DropMark();
    return;
  }
  ++fieldChanges_;
  if (jsonShown_) {
    jsonShown_ = false;
    PaneView::SetSource(field_);  // indexes the field's text anew
  } else {
    PaneView::TextReplaced();
  }
  if (json_ && !rebuildDue_) {
    rebuildDue_ = true;
    QTimer::singleShot(0, this, [this] {
      rebuildDue_ = false;
      RebuildJsonView();
    });
  }
}

void TranscriptPane::TextAppended(std::string_view piece) {
  if (marked_ && !instead_) {
    DropMark();
    return;
  }
  if (jsonShown_ || json_ || instead_) {
    TextReplaced();
    return;
  }
  ++fieldChanges_;
  PaneView::TextAppended(piece);
}

void TranscriptPane::SetJsonView(bool on) {
  json_ = on;
  if (on) {
    RebuildJsonView();
  } else if (jsonShown_) {
    jsonShown_ = false;
    PaneView::SetSource(OwnSource());
  }
}

void TranscriptPane::RebuildJsonView(std::optional<Place> place) {
  const PaneText* text = FieldText();
  if (!json_ || !text || text->Empty()) {
    if (place) RestorePlace(*place);
    return;
  }
  // The indenting runs on a worker over its own copy; an older one still running is dropped.
  if (jsonStop_) jsonStop_->store(true, std::memory_order_relaxed);
  jsonStop_ = std::make_shared<std::atomic<bool>>(false);
  const uint64_t changes = fieldChanges_;
  const uint64_t rebuild = ++jsonRebuilds_;
  RunThenCallback(
      this,
      [whole = text->Flatten(), stop = jsonStop_] {
        Heartbeat watch;  // no events: only the stop flag of a newer indenting
        watch.SetStop(stop.get());
        return IndentJson(whole, &watch);
      },
      [this, changes, rebuild, place](JsonIndentResult indented) {
        // The field or the choice changed meanwhile: a newer view is due, or none.
        if (rebuild != jsonRebuilds_ || changes != fieldChanges_ || !json_) return;
        if (!indented.ok) {
          if (jsonShown_) {
            jsonShown_ = false;
            PaneView::SetSource(OwnSource());
          }
          if (place) RestorePlace(*place);
          emit viewNote(QString::fromStdString(JsonViewRefusal(indented.fault, indented.at) +
                                               "，按原样显示"));
          return;
        }
        json_text_ = PaneText(std::move(indented.text));
        jsonShown_ = true;
        PaneView::SetSource([this]() -> const PaneText& { return json_text_; });
        if (place) RestorePlace(*place);
      });
}

std::shared_ptr<const PaneText> TranscriptPane::SearchText() const {
  const PaneText* text = Content();
  return std::make_shared<const PaneText>(text ? *text : PaneText());
}

std::vector<PaneView::HexPart> WirePaneHexParts(const PaneText& text) {
  // The wire pane is written whole, in one piece; a text in several is joined first.
  const Text joined = text.Pieces().size() > 1 ? text.Flatten() : Text();
  const std::string_view bytes =
      text.Pieces().size() > 1 ? std::string_view(joined)
                               : (text.Empty() ? std::string_view() : text.Pieces()[0].View());
  const WireBytesPlace place = WireBytesOfPane(bytes);
  std::vector<PaneView::HexPart> parts;
  if (place.sentSize) parts.push_back({place.sentAt, place.sentSize});
  if (place.receivedSize) parts.push_back({place.receivedAt, place.receivedSize});
  return parts;
}

void TranscriptPane::MarkPrevious() {
  const PaneText* shown = Content();
  if (marked_ || instead_ || !field_ || !shown || shown->Empty()) return;
  previousField_ = field_();  // large stages are shared, not copied
  previousIndented_ = jsonShown_;
  if (jsonShown_) previousShown_ = std::move(json_text_);
  marked_ = true;
  jsonShown_ = false;
  ++fieldChanges_;  // an indenting on its way is for the text before
  // The same bytes as in view: nothing is indexed again.
  MoveSource(
      [this]() -> const PaneText& { return previousIndented_ ? previousShown_ : previousField_; });
  // Dimmed, still readable: the text colour two thirds of the way from the background.
  QPalette dim = viewport()->palette();
  const QColor text = dim.color(QPalette::Text), base = dim.color(QPalette::Base);
  dim.setColor(QPalette::Text,
               QColor((text.red() * 2 + base.red()) / 3, (text.green() * 2 + base.green()) / 3,
                      (text.blue() * 2 + base.blue()) / 3));
  viewport()->setPalette(dim);
  if (!markLabel_) {
    auto* label = new QLabel(QString::fromUtf8("上一次的结果"), this);
    label->setObjectName(QString::fromUtf8("标签_上一次的结果"));
    label->setFrameShape(QFrame::StyledPanel);
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::ToolTipBase);
    label->setForegroundRole(QPalette::ToolTipText);
    label->setMargin(2);
    markLabel_ = label;
  }
  markLabel_->adjustSize();
  PlaceMarkLabel();
  markLabel_->show();
  markLabel_->raise();
  setAccessibleDescription(QString::fromUtf8("上一次的结果"));
}

// In the top right corner of the text.
void TranscriptPane::PlaceMarkLabel() {
  if (!markLabel_) return;
  markLabel_->move(viewport()->geometry().right() - markLabel_->width() - 4,
                   viewport()->geometry().top() + 4);
}

void TranscriptPane::resizeEvent(QResizeEvent* event) {
  PaneView::resizeEvent(event);
  PlaceMarkLabel();
}

void TranscriptPane::UnmarkPrevious() {
  if (marked_) DropMark();
}

void TranscriptPane::DropMark() {
  marked_ = false;
  // The previous texts may hold the last references to a large reply: freed on a worker.
  auto previous = std::make_shared<std::pair<PaneText, PaneText>>(std::move(previousField_),
                                                                  std::move(previousShown_));
  QThreadPool::globalInstance()->start(
      [previous = std::move(previous)]() mutable { previous.reset(); });
  previousField_.Clear();
  previousShown_.Clear();
  previousIndented_ = false;
  viewport()->setPalette(QPalette());
  if (markLabel_) markLabel_->hide();
  setAccessibleDescription(QString());
  if (instead_) return;
  ++fieldChanges_;
  PaneView::SetSource(field_);
  if (json_) RebuildJsonView();
}

void MarkPreviousResults(QWidget* window, bool on) {
  for (std::string_view name :
       {ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane, ctl::kWirePane}) {
    auto* pane = window->findChild<TranscriptPane*>(U(name));
    if (!pane) continue;
    if (on)
      pane->MarkPrevious();
    else
      pane->UnmarkPrevious();
  }
}

}  // namespace drelk::gui
