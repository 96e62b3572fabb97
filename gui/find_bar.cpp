#include "gui/find_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "gui/async_task.h"
#include "gui/gbk_qt.h"
#include "gui/palette_colours.h"
#include "model/control_names.h"

namespace drelk::gui {

FindBar::FindBar(QWidget* parent) : QFrame(parent) {
  setObjectName(U(ctl::kFindBar));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 3, 3, 3);
  layout->setSpacing(4);
  layout->addWidget(new QLabel(U("查找:")));
  text_ = new QLineEdit;
  text_->setObjectName(U(ctl::kFindText));
  text_->setPlaceholderText(U("在当前窗格中查找"));
  text_->setClearButtonEnabled(true);
  layout->addWidget(text_, 1);
  case_ = new QCheckBox(U("区分大小写"));
  case_->setObjectName(U(ctl::kFindCase));
  layout->addWidget(case_);
  auto button = [&](std::string_view name, const char* text, const char* tip) {
    auto* b = new QToolButton;
    b->setObjectName(U(name));
    b->setText(U(text));
    b->setToolTip(U(tip));
    b->setAutoRaise(true);
    layout->addWidget(b);
    return b;
  };
  connect(button(ctl::kFindPrevious, "↑", "上一个（Shift+Enter）"), &QToolButton::clicked, this,
          &FindBar::FindPrevious);
  connect(button(ctl::kFindNext, "↓", "下一个（Enter）"), &QToolButton::clicked, this,
          &FindBar::FindNext);
  count_label_ = new QLabel;
  count_label_->setObjectName(U(ctl::kFindCount));
  count_label_->setMinimumWidth(fontMetrics().horizontalAdvance(U("第 0000000 / 0000000 处")));
  layout->addWidget(count_label_);
  connect(button("", "✕", "关闭（Esc）"), &QToolButton::clicked, this, &QWidget::hide);

  // A change counts anew a moment later, so typing stays quick; a count running meanwhile stops.
  pending_ = new QTimer(this);
  pending_->setSingleShot(true);
  pending_->setInterval(200);
  connect(pending_, &QTimer::timeout, this, &FindBar::Refresh);
  auto changed = [this] {
    ++request_;
    Renew(countStop_);
    valid_ = false;
    pending_->start();
  };
  connect(text_, &QLineEdit::textChanged, this, changed);
  connect(case_, &QCheckBox::toggled, this, changed);
  text_->installEventFilter(this);
  hide();
}

FindBar::~FindBar() {
  Renew(countStop_);
  Renew(stepStop_);
}

std::shared_ptr<std::atomic<bool>> FindBar::Renew(std::shared_ptr<std::atomic<bool>>& stop) {
  if (stop) stop->store(true, std::memory_order_relaxed);
  stop = std::make_shared<std::atomic<bool>>(false);
  return stop;
}

void FindBar::SetTarget(FindTarget* target, QWidget* guard) {
  if (target == target_ && guard == guard_) return;
  target_ = target;
  guard_ = guard;
  ++request_;
  Renew(countStop_);
  ++step_;
  Renew(stepStop_);
  stepping_ = false;
  valid_ = false;
  current_ = -1;
  if (isVisible() && !text_->text().isEmpty()) pending_->start();
  UpdateCount();
}

void FindBar::Open() {
  show();
  raise();
  text_->setFocus(Qt::ShortcutFocusReason);
  text_->selectAll();
  if (!text_->text().isEmpty() && !valid_) Refresh();
}

