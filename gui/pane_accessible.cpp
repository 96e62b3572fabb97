/*
 * Presents a pane's GBK bytes to assistive technology as text with character offsets. PaneChars
 * translates between byte and character offsets with an index of marks, which it extends as bytes
 * are appended and rebuilds after a replacement. PaneAccessible answers Qt's text interface
 * through it, turning offsets into bytes before it asks the view and turning the view's bytes back
 * into offsets. The Announce functions go the other way: the view's changes become accessibility
 * events, measured against the length, selection and caret last told. They must be called after
 * the view has changed, because they read its present text.
 */
#include "gui/pane_accessible.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>

#include "codec/charset.h"
#include "codec/text.h"
#include "gui/pane_view.h"

namespace drelk::gui {

namespace {

constexpr uint64_t kMarkBytes = 4096;     // bytes between two marks of the index, about
constexpr uint64_t kScanBytes = 1 << 20;  // bytes the index reads at a time
constexpr int kEventChars = 4096;         // characters an event carries at most

// The bytes of the character at `at` (< text.size()): CR LF and a GBK pair are two.
size_t UnitWidth(std::string_view text, size_t at) {
  if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') return 2;
  return GbkPairWidth(text, at);
}

// A last byte that a byte still to come may join (a lead byte, a CR before its LF).
bool MayJoinNext(char c) {
  return c == '\r' || IsGbkLead(static_cast<unsigned char>(c));
}

// One character's bytes as a character: U+FFFD when they are no GBK character.
QChar DecodeUnit(std::string_view unit) {
  // A line end becomes a single '\n', so that each unit yields exactly one QChar and offsets match
  // string positions.
  if (unit == "\r\n") return QLatin1Char('\n');
  if (static_cast<unsigned char>(unit[0]) < 0x80) return QLatin1Char(unit[0]);
  ConvertReport report;
  const Bytes utf8 = ConvertCharset(unit, "gbk", "utf-8", &report);
  const QString one = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  if (report.invalidBytes || one.size() != 1) return QChar(QChar::ReplacementCharacter);
  return one[0];
}

}  // namespace

// Every public lookup calls this first. Appended bytes leave the index valid, since it covers only
// a prefix of the text; a new replacement count or a text shorter than that prefix discards it.
// The mark {0, 0} stays at the front so that a lookup has a mark at or before any position.
void PaneChars::Sync() {
  if (replacements_ == view_.Replacements() && scannedBytes_ <= view_.Size()) return;
  replacements_ = view_.Replacements();
  marks_.assign(1, {0, 0});
  scannedBytes_ = scannedChars_ = 0;
}

// Extends the index from where the last scan stopped, going on while either limit has not been
// passed. scannedBytes_ stays on a character boundary, so the next scan can start there without
// looking back.
void PaneChars::ScanUntil(uint64_t byte, uint64_t ch) {
  const uint64_t size = view_.Size();
  while (scannedBytes_ < size && (scannedBytes_ <= byte || scannedChars_ <= ch)) {
    // One byte more than is scanned: whether the last one starts a pair or a CR LF.
    const uint64_t end = std::min(size, scannedBytes_ + kScanBytes + 1);
    const drelk::Text bytes = view_.Range(scannedBytes_, end);
    const bool last = end == size;
    // The extra byte is only looked at, unless the unit before it takes it in: with a CR as the
    // last of the 1048576 bytes and an LF after it, both are consumed and the next block starts
    // behind the LF.
    const size_t limit = last ? bytes.size() : bytes.size() - 1;
    size_t at = 0;
    while (at < limit) {
      // Counting this byte now would split a pair whose second half is appended later. Left out of
      // the prefix, it is read again together with what follows.
      if (last && at + 1 == bytes.size() && MayJoinNext(bytes[at])) break;  // left open
      // Marks sit only on character starts. As a unit has at most two bytes, the next mark comes
      // 4096 or 4097 bytes after the last.
      if (scannedBytes_ + at - marks_.back().first >= kMarkBytes)
        marks_.emplace_back(scannedBytes_ + at, scannedChars_);
      at += UnitWidth(bytes, at);
      ++scannedChars_;
    }
    scannedBytes_ += at;
    // Without this the loop would never end, as scannedBytes_ can't reach the size while that byte
    // stays open.
    if (at == 0) break;  // only the open last byte is left
  }
}

uint64_t PaneChars::Count() {
  Sync();
  ScanUntil(UINT64_MAX, UINT64_MAX);
  // The open last byte, if any, is a character of its own until a byte joins it.
  return scannedChars_ + (scannedBytes_ < view_.Size() ? 1 : 0);
}

uint64_t PaneChars::ByteOf(uint64_t ch) {
  Sync();
  ScanUntil(UINT64_MAX - 1, ch);
  // The offset just past the scanned characters is the open last byte or, without one, the end of
  // the text. Anything larger, such as the end offset behind an open byte, gives the size.
  if (ch >= scannedChars_) return ch == scannedChars_ ? scannedBytes_ : view_.Size();
  // The last mark whose character is not after `ch`; the walk from it stays below the next mark.
  // The two spare bytes in the range cover a pair that straddles the 4096th byte.
  auto mark = std::upper_bound(marks_.begin(), marks_.end(), ch,
                               [](uint64_t c, const auto& m) { return c < m.second; }) -
              1;
  const drelk::Text bytes =
      view_.Range(mark->first, std::min(scannedBytes_, mark->first + kMarkBytes + 2));
  size_t at = 0;
  for (uint64_t c = mark->second; c < ch && at < bytes.size(); ++c) at += UnitWidth(bytes, at);
  return mark->first + at;
}

// A byte inside a character gives that character: in "a\r\nb" byte 2, the LF, gives offset 1, the
// same as the CR. A byte at or past the end gives the character count.
uint64_t PaneChars::CharOf(uint64_t byte) {
  Sync();
  if (byte >= view_.Size()) return Count();
  ScanUntil(byte, UINT64_MAX - 1);
  // Only the open last byte can still be outside the index here, and its offset is the number of
  // characters before it.
  if (byte >= scannedBytes_) return scannedChars_;
  auto mark = std::upper_bound(marks_.begin(), marks_.end(), byte,
                               [](uint64_t b, const auto& m) { return b < m.first; }) -
              1;
  const drelk::Text bytes =
      view_.Range(mark->first, std::min(scannedBytes_, mark->first + kMarkBytes + 2));
  uint64_t c = mark->second;
  for (size_t at = 0; at < bytes.size(); ++c) {
    at += UnitWidth(bytes, at);
    if (mark->first + at > byte) return c;
  }
  return c;
}

QString PaneChars::Text(uint64_t from, uint64_t to) {
  to = std::min(to, Count());
  if (from >= to) return {};
  const uint64_t begin = ByteOf(from);
  const Bytes bytes = view_.Range(begin, ByteOf(to));
  const qsizetype chars = static_cast<qsizetype>(to - from);
  ConvertReport report;
  const Bytes utf8 = ConvertCharset(bytes, "gbk", "utf-8", &report);
  // Converting the whole range at once is the quick way, taken only if it yields one QChar for
  // each counted character. Otherwise the offsets would drift from the string, so the loop below
  // decodes unit by unit.
  if (!report.invalidBytes && !report.unknownCharset) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.size() == chars) return text;
  }
  // Bytes that are no GBK character: one character each, as the offsets count them.
  QString text;
  text.reserve(chars);
  for (size_t at = 0; at < bytes.size();) {
    const size_t unit = UnitWidth(bytes, at);
    text += DecodeUnit(std::string_view(bytes).substr(at, unit));
    at += unit;
  }
  return text;
}

