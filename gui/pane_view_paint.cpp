// The view's metrics, scroll bars and rows on screen, and the painting of lines of text.
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "gui/gbk_qt.h"
#include "gui/pane_view.h"

namespace drelk::gui {

void PaneView::UpdateMetrics() {
  const QFontMetrics metrics(font());
  charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
  lineHeight_ = std::max(1, metrics.lineSpacing());
  ascent_ = metrics.ascent();
}

int PaneView::VisibleLines() const {
  return std::max(1, viewport()->height() / lineHeight_);
}

void PaneView::UpdateScrollBars() {
  const int visible = VisibleLines();
  if (wrap_ && !hex_) {
    top_ = std::min(top_, LastTop());
    SyncWrapBar();
    horizontalScrollBar()->setRange(0, 0);
    return;
  }
  const uint64_t rows = hex_ ? HexRowCount() : lines_;
  const uint64_t maxFirst = rows > static_cast<uint64_t>(visible) ? rows - visible : 0;
  settingBar_ = true;
  verticalScrollBar()->setRange(0, static_cast<int>(std::min<uint64_t>(maxFirst, INT32_MAX)));
  verticalScrollBar()->setPageStep(visible);
  verticalScrollBar()->setSingleStep(1);
  // Columns, one more than the longest line for the caret after its end.
  const uint64_t columns = hex_ ? static_cast<uint64_t>(HexRow(0).size()) : widestColumns_ + 1;
  const uint64_t view = RowColumns();
  horizontalScrollBar()->setRange(
      0, static_cast<int>(std::min<uint64_t>(columns > view ? columns - view : 0, INT32_MAX)));
  horizontalScrollBar()->setPageStep(static_cast<int>(std::max<uint64_t>(1, view - 1)));
  horizontalScrollBar()->setSingleStep(4);
  settingBar_ = false;
}

void PaneView::scrollContentsBy(int, int dy) {
  // A move of the scroll bar that the view did not make itself: the drag of its slider or a
  // click in its groove, to the row at that byte.
  if (wrap_ && !hex_ && dy != 0 && pendingTop_) {
    top_ = *pendingTop_;
    pendingTop_.reset();
  } else if (wrap_ && !hex_ && dy != 0 && !settingBar_) {
    QScrollBar* v = verticalScrollBar();
    top_ = v->value() >= v->maximum() ? LastTop()
                                      : RowStartOf(static_cast<uint64_t>(v->value()) * barScale_);
  }
  viewport()->update();  // rows are painted from the scroll bars' values, nothing is moved
}

void PaneView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (wrap_ && !hex_) top_ = RowStartOf(top_);  // the rows are cut anew at the new width
  UpdateScrollBars();
  if (wrap_) viewport()->update();
}

void PaneView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    UpdateMetrics();
    if (wrap_ && !hex_) top_ = RowStartOf(top_);
    UpdateScrollBars();
    viewport()->update();
  }
}

void PaneView::SetWrap(bool on) {
  if (on == wrap_) return;
  // The top line in view stays on top.
  const uint64_t topLine =
      wrap_ ? LineOf(top_) : static_cast<uint64_t>(verticalScrollBar()->value());
  wrap_ = on;
  setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  settingBar_ = true;
  horizontalScrollBar()->setValue(0);
  settingBar_ = false;
  top_ = on ? RowStartOf(LineStart(topLine)) : 0;
  UpdateScrollBars();
  if (!on) {
    settingBar_ = true;
    verticalScrollBar()->setValue(static_cast<int>(std::min<uint64_t>(topLine, INT32_MAX)));
    settingBar_ = false;
  }
  viewport()->update();
}

// One row of text at (x, y): the bytes from `begin` on, with the selection's band over them. The
// line end counts as selected after the last row of a line when the selection goes past it.
void PaneView::PaintRow(QPainter& painter, int x, int y, const Text& bytes, uint64_t begin,
                        bool lastRow, uint64_t lineEnd) const {
  const QPalette& pal = palette();
  const QString text = FromGbk(bytes);
  const uint64_t end = begin + bytes.size();
  const uint64_t selBegin = std::min(anchor_, caret_), selEnd = std::max(anchor_, caret_);
  painter.setPen(pal.color(QPalette::Text));
  if (selBegin < selEnd && selBegin <= end && selEnd > begin && (selBegin < end || lastRow)) {
    const uint64_t a = std::max(selBegin, begin) - begin;
    const uint64_t b = std::min(selEnd, end) - begin;
    int bx = x + static_cast<int>(std::max(a, b)) * charWidth_;
    if (lastRow && selEnd > lineEnd) bx += charWidth_;
    const int ax = x + static_cast<int>(a) * charWidth_;
    const QRect band(ax, y, std::max(0, bx - ax), lineHeight_);
    painter.fillRect(band, pal.brush(QPalette::Highlight));
    painter.drawText(x, y + ascent_, text);
    painter.save();
    painter.setClipRect(band);
    painter.setPen(pal.color(QPalette::HighlightedText));
    painter.drawText(x, y + ascent_, text);
    painter.restore();
  } else {
    painter.drawText(x, y + ascent_, text);
  }
}

void PaneView::paintEvent(QPaintEvent* event) {
  if (wrap_ && !hex_) {
    PaintWrapped(event);
    return;
  }
  QPainter painter(viewport());
  painter.setFont(font());
  if (hex_) {
    PaintHex(painter);
    return;
  }
  // The columns in view, a few more so a character cut by the edge is drawn; only these bytes of
  // each line are read and converted.
  const uint64_t left = LeftColumn();
  const uint64_t span = RowColumns() + 3;
  uint64_t line = static_cast<uint64_t>(verticalScrollBar()->value());
  uint64_t start = LineStart(line);
  for (int y = 0; line < lines_ && y < viewport()->height(); ++line, y += lineHeight_) {
    const LineGeometry g = Geometry(start);
    start = g.next;
    const uint64_t length = g.end - g.begin;
    if (left > length) {
      // Only the line end may be in view: the selection's mark of it.
      PaintRow(painter, -static_cast<int>(std::min<uint64_t>(left - length, span)) * charWidth_, y,
               Text(), g.end, true, g.end);
      continue;
    }
    const uint64_t from = CharStart(g.begin, g.begin + left);
    const uint64_t to = std::min(g.end, g.begin + left + span);
    const Text bytes = Range(from, to);
    const int x = -static_cast<int>(g.begin + left - from) * charWidth_;
    PaintRow(painter, x, y, bytes, from, to == g.end, g.end);
  }
}

void PaneView::PaintWrapped(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  uint64_t line = LineOf(top_);
  LineGeometry g = Geometry(LineStart(line));
  LineRows rows = RowsOf(g);
  uint64_t k = rows.RowOf(*this, g, std::min(top_, g.end) - g.begin);
  for (int y = 0; y < viewport()->height(); y += lineHeight_) {
    const uint64_t begin = g.begin + rows.Start(*this, g, k);
    const bool last = k + 1 == rows.count;
    const uint64_t end = last ? g.end : g.begin + rows.Start(*this, g, k + 1);
    PaintRow(painter, 0, y, Range(begin, end), begin, last, g.end);
    if (!last) {
      ++k;
      continue;
    }
    if (++line >= lines_) break;
    g = Geometry(g.next);
    rows = RowsOf(g);
    k = 0;
  }
}

}  // namespace drelk::gui
