/*
 * Keeps a line index over the source's text and works out lines, ranges and searches from it. Text
 * comes in through TextReplaced, which indexes all of it, or TextAppended, which normally indexes
 * just the new piece; both then update the scroll bars and tell accessibility. The index stores
 * the start of one line in 64 plus the bounds of very long lines. NextNewline fills the gaps by
 * scanning the source's pieces, which Spans maps to offsets. The bytes are not copied, so the view
 * must be told of a change before it is read again.
 */
#include "gui/pane_view.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "gui/gbk_qt.h"
#include "gui/pane_accessible.h"

namespace drelk::gui {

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
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
          &PaneView::OnVerticalAction);
}

void PaneView::SetSource(Source source) {
  source_ = std::move(source);
  PaneView::TextReplaced();  // the view's own indexing, whatever a subclass does on a change
}

void PaneView::MoveSource(Source source) {
  source_ = std::move(source);
  spansSize_ = UINT64_MAX;  // the pieces may be elsewhere in memory
}

const PaneText* PaneView::Content() const {
  return source_ ? &source_() : nullptr;
}

// The spans are cached by total size and piece count. They point into the pieces' memory, so a
// change that leaves both numbers alone has to set spansSize_ to UINT64_MAX, as MoveSource and
// ResetIndex do.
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
  // Empty text still counts as one line, starting at 0; with that entry in sparse_, LineOf can
  // step back from its search result.
  sparse_.assign(1, 0);
  lines_ = 1;
  lastLineStart_ = 0;
  indexed_ = 0;
  widestColumns_ = 0;
  longLines_.clear();
  anchor_ = caret_ = 0;
  top_ = 0;
  spansSize_ = UINT64_MAX;
}

// Continues from indexed_, so pieces must come in text order; a line may run over several pieces
// because lastLineStart_ outlives the call. Searching for the LF byte alone is enough, as it is
// never part of a GBK pair.
void PaneView::Index(std::string_view bytes) {
  const char* bytesAt = bytes.data();
  const size_t n = bytes.size();
  size_t at = 0;
  while (at < n) {
    const void* hit = std::memchr(bytesAt + at, '\n', n - at);
    if (!hit) break;
    const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - bytesAt);
    const uint64_t lineEnd = indexed_ + nl;
    widestColumns_ = std::max<uint64_t>(widestColumns_, lineEnd - lastLineStart_);
    if (lineEnd - lastLineStart_ >= kLongLineBytes) longLines_.push_back({lastLineStart_, lineEnd});
    lastLineStart_ = lineEnd + 1;
    // Before the increment, lines_ is the number of the line that starts here: at 64, its start
    // becomes sparse_[1].
    if (lines_++ % kStride == 0) sparse_.push_back(lastLineStart_);
    at = nl + 1;
  }
  indexed_ += n;
  widestColumns_ = std::max<uint64_t>(widestColumns_, indexed_ - lastLineStart_);
}

void PaneView::TextReplaced() {
  ++generation_;
  ++replacements_;
  ResetIndex();
  if (const PaneText* text = Content())
    for (const PaneText::Piece& piece : text->Pieces()) Index(piece.View());
  if (hex_) FindHexParts();
  UpdateScrollBars();
  settingBar_ = true;
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  settingBar_ = false;
  viewport()->update();
  AnnouncePaneReplaced(this);
}

void PaneView::TextAppended(std::string_view piece) {
  const PaneText* text = Content();
  if (!text || text->Size() != indexed_ + piece.size()) {
    TextReplaced();  // the source and the index disagree: index it all again
    return;
  }
  // Read before Index moves indexed_: the accessibility event needs to know where the new bytes
  // begin.
  const uint64_t before = indexed_;
  ++generation_;
  Index(piece);
  if (hex_) FindHexParts();
  UpdateScrollBars();
  FollowEnd();
  viewport()->update();
  AnnouncePaneAppended(this, before);
}

void PaneView::FollowEnd() {
  // With wrapping a step of the bar can stand for many bytes, so the end is asked for by byte
  // offset; SetTop holds it to the last top row.
  if (wrap_ && !hex_)
    SetTop(indexed_);
  else
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

uint64_t PaneView::NextNewline(uint64_t from) const {
  // The last line has none; a long line's end is known from the index.
  if (from >= lastLineStart_) return indexed_;
  // Picks the last long line that starts at or before `from`; it gives the answer only if `from`
  // is not past its line feed.
  auto it = std::upper_bound(longLines_.begin(), longLines_.end(), from,
                             [](uint64_t at, const auto& line) { return at < line.first; });
  if (it != longLines_.begin() && from <= std::prev(it)->second) return std::prev(it)->second;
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
    // Stays at the text's size if no piece holds the first byte; the check after the loop then
    // ends the search.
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

// `start` must be the start of a line. For "ab\r\ncd" the first line gives begin 0, end 2, next 4;
// the last gives 4, 6 and 7, as its absent line feed is taken to be at the text's size.
PaneView::LineGeometry PaneView::Geometry(uint64_t start) const {
  LineGeometry g;
  g.begin = start;
  const uint64_t nl = NextNewline(start);
  g.end = nl;
  g.next = nl + 1;
  // CR LF, or a CR at the very end that an LF may still follow.
  if (g.end > g.begin && Range(g.end - 1, g.end) == "\r") --g.end;
  return g;
}

Text PaneView::LineBytes(uint64_t line) const {
  const LineGeometry g = Geometry(LineStart(line));
  return Range(g.begin, g.end);
}

QString PaneView::LineShown(uint64_t line) const {
  const LineGeometry g = Geometry(LineStart(line));
  return FromGbk(Range(g.begin, g.end));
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

uint64_t PaneView::LineOf(uint64_t offset) const {
  // The last sparse start at or before the offset, then line by line.
  auto it = std::upper_bound(sparse_.begin(), sparse_.end(), offset);
  uint64_t line = static_cast<uint64_t>(it - sparse_.begin() - 1) * kStride;
  uint64_t start = *(it - 1);
  // A line feed belongs to the line it ends, and an offset at or past the text's end gives the
  // last line.
  while (line + 1 < lines_) {
    const uint64_t next = NextNewline(start) + 1;
    if (next > offset) break;
    start = next;
    ++line;
  }
  return line;
}

}  // namespace drelk::gui