PaneAccessible::PaneAccessible(PaneView* view)
    : QAccessibleWidget(view, QAccessible::EditableText), chars_(*view) {}

PaneView* PaneAccessible::View() const {
  return static_cast<PaneView*>(widget());
}

// Qt's interface counts in int, so larger offsets all become INT_MAX instead of wrapping to
// negative ones.
int PaneAccessible::Clamp(uint64_t n) {
  return static_cast<int>(std::min<uint64_t>(n, INT_MAX));
}

QAccessible::State PaneAccessible::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  s.readOnly = true;
  s.multiLine = true;
  s.selectableText = true;
  s.focusable = true;
  return s;
}

QString PaneAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Name) {
    const QString name = QAccessibleWidget::text(t);
    return name.isEmpty() ? widget()->objectName() : name;
  }
  // Goes through the ranged overload, so the value of a long text is cut at kMaxTextChars.
  if (t == QAccessible::Value) return text(0, characterCount());
  return QAccessibleWidget::text(t);
}

void* PaneAccessible::interface_cast(QAccessible::InterfaceType t) {
  if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  return QAccessibleWidget::interface_cast(t);
}

// Both offsets are 0 when nothing is selected, which SelectionMoved relies on to compare with what
// it told last.
void PaneAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = 0;
  const PaneView* view = View();
  if (selectionIndex != 0 || !view->HasSelection()) return;
  *startOffset = Clamp(chars_.CharOf(view->SelectionStart()));
  *endOffset = Clamp(chars_.CharOf(std::max(view->anchor_, view->caret_)));
}