// Esc closes the bar while its field has the focus (and does not reach the window's cancel);
// Enter goes to the next match, Shift+Enter to the previous one.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == text_ &&
      (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (key->key() == Qt::Key_Escape || enter) {
      if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return false;
      }
      if (key->key() == Qt::Key_Escape)
        hide();
      else if (key->modifiers() & Qt::ShiftModifier)
        FindPrevious();
      else
        FindNext();
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

TextSearch FindBar::Search() const {
  return TextSearch(ToGbk(text_->text()), !case_->isChecked());
}

bool FindBar::TargetUnchanged(uint64_t generation) const {
  return guard_ && target_ && target_->Generation() == generation;
}

namespace {

TextSearch::Pieces PiecesOf(const PaneText& text) {
  TextSearch::Pieces pieces;
  pieces.reserve(text.Pieces().size());
  for (const PaneText::Piece& piece : text.Pieces()) pieces.push_back(piece.View());
  return pieces;
}

struct Counted {
  TextSearch::Matches found;
  bool stopped = false;
};

}  // namespace

void FindBar::Refresh() {
  pending_->stop();
  const uint64_t request = ++request_;
  std::shared_ptr<std::atomic<bool>> stop = Renew(countStop_);
  ++step_;
  Renew(stepStop_);
  stepping_ = false;
  starts_.clear();
  count_ = 0;
  current_ = -1;
  valid_ = false;
  if (!guard_ || !target_ || text_->text().isEmpty()) {
    searching_ = false;
    UpdateCount();
    return;
  }
  const uint64_t generation = target_->Generation();
  std::shared_ptr<const PaneText> text = target_->SearchText();
  const TextSearch search = Search();
  const QString searched = text_->text();
  const bool searchedCase = case_->isChecked();
  searching_ = true;
  UpdateCount();
  RunThenCallback(
      this,
      [text, search, stop] {
        Counted counted;
        counted.found = search.FindAll(
            PiecesOf(*text), kKeptMatches, nullptr,
            [stop] { return !stop->load(std::memory_order_relaxed); }, &counted.stopped);
        return counted;
      },
      [this, request, generation, searched, searchedCase](Counted counted) {
        // A newer count runs or is due: this answer is late.
        if (request != request_) return;
        searching_ = false;
        if (counted.stopped || !TargetUnchanged(generation)) {
          // The bytes changed under the count: counted again.
          UpdateCount();
          pending_->start();
          return;
        }
        valid_ = true;
        counted_ = searched;
        countedCase_ = searchedCase;
        generation_ = generation;
        count_ = counted.found.count;
        starts_ = std::move(counted.found.starts);
        if (count_ == 0) {
          UpdateCount();
          return;
        }
        // The first match at or after where the user is, else the first of all.
        auto at = std::lower_bound(starts_.begin(), starts_.end(), target_->Cursor());
        if (at == starts_.end()) at = starts_.begin();
        Show(at - starts_.begin(), *at);
      });
}

void FindBar::FindNext() {
  if (!valid_ || !TargetUnchanged(generation_)) {
    Refresh();
    return;
  }
  if (count_ == 0 || stepping_) return;
  const int64_t next = current_ + 1;
  if (static_cast<uint64_t>(next) >= count_) {
    Show(0, starts_.front());
  } else if (static_cast<size_t>(next) < starts_.size()) {
    Show(next, starts_[static_cast<size_t>(next)]);
  } else {
    // Beyond the kept positions: on from the match shown.
    StepBeyond(next, currentStart_, 1, true);
  }
}

void FindBar::FindPrevious() {
  if (!valid_ || !TargetUnchanged(generation_)) {
    Refresh();
    return;
  }
  if (count_ == 0 || stepping_) return;
  const int64_t previous = current_ <= 0 ? static_cast<int64_t>(count_) - 1 : current_ - 1;
  if (static_cast<size_t>(previous) < starts_.size()) {
    Show(previous, starts_[static_cast<size_t>(previous)]);
    return;
  }
  // Beyond the kept positions: counted on from the last kept one.
  const int64_t kept = static_cast<int64_t>(starts_.size()) - 1;
  StepBeyond(previous, starts_.back(), previous - kept, false);
}

void FindBar::StepBeyond(int64_t index, uint64_t from, int64_t steps, bool wrap) {
  const uint64_t step = ++step_;
  std::shared_ptr<std::atomic<bool>> stop = Renew(stepStop_);
  const uint64_t generation = generation_;
  std::shared_ptr<const PaneText> text = target_->SearchText();
  const TextSearch search = Search();
  stepping_ = true;
  RunThenCallback(
      this,
      [text, search, stop, from, steps] {
        const TextSearch::Pieces pieces = PiecesOf(*text);
        auto goOn = [stop] { return !stop->load(std::memory_order_relaxed); };
        uint64_t start = from;
        for (int64_t k = 0; k < steps && start != TextSearch::kNone; ++k)
          start = search.Next(pieces, start + search.NeedleSize(), nullptr, goOn);
        return start;
      },
      [this, step, generation, index, wrap](uint64_t start) {
        if (step != step_) return;  // a newer step or count took over
        stepping_ = false;
        if (!valid_ || !TargetUnchanged(generation)) return;
        if (start != TextSearch::kNone)
          Show(index, start);
        else if (wrap)
          Show(0, starts_.front());
      });
}

void FindBar::Show(int64_t index, uint64_t start) {
  current_ = index;
  currentStart_ = start;
  target_->ShowFound(start, Search().NeedleSize());
  UpdateCount();
}

void FindBar::UpdateCount() {
  QString shown;
  if (searching_)
    shown = U("正在查找…");
  else if (valid_ && count_ == 0)
    shown = U("无匹配");
  else if (valid_)
    shown = U("第 %1 / %2 处").arg(current_ + 1).arg(count_);
  count_label_->setText(shown);
  text_->setStyleSheet(
      valid_ && count_ == 0
          ? QStringLiteral("background: %1;").arg(CssColour(NoMatchBackground(text_->palette())))
          : QString());
}

}  // namespace drelk::gui
