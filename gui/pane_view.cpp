#include "gui/pane_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "codec/hex_dump.h"
#include "gui/gbk_qt.h"
#include "gui/pane_accessible.h"

namespace drelk::gui {

namespace {

QString CutNote(uint64_t bytes) {
  return QString::fromUtf8(
             "  …【此行共 %1 字节，只显示开头；右键“复制全部”或“保存到文件…”可得全部内容】")
      .arg(bytes);
}

// The note's width in columns, for the horizontal extent (a CJK character takes two).
int NoteColumns() {
  static const int columns = [] {
    int n = 0;
    for (QChar c : CutNote(UINT32_MAX)) n += c.unicode() >= 0x2E80 ? 2 : 1;
    return n;
  }();
  return columns;
}

}  // namespace

PaneView::PaneView(QWidget* parent) : QAbstractScrollArea(parent) {
  InstallPaneAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setFamilies({QStringLiteral("Noto Sans Mono CJK SC"), mono.family()});
  mono.setStyleHint(QFont::Monospace);
  setFont(mono);
  UpdateMetrics();
}

void PaneView::SetSource(Source source) {
  source_ = std::move(source);
  PaneView::TextReplaced();  // the view's own indexing, whatever a subclass does on a change
}

const PaneText* PaneView::Content() const {
  return source_ ? &source_() : nullptr;
}

const std::vector<PaneView::Span>& PaneView::Spans() const {
  const PaneText* text = Content();
  const uint64_t size = text ? text->Size() : 0;
  const size_t pieces = text ? text->Pieces().size() : 0;
  if (size == spansSize_ && pieces == spansPieces_) return spans_;
  spans_.clear();
  uint64_t at = 0;
  if (text) {
    for (const PaneText::Piece& piece : text->Pieces()) {
      const std::string_view view = piece.View();
      spans_.push_back({view.data(), at, view.size()});
      at += view.size();
    }
  }
  spansSize_ = size;
  spansPieces_ = pieces;
  return spans_;
}

void PaneView::ResetIndex() {
  sparse_.assign(1, 0);
  lines_ = 1;
  lastLineStart_ = 0;
  indexed_ = 0;
  widestColumns_ = 0;
  anchor_ = caret_ = 0;
  spansSize_ = UINT64_MAX;
}

void PaneView::Index(std::string_view bytes) {
  const char* bytesAt = bytes.data();
  const size_t n = bytes.size();
  size_t at = 0;
  while (at < n) {
    const void* hit = std::memchr(bytesAt + at, '\n', n - at);
    if (!hit) break;
    const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - bytesAt);
    const uint64_t lineEnd = indexed_ + nl;
    widestColumns_ = std::max<uint64_t>(
        widestColumns_,
        std::min<uint64_t>(lineEnd - lastLineStart_, kShownLineBytes + NoteColumns()));
    lastLineStart_ = lineEnd + 1;
    if (lines_++ % kStride == 0) sparse_.push_back(lastLineStart_);
    at = nl + 1;
  }
  indexed_ += n;
  widestColumns_ = std::max<uint64_t>(
      widestColumns_,
      std::min<uint64_t>(indexed_ - lastLineStart_, kShownLineBytes + NoteColumns()));
}

void PaneView::TextReplaced() {
  ++generation_;
  ++replacements_;
  ResetIndex();
  if (const PaneText* text = Content())
    for (const PaneText::Piece& piece : text->Pieces()) Index(piece.View());
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
  AnnouncePaneReplaced(this);
}

void PaneView::TextAppended(std::string_view piece) {
  const PaneText* text = Content();
  if (!text || text->Size() != indexed_ + piece.size()) {
    TextReplaced();  // the source and the index disagree: index it all again
    return;
  }
  const uint64_t before = indexed_;
  ++generation_;
  Index(piece);
  UpdateScrollBars();
  FollowEnd();
  viewport()->update();
  AnnouncePaneAppended(this, before);
}

void PaneView::FollowEnd() {
  verticalScrollBar()->setValue(
      wrap_ ? static_cast<int>(std::min<uint64_t>(FirstLineShowingEnd(), INT32_MAX))
            : verticalScrollBar()->maximum());
}

uint64_t PaneView::NextNewline(uint64_t from) const {
  for (const Span& span : Spans()) {
    if (from >= span.start + span.size) continue;
    const uint64_t skip = from > span.start ? from - span.start : 0;
    const void* hit = std::memchr(span.data + skip, '\n', span.size - skip);
    if (hit) return span.start + static_cast<uint64_t>(static_cast<const char*>(hit) - span.data);
  }
  return indexed_;
}

uint64_t PaneView::LineStart(uint64_t line) const {
  if (line >= lines_) return indexed_;
  uint64_t start = sparse_[line / kStride];
  for (uint64_t k = line % kStride; k > 0; --k) start = NextNewline(start) + 1;
  return start;
}