int PaneAccessible::selectionCount() const {
  return View()->HasSelection() ? 1 : 0;
}

void PaneAccessible::addSelection(int startOffset, int endOffset) {
  setSelection(0, startOffset, endOffset);
}

void PaneAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex != 0) return;
  PaneView* view = View();
  // The selection collapses onto the caret, which does not move. The anchor is set directly, hence
  // the repaint by hand.
  view->anchor_ = view->caret_;
  view->viewport()->update();
}

void PaneAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  // Clients may give the ends in either order; negative ones become 0, and ByteOf limits those
  // past the end.
  const int a = std::max(0, std::min(startOffset, endOffset));
  const int b = std::max(0, std::max(startOffset, endOffset));
  View()->ShowRange(chars_.ByteOf(static_cast<uint64_t>(a)),
                    chars_.ByteOf(static_cast<uint64_t>(b)));
}

int PaneAccessible::cursorPosition() const {
  return Clamp(chars_.CharOf(View()->Caret()));
}

void PaneAccessible::setCursorPosition(int position) {
  const uint64_t at = chars_.ByteOf(static_cast<uint64_t>(std::max(0, position)));
  View()->ShowRange(at, at);
}

// A negative or too large end means the end of the text: with 10 characters, (8, -1) gives the
// last two and (12, 20) gives nothing. Longer ranges are cut at kMaxTextChars, so the result may
// be shorter than asked for.
QString PaneAccessible::text(int startOffset, int endOffset) const {
  const int count = characterCount();
  if (endOffset < 0 || endOffset > count) endOffset = count;
  startOffset = std::clamp(startOffset, 0, endOffset);
  endOffset = std::min(endOffset, startOffset + kMaxTextChars);
  return chars_.Text(static_cast<uint64_t>(startOffset), static_cast<uint64_t>(endOffset));
}

