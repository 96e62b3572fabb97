// Selection by mouse and keys, copying, and the place the view stands at.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>

#include "gui/gbk_qt.h"
#include "gui/pane_accessible.h"
#include "gui/pane_view.h"

namespace drelk::gui {

Text PaneView::SelectedBytes() const {
  return Range(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

void PaneView::SelectAll() {
  anchor_ = 0;
  caret_ = indexed_;
  viewport()->update();
  AnnouncePaneSelection(this);
}

void PaneView::CopySelection() const {
  if (HasSelection()) QApplication::clipboard()->setText(FromGbkLines(SelectedBytes()));
}

PaneView::Place PaneView::CurrentPlace() const {
  return {anchor_, caret_, verticalScrollBar()->value(), horizontalScrollBar()->value()};
}

void PaneView::RestorePlace(const Place& place) {
  anchor_ = std::min(place.anchor, indexed_);
  caret_ = std::min(place.caret, indexed_);
  verticalScrollBar()->setValue(place.top);
  horizontalScrollBar()->setValue(place.left);
  viewport()->update();
  AnnouncePaneSelection(this);
}

void PaneView::ShowRange(uint64_t begin, uint64_t end) {
  end = std::min(end, indexed_);
  begin = std::min(begin, end);
  anchor_ = begin;
  caret_ = end;
  AnnouncePaneSelection(this);
  QScrollBar* v = verticalScrollBar();
  const uint64_t line = LineOf(begin);
  const uint64_t first = static_cast<uint64_t>(v->value());
  // Wrapped rows may take more room than a row a line: then only the upper half counts as seen.
  const uint64_t seen =
      static_cast<uint64_t>(wrap_ ? std::max(1, VisibleLines() / 2) : VisibleLines());
  if (line < first || line >= first + seen)
    v->setValue(static_cast<int>(std::min<uint64_t>(line > 2 ? line - 2 : 0, INT32_MAX)));
  if (!wrap_) {
    const LineGeometry g = Geometry(LineStart(line));
    const uint64_t column = std::min<uint64_t>(begin - g.begin, g.shown);
    const uint64_t width = std::max<uint64_t>(1, std::min<uint64_t>(end, g.begin + g.shown) -
                                                     std::min<uint64_t>(begin, g.begin + g.shown));
    QScrollBar* h = horizontalScrollBar();
    const int64_t x = static_cast<int64_t>(column) * charWidth_;
    const int64_t right = x + static_cast<int64_t>(width) * charWidth_;
    if (x < h->value() || right > h->value() + viewport()->width())
      h->setValue(static_cast<int>(std::max<int64_t>(0, x - viewport()->width() / 3)));
  }
  viewport()->update();
}

uint64_t PaneView::HitTest(const QPoint& at) const {
  if (wrap_) {
    if (at.y() < 0) return LineStart(static_cast<uint64_t>(verticalScrollBar()->value()));
    int row = at.y() / lineHeight_;
    uint64_t line = static_cast<uint64_t>(verticalScrollBar()->value());
    for (; line < lines_; ++line) {
      const LineGeometry g = Geometry(LineStart(line));
      const std::vector<size_t> rows = RowStarts(g);
      const int count = static_cast<int>(rows.size()) + (g.cut ? 1 : 0);
      if (row >= count) {
        row -= count;
        continue;
      }
      if (static_cast<size_t>(row) >= rows.size()) return g.begin + g.shown;  // the note's row
      const size_t from = rows[static_cast<size_t>(row)];
      const size_t to =
          static_cast<size_t>(row) + 1 < rows.size() ? rows[static_cast<size_t>(row) + 1] : g.shown;
      const Text part = Range(g.begin + from, g.begin + to);
      const double column = at.x() <= 0 ? 0 : static_cast<double>(at.x()) / charWidth_;
      size_t offset = 0;
      while (offset < part.size()) {
        const size_t unit = GbkPairWidth(part, offset);
        if (column < static_cast<double>(offset) + static_cast<double>(unit) / 2) break;
        offset += unit;
      }
      if (from + offset >= g.shown) return g.cut ? g.begin + g.shown : g.end;
      return g.begin + from + offset;
    }
    return indexed_;
  }
  const int row = at.y() < 0 ? -1 : at.y() / lineHeight_;
  const int64_t line = static_cast<int64_t>(verticalScrollBar()->value()) + row;
  if (line < 0) return 0;
  if (static_cast<uint64_t>(line) >= lines_) return indexed_;
  const LineGeometry g = Geometry(LineStart(static_cast<uint64_t>(line)));
  // The character boundary nearest to the point, a byte being a column.
  const double x = at.x() + horizontalScrollBar()->value();
  const double column = x <= 0 ? 0 : x / charWidth_;
  const Text head =
      Range(g.begin, g.begin + std::min<uint64_t>(g.shown, static_cast<uint64_t>(column) + 3));
  size_t offset = 0;
  while (offset < head.size()) {
    const size_t unit = GbkPairWidth(head, offset);
    if (column < static_cast<double>(offset) + static_cast<double>(unit) / 2) break;
    offset += unit;
  }
  if (offset >= g.shown) return g.cut ? g.begin + g.shown : g.end;
  return g.begin + offset;
}

void PaneView::mousePressEvent(QMouseEvent* event) {
  if (hex_ || event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  caret_ = HitTest(event->position().toPoint());
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = caret_;
  dragging_ = true;
  viewport()->update();
  AnnouncePaneSelection(this);
}

void PaneView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  const QPoint at = event->position().toPoint();
  // Dragging past the top or the bottom scrolls a line at a time.
  if (at.y() < 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
  if (at.y() > viewport()->height())
    verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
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
  caret_ = g.end;
  viewport()->update();
  AnnouncePaneSelection(this);
}

void PaneView::keyPressEvent(QKeyEvent* event) {
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  if (event == QKeySequence::Copy) {
    CopySelection();
  } else if (event == QKeySequence::SelectAll) {
    SelectAll();
  } else if (event->key() == Qt::Key_PageDown) {
    v->setValue(v->value() + v->pageStep());
  } else if (event->key() == Qt::Key_PageUp) {
    v->setValue(v->value() - v->pageStep());
  } else if (event->key() == Qt::Key_Down) {
    v->setValue(v->value() + 1);
  } else if (event->key() == Qt::Key_Up) {
    v->setValue(v->value() - 1);
  } else if (event->key() == Qt::Key_Right) {
    h->setValue(h->value() + h->singleStep());
  } else if (event->key() == Qt::Key_Left) {
    h->setValue(h->value() - h->singleStep());
  } else if (event->key() == Qt::Key_Home && (event->modifiers() & Qt::ControlModifier)) {
    v->setValue(0);
  } else if (event->key() == Qt::Key_End && (event->modifiers() & Qt::ControlModifier)) {
    v->setValue(v->maximum());
  } else if (event->key() == Qt::Key_Home) {
    h->setValue(0);
  } else {
    event->ignore();  // Esc and the window's own keys go on to the window
    return;
  }
  viewport()->update();
}

}  // namespace drelk::gui
