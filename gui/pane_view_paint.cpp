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
    // Any line may be brought to the top; rows beyond the view are reached line by line.
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<uint64_t>(lines_ - 1, INT32_MAX)));
    verticalScrollBar()->setPageStep(std::max(1, visible - 1));
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, 0);
    return;
  }
  const uint64_t rows = hex_ ? HexRowCount() : lines_;
  const uint64_t maxFirst = rows > static_cast<uint64_t>(visible) ? rows - visible : 0;
  verticalScrollBar()->setRange(0, static_cast<int>(std::min<uint64_t>(maxFirst, INT32_MAX)));
  verticalScrollBar()->setPageStep(visible);
  verticalScrollBar()->setSingleStep(1);
  const uint64_t columns = hex_ ? static_cast<uint64_t>(HexRow(0).size()) : widestColumns_;
  const uint64_t width = (columns + 1) * static_cast<uint64_t>(charWidth_);
  const int view = viewport()->width();
  horizontalScrollBar()->setRange(
      0, static_cast<int>(std::min<uint64_t>(width > static_cast<uint64_t>(view) ? width - view : 0,
                                             INT32_MAX)));
  horizontalScrollBar()->setPageStep(view);
  horizontalScrollBar()->setSingleStep(charWidth_ * 4);
}

void PaneView::scrollContentsBy(int, int) {
  viewport()->update();  // rows are painted from the scroll bars' values, nothing is moved
}

void PaneView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
  if (wrap_) viewport()->update();
}

void PaneView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    UpdateMetrics();
    UpdateScrollBars();
    viewport()->update();
  }
}

void PaneView::SetWrap(bool on) {
  if (on == wrap_) return;
  wrap_ = on;
  setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  horizontalScrollBar()->setValue(0);
  UpdateScrollBars();
  viewport()->update();
}

uint64_t PaneView::RowColumns() const {
  return static_cast<uint64_t>(std::max(1, viewport()->width() / charWidth_));
}

std::vector<size_t> PaneView::RowStarts(const LineGeometry& g) const {
  std::vector<size_t> starts{0};
  const Text head = Range(g.begin, g.begin + g.shown);
  const uint64_t columns = RowColumns();
  uint64_t used = 0;
  for (size_t at = 0; at < head.size();) {
    const size_t unit = GbkPairWidth(head, at);
    // A byte is a column; a character of two bytes is never split over two rows.
    if (used + unit > columns && used > 0) {
      starts.push_back(at);
      used = 0;
    }
    used += unit;
    at += unit;
  }
  return starts;
}

int PaneView::RowsOf(const LineGeometry& g) const {
  return static_cast<int>(RowStarts(g).size()) + (g.cut ? 1 : 0);
}

uint64_t PaneView::FirstLineShowingEnd() const {
  const int rows = VisibleLines();
  uint64_t line = lines_ - 1;
  int used = RowsOf(Geometry(LineStart(line)));
  while (line > 0) {
    const int more = RowsOf(Geometry(LineStart(line - 1)));
    if (used + more > rows) break;
    used += more;
    --line;
  }
  return line;
}