// The half-open range of the unit that holds `offset`. The before and after lookups build on it by
// asking again for the neighbouring offset.
std::pair<int, int> PaneAccessible::UnitAt(int offset,
                                           QAccessible::TextBoundaryType boundary) const {
  const int count = characterCount();
  offset = std::clamp(offset, 0, count);
  if (boundary == QAccessible::CharBoundary) return {offset, std::min(offset + 1, count)};
  if (boundary == QAccessible::NoBoundary) return {0, std::min(count, kMaxTextChars)};
  // Lines (also for paragraphs and sentences): from a line's start to the next line's.
  const PaneView* view = View();
  const uint64_t byte = chars_.ByteOf(static_cast<uint64_t>(offset));
  const PaneView::LineGeometry g = view->Geometry(view->LineStart(view->LineOf(byte)));
  const int begin = Clamp(chars_.CharOf(g.begin));
  const int end = g.next < view->Size() ? Clamp(chars_.CharOf(g.next)) : count;
  // A line longer than one call may give: the window of it that holds the offset.
  const int from = begin + (offset - begin) / kMaxTextChars * kMaxTextChars;
  std::pair<int, int> line{from, std::min(end, from + kMaxTextChars)};
  if (boundary != QAccessible::WordBoundary) return line;
  const QString text = this->text(line.first, line.second);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  words.setPosition(std::min<qsizetype>(offset - line.first, text.size()));
  // Blanks between words are units too: in "ab cd" offset 1 gives {0, 2} and offset 2 gives {2,
  // 3}. The finder returns -1 when it runs out of text, which the two checks below turn into the
  // ends of the window.
  qsizetype a = words.isAtBoundary() ? words.position() : words.toPreviousBoundary();
  words.setPosition(a);
  qsizetype b = words.toNextBoundary();
  if (a < 0) a = 0;
  if (b < 0) b = text.size();
  return {line.first + static_cast<int>(a), line.first + static_cast<int>(b)};
}

QString PaneAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                     int* startOffset, int* endOffset) const {
  const auto [a, b] = UnitAt(offset, boundaryType);
  *startOffset = a;
  *endOffset = b;
  return text(a, b);
}

QString PaneAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
  const int at = UnitAt(offset, boundaryType).first;
  *startOffset = *endOffset = 0;
  if (at <= 0) return {};
  // The character just before this unit belongs to the previous one, so looking that up gives the
  // whole unit.
  return textAtOffset(at - 1, boundaryType, startOffset, endOffset);
}

QString PaneAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
  const int count = characterCount();
  const int at = UnitAt(offset, boundaryType).second;
  *startOffset = *endOffset = count;
  // At the end there is no next unit, and the empty range at `count` says so.
  if (at >= count) return {};
  return textAtOffset(at, boundaryType, startOffset, endOffset);
}

int PaneAccessible::characterCount() const {
  return Clamp(chars_.Count());
}

QRect PaneAccessible::characterRect(int offset) const {
  const PaneView* view = View();
  if (view->hex_ || offset < 0 || offset >= characterCount()) return {};
  const uint64_t byte = chars_.ByteOf(static_cast<uint64_t>(offset));
  const std::optional<QPoint> at = view->PointOf(byte);
  if (!at) return {};  // a wrapped row out of view has no place
  const drelk::Text here = view->Range(byte, byte + 2);
  // A line end is one cell wide, even as CR LF, for which UnitWidth would give 2; a GBK pair takes
  // two cells.
  const int width =
      (here.empty() || here[0] == '\n' || here[0] == '\r' ? 1
                                                          : static_cast<int>(UnitWidth(here, 0))) *
      view->charWidth_;
  return QRect(view->viewport()->mapToGlobal(*at), QSize(width, view->lineHeight_));
}

int PaneAccessible::offsetAtPoint(const QPoint& point) const {
  const PaneView* view = View();
  const QPoint local = view->viewport()->mapFromGlobal(point);
  // -1 stands for no character: the hex view has no text positions, and a point outside the
  // viewport hits nothing.
  if (view->hex_ || !view->viewport()->rect().contains(local)) return -1;
  return Clamp(chars_.CharOf(view->HitTest(local)));
}

void PaneAccessible::scrollToSubstring(int startIndex, int endIndex) {
  PaneView* view = View();
  const PaneView::Place before = view->CurrentPlace();
  setSelection(0, startIndex, endIndex);
  // setSelection moves the selection as well as the view, so the new place is read after it and
  // restored with the old anchor and caret.
  PaneView::Place shown = view->CurrentPlace();
  shown.anchor = before.anchor;  // only the view moves, the selection stays
  shown.caret = before.caret;
  view->RestorePlace(shown);
}

QString PaneAccessible::attributes(int, int* startOffset, int* endOffset) const {
  *startOffset = 0;  // one look for the whole text
  *endOffset = characterCount();
  return {};
}