Text PaneView::Range(uint64_t begin, uint64_t end) const {
  Text out;
  end = std::min(end, indexed_);
  if (begin >= end) return out;
  out.reserve(end - begin);
  for (const Span& span : Spans()) {
    const uint64_t from = std::max(begin, span.start), to = std::min(end, span.start + span.size);
    if (from < to) out.append(span.data + (from - span.start), to - from);
  }
  return out;
}

uint64_t PaneView::Find(std::string_view needle, uint64_t from) const {
  if (needle.empty()) return indexed_;
  // Across the pieces: each candidate start is checked against the bytes at that place.
  const char first = needle.front();
  for (uint64_t at = from; at + needle.size() <= indexed_;) {
    uint64_t next = indexed_;
    for (const Span& span : Spans()) {
      if (at >= span.start + span.size) continue;
      const uint64_t skip = at > span.start ? at - span.start : 0;
      const void* hit = std::memchr(span.data + skip, first, span.size - skip);
      if (hit) {
        next = span.start + static_cast<uint64_t>(static_cast<const char*>(hit) - span.data);
        break;
      }
    }
    if (next + needle.size() > indexed_) return indexed_;
    if (Range(next, next + needle.size()) == needle) return next;
    at = next + 1;
  }
  return indexed_;
}

PaneView::LineGeometry PaneView::Geometry(uint64_t start) const {
  LineGeometry g;
  g.begin = start;
  const uint64_t nl = NextNewline(start);
  g.end = nl;
  g.next = nl + 1;
  // CR LF, or a CR at the very end that an LF may still follow.
  if (g.end > g.begin && Range(g.end - 1, g.end) == "\r") --g.end;
  const uint64_t length = g.end - g.begin;
  g.cut = length > kShownLineBytes;
  g.shown = static_cast<size_t>(length);
  if (g.cut) {
    // Cut on a character boundary.
    const Text head = Range(g.begin, g.begin + kShownLineBytes + 1);
    size_t cut = 0;
    while (cut < head.size()) {
      const size_t unit = GbkPairWidth(head, cut);
      if (cut + unit > kShownLineBytes) break;
      cut += unit;
    }
    g.shown = cut;
  }
  return g;
}

Text PaneView::LineBytes(uint64_t line) const {
  const LineGeometry g = Geometry(LineStart(line));
  return Range(g.begin, g.end);
}

QString PaneView::LineShown(uint64_t line) const {
  const LineGeometry g = Geometry(LineStart(line));
  QString shown = FromGbk(Range(g.begin, g.begin + g.shown));
  if (g.cut) shown += CutNote(g.end - g.begin);
  return shown;
}

QString PaneView::ShownText() const {
  QString all;
  if (hex_) {
    for (uint64_t row = 0; row < HexRowCount(); ++row) {
      if (row) all += QLatin1Char('\n');
      all += HexRow(row);
    }
    return all;
  }
  for (uint64_t line = 0; line < lines_; ++line) {
    if (line) all += QLatin1Char('\n');
    all += LineShown(line);
  }
  return all;
}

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

void PaneView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    UpdateMetrics();
    UpdateScrollBars();
    viewport()->update();
  }
}

void PaneView::SetHexView(bool on) {
  if (hex_ == on) return;
  hex_ = on;
  anchor_ = caret_ = 0;  // a text selection means nothing over the dump
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

uint64_t PaneView::HexRowCount() const {
  return HexDumpLineCount(indexed_);
}

QString PaneView::HexRow(uint64_t row) const {
  const uint64_t offset = row * kHexDumpBytesPerLine;
  if (offset >= indexed_) return {};
  const Text bytes = Range(offset, std::min<uint64_t>(offset + kHexDumpBytesPerLine, indexed_));
  return QString::fromLatin1(HexDumpLineOf(bytes, offset, indexed_));
}

// The dump's rows in view, each made as it is drawn.
void PaneView::PaintHex(QPainter& painter) {
  painter.setPen(palette().color(QPalette::Text));
  const int left = horizontalScrollBar()->value();
  uint64_t row = static_cast<uint64_t>(verticalScrollBar()->value());
  const uint64_t rows = HexRowCount();
  for (int y = 0; row < rows && y < viewport()->height(); ++row, y += lineHeight_)
    painter.drawText(-left, y + ascent_, HexRow(row));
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

uint64_t PaneView::LineOf(uint64_t offset) const {
  // The last sparse start at or before the offset, then line by line.
  auto it = std::upper_bound(sparse_.begin(), sparse_.end(), offset);
  uint64_t line = static_cast<uint64_t>(it - sparse_.begin() - 1) * kStride;
  uint64_t start = *(it - 1);
  while (line + 1 < lines_) {
    const uint64_t next = NextNewline(start) + 1;
    if (next > offset) break;
    start = next;
    ++line;
  }
  return line;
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