// The note of a cut line, in a box of its own in italics, so that it is never read as the line's
// bytes (copying never takes it either).
void PaneView::DrawCutNote(QPainter& painter, int x, int y, uint64_t bytes) const {
  QFont italic = font();
  italic.setItalic(true);
  const QString note = CutNote(bytes).trimmed();
  const QFontMetrics metrics(italic);
  const QRect box(x + charWidth_, y + 1, metrics.horizontalAdvance(note) + charWidth_,
                  lineHeight_ - 2);
  painter.save();
  painter.setFont(italic);
  painter.fillRect(box, QColor(0xFF, 0xF1, 0xC6));
  painter.setPen(QColor(0x8A, 0x6A, 0x00));
  painter.drawRect(box.adjusted(0, 0, -1, -1));
  painter.drawText(box.x() + charWidth_ / 2, y + ascent_, note);
  painter.restore();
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
  const QPalette& pal = palette();
  const int left = horizontalScrollBar()->value();
  const int width = viewport()->width();
  // The columns in view, a few on each side so a character cut by the edge is drawn.
  const uint64_t firstColumn = static_cast<uint64_t>(left / charWidth_);
  const uint64_t lastColumn = firstColumn + static_cast<uint64_t>(width / charWidth_) + 2;
  const uint64_t selBegin = std::min(anchor_, caret_), selEnd = std::max(anchor_, caret_);
  uint64_t line = static_cast<uint64_t>(verticalScrollBar()->value());
  uint64_t start = LineStart(line);
  for (int y = 0; line < lines_ && y < viewport()->height(); ++line, y += lineHeight_) {
    const LineGeometry g = Geometry(start);
    // Only the bytes that fall in view are converted: a byte is a column, as a GBK character of
    // two bytes is two columns wide in the monospace font.
    const Text head = Range(g.begin, g.begin + std::min<uint64_t>(g.shown, lastColumn + 1));
    size_t from = 0;
    while (from < head.size()) {
      const size_t unit = GbkPairWidth(head, from);
      if (from + unit > firstColumn) break;
      from += unit;
    }
    const int x = static_cast<int>(from) * charWidth_ - left;
    const QString text = FromGbk(std::string_view(head).substr(from));
    if (selBegin < selEnd && selBegin <= g.end && selEnd > g.begin) {
      const uint64_t a = std::max(selBegin, g.begin) - g.begin;
      const uint64_t b = std::min<uint64_t>(selEnd, g.begin + g.shown) - g.begin;
      const int ax = static_cast<int>(std::min<uint64_t>(a, g.shown)) * charWidth_ - left;
      int bx = static_cast<int>(std::max(a, b)) * charWidth_ - left;
      if (selEnd > g.end) bx += charWidth_;  // the line end is selected too
      const QRect band(ax, y, std::max(0, bx - ax), lineHeight_);
      painter.fillRect(band, pal.brush(QPalette::Highlight));
      painter.setPen(pal.color(QPalette::Text));
      painter.drawText(x, y + ascent_, text);
      painter.save();
      painter.setClipRect(band);
      painter.setPen(pal.color(QPalette::HighlightedText));
      painter.drawText(x, y + ascent_, text);
      painter.restore();
    } else {
      painter.setPen(pal.color(QPalette::Text));
      painter.drawText(x, y + ascent_, text);
    }
    if (g.cut)
      DrawCutNote(painter, static_cast<int>(g.shown) * charWidth_ - left, y, g.end - g.begin);
    start = g.next;
  }
}

void PaneView::PaintWrapped(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  const QPalette& pal = palette();
  const uint64_t selBegin = std::min(anchor_, caret_), selEnd = std::max(anchor_, caret_);
  uint64_t line = static_cast<uint64_t>(verticalScrollBar()->value());
  uint64_t start = LineStart(line);
  int y = 0;
  for (; line < lines_ && y < viewport()->height(); ++line) {
    const LineGeometry g = Geometry(start);
    const Text head = Range(g.begin, g.begin + g.shown);
    const std::vector<size_t> rows = RowStarts(g);
    for (size_t r = 0; r < rows.size() && y < viewport()->height(); ++r, y += lineHeight_) {
      const size_t from = rows[r];
      const size_t to = r + 1 < rows.size() ? rows[r + 1] : head.size();
      const QString text = FromGbk(std::string_view(head).substr(from, to - from));
      const uint64_t rowBegin = g.begin + from, rowEnd = g.begin + to;
      const bool lastRow = r + 1 == rows.size();
      painter.setPen(pal.color(QPalette::Text));
      if (selBegin < selEnd && selBegin <= rowEnd && selEnd > rowBegin &&
          (selBegin < rowEnd || lastRow)) {
        const uint64_t a = std::max(selBegin, rowBegin) - rowBegin;
        const uint64_t b = std::min(selEnd, rowEnd) - rowBegin;
        int bx = static_cast<int>(std::max(a, b)) * charWidth_;
        if (lastRow && selEnd > g.end) bx += charWidth_;  // the line end is selected too
        const QRect band(static_cast<int>(a) * charWidth_, y,
                         std::max(0, bx - static_cast<int>(a) * charWidth_), lineHeight_);
        painter.fillRect(band, pal.brush(QPalette::Highlight));
        painter.drawText(0, y + ascent_, text);
        painter.save();
        painter.setClipRect(band);
        painter.setPen(pal.color(QPalette::HighlightedText));
        painter.drawText(0, y + ascent_, text);
        painter.restore();
      } else {
        painter.drawText(0, y + ascent_, text);
      }
    }
    if (g.cut && y < viewport()->height()) {
      DrawCutNote(painter, -charWidth_, y, g.end - g.begin);
      y += lineHeight_;
    }
    start = g.next;
  }
}

}  // namespace drelk::gui
