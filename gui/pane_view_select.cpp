// Selection by mouse and keys, copying, and the place the view stands at.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "gui/gbk_qt.h"
#include "gui/pane_accessible.h"
#include "gui/pane_view.h"

namespace drelk::gui {

// The caret may stand before the anchor after a drag upwards, so the two are put in order here:
// anchor 40 and caret 12 give the bytes from 12 up to 40. Equal ends give an empty range.
Text PaneView::SelectedBytes() const {
  return Range(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

void PaneView::SelectAll() {
  // The anchor goes to the start and the caret to the end, so a later Shift+click keeps the start
  // of the text and moves only the end.
  anchor_ = 0;
  caret_ = indexed_;
  viewport()->update();
  AnnouncePaneSelection(this);
}

void PaneView::CopySelection() const {
  // Without a selection the clipboard keeps what it held.
  if (HasSelection()) QApplication::clipboard()->setText(FromGbkLines(SelectedBytes()));
}

PaneView::Place PaneView::CurrentPlace() const {
  // With wrapping the vertical bar holds only top_ / barScale_, which can lose bytes, so the exact
  // top byte is kept beside the bars' values.
  return {anchor_, caret_, verticalScrollBar()->value(), horizontalScrollBar()->value(), top_};
}

void PaneView::RestorePlace(const Place& place) {
  // The text now held may be shorter than when the place was taken, so both ends are cut to what
  // is indexed.
  anchor_ = std::min(place.anchor, indexed_);
  caret_ = std::min(place.caret, indexed_);
  if (wrap_ && !hex_) {
    // SetTop finds the row that holds the byte at the present width, which may start earlier than
    // the row that was on top before.
    SetTop(place.topByte);
  } else {
    settingBar_ = true;
    // The bars cut these values to their ranges, so the ranges must already fit the content when a
    // place is restored.
    verticalScrollBar()->setValue(place.top);
    horizontalScrollBar()->setValue(place.left);
    settingBar_ = false;
  }
  viewport()->update();
  AnnouncePaneSelection(this);
}

void PaneView::ShowRange(uint64_t begin, uint64_t end) {
  // The end is cut first and the beginning then to the end, which keeps begin <= end <= indexed_:
  // with 60 bytes indexed, 50 to 80 becomes 50 to 60, and 70 to 80 the empty range at 60.
  end = std::min(end, indexed_);
  begin = std::min(begin, end);
  anchor_ = begin;
  caret_ = end;
  AnnouncePaneSelection(this);
  if (wrap_ && !hex_) {
    // Into view when its first row is not: two rows below the top.
    const std::optional<QPoint> at = PointOf(begin);
    // PointOf gives nothing for a byte above the top row or below the last one drawn. The height
    // test adds a row cut by the bottom edge: with rows of 18 pixels in a view of 100, the row at
    // y 90 counts as out of view.
    if (!at || at->y() + lineHeight_ > viewport()->height())
      SetTop(StepRows(RowStartOf(begin), -2));
    viewport()->update();
    return;
  }
  QScrollBar* v = verticalScrollBar();
  const uint64_t line = LineOf(begin);
  const uint64_t first = static_cast<uint64_t>(v->value());
  if (line < first || line >= first + static_cast<uint64_t>(VisibleLines()))
    v->setValue(static_cast<int>(std::min<uint64_t>(line > 2 ? line - 2 : 0, INT32_MAX)));
  // Sideways in columns: the start a third of the width in, when the range is not in view.
  const LineGeometry g = Geometry(LineStart(line));
  const uint64_t column = begin - g.begin;
  // Only the part on the first line counts, and at least one column. `begin` may lie in the line
  // end, past g.end; cutting it too keeps the unsigned difference from wrapping.
  const uint64_t width = std::max<uint64_t>(1, std::min(end, g.end) - std::min(begin, g.end));
  const uint64_t left = LeftColumn(), view = RowColumns();
  // A range wider than the view is measured as one view wide, so it counts as in view only when it
  // starts at the left column. With 90 columns in view from 0, a range at column 200 sets the bar
  // to 170.
  if (column < left || column + std::min(width, view) > left + view) {
    QScrollBar* h = horizontalScrollBar();
    h->setValue(
        static_cast<int>(std::min<uint64_t>(column > view / 3 ? column - view / 3 : 0, INT32_MAX)));
  }
  viewport()->update();
}

// The character boundary nearest to `column` (a byte is a column) among the bytes [from, to),
// `from` being a boundary.
static uint64_t NearestBoundary(const Text& bytes, uint64_t from, double column) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    const size_t unit = GbkPairWidth(bytes, offset);
    // The middle of a character decides: before it the place is in front of the character, from it
    // on behind. For a single byte followed by a pair, column 1.9 gives offset 1 and column 2.0
    // gives offset 3.
    if (column < static_cast<double>(offset) + static_cast<double>(unit) / 2) break;
    offset += unit;
  }
  return from + offset;
}

// Turns a point of the viewport into a byte offset on a character boundary. With wrapping it walks
// down from top_ by the same rows that PaintWrapped draws; without, the line comes straight from
// the scroll bar's value. Points below the text give indexed_.
uint64_t PaneView::HitTest(const QPoint& at) const {
  const double x = at.x() <= 0 ? 0 : static_cast<double>(at.x()) / charWidth_;
  if (wrap_) {
    if (at.y() < 0) return top_;
    uint64_t line = LineOf(top_);
    LineGeometry g = Geometry(LineStart(line));
    LineRows rows = RowsOf(g);
    uint64_t k = rows.RowOf(*this, g, std::min(top_, g.end) - g.begin);
    for (int row = at.y() / lineHeight_; row > 0; --row) {
      if (k + 1 < rows.count) {
        ++k;
      } else if (line + 1 < lines_) {
        ++line;
        g = Geometry(g.next);
        rows = RowsOf(g);
        k = 0;
      } else {
        return indexed_;
      }
    }
    const uint64_t begin = g.begin + rows.Start(*this, g, k);
    const uint64_t end = k + 1 == rows.count ? g.end : g.begin + rows.Start(*this, g, k + 1);
    // A point right of the row's text gives `end`, which for a row that is not the line's last is
    // also the first byte of the next row.
    return std::min(end, NearestBoundary(Range(begin, std::min(end + 1, g.end)), begin, x));
  }
  // Division rounds towards zero, so -5 / 18 would name the top row; a point above the view is
  // made row -1 explicitly.
  const int row = at.y() < 0 ? -1 : at.y() / lineHeight_;
  const int64_t line = static_cast<int64_t>(verticalScrollBar()->value()) + row;
  if (line < 0) return 0;
  if (static_cast<uint64_t>(line) >= lines_) return indexed_;
  const LineGeometry g = Geometry(LineStart(static_cast<uint64_t>(line)));
  const uint64_t column = LeftColumn() + static_cast<uint64_t>(x);
  if (column >= g.end - g.begin) return g.end;
  // From the boundary a character before the point: the nearest one to it.
  const uint64_t from = CharStart(g.begin, g.begin + (column > 0 ? column - 1 : 0));
  // `from` is at most two bytes before the column, so the bytes up to three past it hold the
  // character under the point whole. With pairs at 0, 2 and 4, column 4.2 reads from 2, is 2.2
  // within, and gives 4.
  const Text bytes = Range(from, std::min(g.end, g.begin + column + 3));
  const double within = static_cast<double>(LeftColumn()) + x - static_cast<double>(from - g.begin);
  return std::min(g.end, NearestBoundary(bytes, from, within));
}

void PaneView::mousePressEvent(QMouseEvent* event) {
  if (hex_ || event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  caret_ = HitTest(event->position().toPoint());
  // With Shift the old anchor stays and the selection stretches to the click; otherwise both ends
  // meet and it is empty.
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = caret_;
  dragging_ = true;
  viewport()->update();
  AnnouncePaneSelection(this);
}

void PaneView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  const QPoint at = event->position().toPoint();
  // Dragging past the top or the bottom scrolls a line at a time.
  if (at.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (at.y() > viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // Looked up after the scroll, so the caret lands in the rows now in view.
  caret_ = HitTest(at);
  viewport()->update();
  AnnouncePaneSelection(this);
}

void PaneView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void PaneView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (hex_) return;
  // A double click selects the line.
  const uint64_t line = LineOf(HitTest(event->position().toPoint()));
  const LineGeometry g = Geometry(LineStart(line));
  anchor_ = g.begin;
  // Stops at g.end, not g.next, so the line end is not part of the selection.
  caret_ = g.end;
  viewport()->update();
  AnnouncePaneSelection(this);
}

// The keys move the view and leave the caret alone. They go through triggerAction rather than
// setValue, so that with wrapping OnVerticalAction can turn the steps into rows.
void PaneView::keyPressEvent(QKeyEvent* event) {
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  if (event == QKeySequence::Copy) {
    CopySelection();
  } else if (event == QKeySequence::SelectAll) {
    SelectAll();
  } else if (event->key() == Qt::Key_PageDown) {
    v->triggerAction(QAbstractSlider::SliderPageStepAdd);
  } else if (event->key() == Qt::Key_PageUp) {
    v->triggerAction(QAbstractSlider::SliderPageStepSub);
  } else if (event->key() == Qt::Key_Down) {
    v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  } else if (event->key() == Qt::Key_Up) {
    v->triggerAction(QAbstractSlider::SliderSingleStepSub);
  } else if (event->key() == Qt::Key_Right) {
    h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  } else if (event->key() == Qt::Key_Left) {
    h->triggerAction(QAbstractSlider::SliderSingleStepSub);
  } else if (event->key() == Qt::Key_Home && (event->modifiers() & Qt::ControlModifier)) {
    v->triggerAction(QAbstractSlider::SliderToMinimum);
  } else if (event->key() == Qt::Key_End && (event->modifiers() & Qt::ControlModifier)) {
    v->triggerAction(QAbstractSlider::SliderToMaximum);
  } else if (event->key() == Qt::Key_Home) {
    h->triggerAction(QAbstractSlider::SliderToMinimum);
  } else if (event->key() == Qt::Key_End) {
    h->triggerAction(QAbstractSlider::SliderToMaximum);
  } else {
    event->ignore();  // Esc and the window's own keys go on to the window
    return;
  }
  viewport()->update();
}

// With wrapping a turn of the wheel moves rows, as many as the desktop says a notch is.
void PaneView::wheelEvent(QWheelEvent* event) {
  if (!wrap_ || hex_) return QAbstractScrollArea::wheelEvent(event);
  wheelRest_ += event->angleDelta().y();
  // Small turns add up until they make a notch of 120: 100 moves nothing, 50 more makes one notch
  // and leaves 30. The remainder keeps its sign.
  const int notches = wheelRest_ / 120;
  wheelRest_ -= notches * 120;
  if (notches != 0)
    SetTop(StepRows(top_, -static_cast<int64_t>(notches) * QApplication::wheelScrollLines()));
  event->accept();
}

// With wrapping the scroll bar's steps are rows, not bytes: its actions are answered here, before
// it moves.
void PaneView::OnVerticalAction(int action) {
  if (!wrap_ || hex_) return;
  QScrollBar* v = verticalScrollBar();
  // One row less than the view holds, so a row of the old page stays visible as a point to read on
  // from.
  const int64_t page = std::max(1, VisibleLines() - 1);
  std::optional<uint64_t> to;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      to = StepRows(top_, 1);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      to = StepRows(top_, -1);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      to = StepRows(top_, page);
      break;
    case QAbstractSlider::SliderPageStepSub:
      to = StepRows(top_, -page);
      break;
    case QAbstractSlider::SliderToMinimum:
      to = 0;
      break;
    case QAbstractSlider::SliderToMaximum:
      to = LastTop();
      break;
    // Other actions, such as a drag of the slider, are left to scrollContentsBy.
    default:
      return;
  }
  top_ = std::min(*to, LastTop());
  const int position = static_cast<int>(top_ / barScale_);
  // The value follows the slider once this returns: that move keeps the row found here.
  pendingTop_.reset();
  // Set only when the bar will really move, or a later drag would take this stale row. Without it
  // the row could be lost to rounding: top byte 100 at scale 3 is bar value 33, which reads back
  // as byte 99, in the row before.
  if (position != v->value()) pendingTop_ = top_;
  v->setSliderPosition(position);
  viewport()->update();
}

}  // namespace drelk::gui
