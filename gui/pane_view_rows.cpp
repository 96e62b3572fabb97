// Character boundaries inside a line, found from the bytes near a place without reading the line
// from its start, and the rows of wrapped lines: which row holds a byte, rows before and after
// it, the top row, and where a byte is drawn.
#include <QScrollBar>
#include <algorithm>

#include "gui/pane_view.h"

namespace drelk::gui {

namespace {

// How far back a boundary is looked for through lead bytes: a line of nothing but double-byte
// characters beyond this is taken to pair up from here.
constexpr uint64_t kMostLeads = uint64_t{1} << 20;
constexpr uint64_t kBackWindow = 4096;

bool Lead(char c) {
  return IsGbkLead(static_cast<unsigned char>(c));
}

}  // namespace

// The byte before a run of lead bytes ends a character (it cannot start one), and inside the run
// the bytes pair up: `at` is inside a character when an odd number of lead bytes stands before it
// and its own byte may trail.
uint64_t PaneView::CharStart(uint64_t lineBegin, uint64_t at) const {
  at = std::min(at, indexed_);
  uint64_t leads = 0;
  uint64_t pos = at;
  while (pos > lineBegin && leads < kMostLeads) {
    const uint64_t from = std::max(lineBegin, pos > kBackWindow ? pos - kBackWindow : 0);
    const Text bytes = Range(from, pos);
    size_t k = bytes.size();
    while (k > 0 && Lead(bytes[k - 1])) --k;
    leads += bytes.size() - k;
    if (k > 0) break;
    pos = from;
  }
  if (leads % 2 == 0 || at >= indexed_) return at;
  const Text here = Range(at, at + 1);
  return IsGbkTrail(static_cast<unsigned char>(here[0])) ? at - 1 : at;
}

uint64_t PaneView::LeftColumn() const {
  return static_cast<uint64_t>(std::max(0, horizontalScrollBar()->value()));
}

uint64_t PaneView::RowColumns() const {
  return static_cast<uint64_t>(std::max(1, viewport()->width() / charWidth_));
}

PaneView::LineRows PaneView::RowsOf(const LineGeometry& g) const {
  LineRows rows;
  const uint64_t length = g.end - g.begin;
  const uint64_t columns = RowColumns();
  if (length > kExactRowBytes) {
    rows.chunk = std::max<uint64_t>(2, columns - 1);
    rows.count = (length + rows.chunk - 1) / rows.chunk;
    return rows;
  }
  const Text line = Range(g.begin, g.end);
  uint64_t used = 0;
  for (size_t at = 0; at < line.size();) {
    const size_t unit = GbkPairWidth(line, at);
    // A byte is a column; a character of two bytes is never split over two rows.
    if (used + unit > columns && used > 0) {
      rows.starts.push_back(at);
      used = 0;
    }
    used += unit;
    at += unit;
  }
  rows.count = rows.starts.size();
  return rows;
}

uint64_t PaneView::LineRows::Start(const PaneView& view, const LineGeometry& g, uint64_t k) const {
  if (!chunk) return starts[static_cast<size_t>(std::min<uint64_t>(k, count - 1))];
  if (k == 0) return 0;
  return view.CharStart(g.begin, g.begin + std::min(k, count - 1) * chunk) - g.begin;
}

uint64_t PaneView::LineRows::RowOf(const PaneView& view, const LineGeometry& g,
                                   uint64_t offset) const {
  if (!chunk) {
    auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    return static_cast<uint64_t>(it - starts.begin()) - 1;
  }
  uint64_t k = std::min(offset / chunk, count - 1);
  if (k + 1 < count && Start(view, g, k + 1) <= offset) ++k;
  return k;
}

uint64_t PaneView::RowStartOf(uint64_t offset) const {
  offset = std::min(offset, indexed_);
  const LineGeometry g = Geometry(LineStart(LineOf(offset)));
  const LineRows rows = RowsOf(g);
  const uint64_t inLine = std::min(offset, g.end) - g.begin;
  return g.begin + rows.Start(*this, g, rows.RowOf(*this, g, inLine));
}

uint64_t PaneView::StepRows(uint64_t rowStart, int64_t steps) const {
  uint64_t line = LineOf(rowStart);
  LineGeometry g = Geometry(LineStart(line));
  LineRows rows = RowsOf(g);
  uint64_t k = rows.RowOf(*this, g, std::min(rowStart, g.end) - g.begin);
  if (steps > 0) {
    uint64_t left = static_cast<uint64_t>(steps);
    for (;;) {
      if (k + left < rows.count) {
        k += left;
        break;
      }
      left -= rows.count - k;
      if (line + 1 >= lines_) {
        k = rows.count - 1;
        break;
      }
      ++line;
      g = Geometry(g.next);
      rows = RowsOf(g);
      k = 0;
    }
  } else {
    uint64_t left = static_cast<uint64_t>(-steps);
    while (left > 0) {
      if (k >= left) {
        k -= left;
        break;
      }
      left -= k + 1;
      if (line == 0) {
        k = 0;
        break;
      }
      --line;
      g = Geometry(LineStart(line));
      rows = RowsOf(g);
      k = rows.count - 1;
    }
  }
  return g.begin + rows.Start(*this, g, k);
}

uint64_t PaneView::LastTop() const {
  return StepRows(RowStartOf(indexed_), -(VisibleLines() - 1));
}

void PaneView::SetTop(uint64_t offset) {
  top_ = std::min(RowStartOf(offset), LastTop());
  SyncWrapBar();
  viewport()->update();
}

// The vertical scroll bar in bytes of the text (in steps of barScale_ when it is larger than the
// bar's range): its value the top row's first byte, its end the last top row's.
void PaneView::SyncWrapBar() {
  barScale_ = (indexed_ >> 30) + 1;
  QScrollBar* v = verticalScrollBar();
  const uint64_t columns = RowColumns();
  settingBar_ = true;
  v->setRange(0, static_cast<int>(LastTop() / barScale_));
  v->setPageStep(static_cast<int>(
      std::max<uint64_t>(1, columns * static_cast<uint64_t>(VisibleLines()) / barScale_)));
  v->setSingleStep(static_cast<int>(std::max<uint64_t>(1, columns / barScale_)));
  v->setValue(static_cast<int>(top_ / barScale_));
  settingBar_ = false;
}

std::optional<QPoint> PaneView::PointOf(uint64_t offset) const {
  offset = std::min(offset, indexed_);
  if (hex_) return std::nullopt;
  if (!wrap_) {
    const uint64_t line = LineOf(offset);
    const LineGeometry g = Geometry(LineStart(line));
    const int64_t column = static_cast<int64_t>(std::min(offset, g.end) - g.begin) -
                           static_cast<int64_t>(LeftColumn());
    const int64_t row =
        static_cast<int64_t>(line) - static_cast<int64_t>(verticalScrollBar()->value());
    constexpr int64_t kFar = 1 << 24;  // far off screen, still a pixel place
    return QPoint(static_cast<int>(std::clamp<int64_t>(column, -kFar, kFar) * charWidth_),
                  static_cast<int>(std::clamp<int64_t>(row, -kFar, kFar) * lineHeight_));
  }
  if (offset < top_) return std::nullopt;
  uint64_t line = LineOf(top_);
  LineGeometry g = Geometry(LineStart(line));
  LineRows rows = RowsOf(g);
  uint64_t k = rows.RowOf(*this, g, top_ - g.begin);
  for (int y = 0; y < viewport()->height(); y += lineHeight_) {
    const uint64_t begin = g.begin + rows.Start(*this, g, k);
    const bool last = k + 1 == rows.count;
    const uint64_t end = last ? g.end : g.begin + rows.Start(*this, g, k + 1);
    if (offset < end || (last && offset < g.next)) {
      const uint64_t column = std::min(offset, end) - begin;
      return QPoint(static_cast<int>(column) * charWidth_, y);
    }
    if (!last) {
      ++k;
    } else if (line + 1 < lines_) {
      ++line;
      g = Geometry(g.next);
      rows = RowsOf(g);
      k = 0;
    } else {
      return QPoint(static_cast<int>(end - begin) * charWidth_, y);
    }
  }
  return std::nullopt;
}

}  // namespace drelk::gui