// Reports a whole new text as one event: insert, remove or update, depending on which side is
// empty. announced_ is the length last told and is renewed even when there is nothing to report,
// as Appended compares against it.
void PaneAccessible::Replaced() {
  const int count = characterCount();
  const QString removed(std::min(announced_, kEventChars), QLatin1Char(' '));
  const QString inserted = text(0, std::min(count, kEventChars));
  announced_ = count;
  if (removed.isEmpty() && inserted.isEmpty()) return;
  if (removed.isEmpty()) {
    QAccessibleTextInsertEvent event(View(), 0, inserted);
    QAccessible::updateAccessibility(&event);
  } else if (inserted.isEmpty()) {
    QAccessibleTextRemoveEvent event(View(), 0, removed);
    QAccessible::updateAccessibility(&event);
  } else {
    // The old text is gone: its length is told in blanks, as Qt's own text widgets do.
    QAccessibleTextUpdateEvent event(View(), 0, removed, inserted);
    QAccessible::updateAccessibility(&event);
  }
}

void PaneAccessible::Appended(uint64_t oldBytes) {
  // Normally equal to announced_. After "ab\r" (3 told) an appended "\n" joins the CR, so byte 3
  // is now in character 2: one blank is removed at 2 and "\n" is inserted there.
  const int at = Clamp(chars_.CharOf(oldBytes));
  const int count = characterCount();
  const QString inserted = text(at, std::min(count, at + kEventChars));
  const int before = announced_;
  announced_ = count;
  if (at < before) {
    // The last character grew (a lead byte or a CR joined by the first new byte).
    QAccessibleTextUpdateEvent event(View(), at, QString(before - at, QLatin1Char(' ')), inserted);
    QAccessible::updateAccessibility(&event);
  } else if (!inserted.isEmpty()) {
    QAccessibleTextInsertEvent event(View(), at, inserted);
    QAccessible::updateAccessibility(&event);
  }
}

// Tells only what differs from the last call. A plain caret move without a selection leaves the
// range at 0, 0 and sends just the cursor event.
void PaneAccessible::SelectionMoved() {
  const int caret = cursorPosition();
  int start = 0, end = 0;
  selection(0, &start, &end);
  if (start != selectionTold_[0] || end != selectionTold_[1]) {
    selectionTold_[0] = start;
    selectionTold_[1] = end;
    QAccessibleTextSelectionEvent event(View(), start, end);
    // The caret may be at either end of the selection, so it is given explicitly.
    event.setCursorPosition(caret);
    QAccessible::updateAccessibility(&event);
  }
  if (caret != caretTold_) {
    caretTold_ = caret;
    QAccessibleTextCursorEvent event(View(), caret);
    QAccessible::updateAccessibility(&event);
  }
}

namespace {

QAccessibleInterface* PaneFactory(const QString&, QObject* object) {
  if (auto* view = qobject_cast<PaneView*>(object)) return new PaneAccessible(view);
  // A null result lets Qt try its other factories for objects that are not panes.
  return nullptr;
}

PaneAccessible* AccessibleOf(PaneView* view) {
  // With no assistive client active the announcements stop here, which spares scanning the text on
  // each change.
  if (!QAccessible::isActive()) return nullptr;
  return dynamic_cast<PaneAccessible*>(QAccessible::queryAccessibleInterface(view));
}

}  // namespace

void InstallPaneAccessibility() {
  // The static initialiser runs once, so repeated calls do not install the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(PaneFactory);
    return true;
  }();
  (void)installed;
}

void AnnouncePaneReplaced(PaneView* view) {
  if (PaneAccessible* pane = AccessibleOf(view)) pane->Replaced();
}

// `oldBytes` is the size before the append; the new bytes must already be in the view.
void AnnouncePaneAppended(PaneView* view, uint64_t oldBytes) {
  if (PaneAccessible* pane = AccessibleOf(view)) pane->Appended(oldBytes);
}

void AnnouncePaneSelection(PaneView* view) {
  if (PaneAccessible* pane = AccessibleOf(view)) pane->SelectionMoved();
}

}  // namespace drelk::gui
