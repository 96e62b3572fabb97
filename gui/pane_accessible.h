// The pane view as screen readers and UI robots meet it: read-only multi-line text, served from
// the view's bytes a range at a time, never the whole pane in one string.
//
// Offsets are characters of the pane's GBK text: an ASCII byte, a GBK pair, a CR LF (read as one
// line feed) or a byte that starts no character (read as U+FFFD) is one character each.
#pragma once

#include <QAccessibleWidget>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace drelk::gui {

class PaneView;

// Character offsets over a pane view's bytes. The index is built as far as it is asked for and
// kept while the text only grows at its end; a replacement of the text starts it again.
class PaneChars {
 public:
  explicit PaneChars(const PaneView& view) : view_(view) {}

  uint64_t Count();
  // The first byte of character `ch`; the text's size for ch >= Count().
  uint64_t ByteOf(uint64_t ch);
  // The character that holds `byte`; Count() for a byte at or past the end.
  uint64_t CharOf(uint64_t byte);
  // Characters [from, to), LF line ends.
  QString Text(uint64_t from, uint64_t to);

 private:
  void Sync();
  // Extends the index until it covers `byte` or `ch`, or the end of the text.
  void ScanUntil(uint64_t byte, uint64_t ch);

  const PaneView& view_;
  uint64_t replacements_ = UINT64_MAX;
  // (byte, character) at unit starts, about one every kMarkBytes; the first is (0, 0).
  std::vector<std::pair<uint64_t, uint64_t>> marks_;
  uint64_t scannedBytes_ = 0, scannedChars_ = 0;
};

class PaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  // The most characters one call gives: a screen reader asking for all of a 100 MiB pane gets
  // its head.
  static constexpr int kMaxTextChars = 1 << 18;

  explicit PaneAccessible(PaneView* view);

  QAccessible::State state() const override;
  QString text(QAccessible::Text t) const override;
  void* interface_cast(QAccessible::InterfaceType t) override;

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  // The view's text changed: the events a screen reader follows.
  void Replaced();
  void Appended(uint64_t oldBytes);
  // The caret or the selection moved.
  void SelectionMoved();

 private:
  PaneView* View() const;
  // The range of the unit of `boundary` that holds character `offset`, within at most
  // kMaxTextChars.
  std::pair<int, int> UnitAt(int offset, QAccessible::TextBoundaryType boundary) const;
  // Character offsets as the interface gives them.
  static int Clamp(uint64_t n);

  mutable PaneChars chars_;
  int announced_ = 0;                               // the character count the last event told of
  int caretTold_ = -1, selectionTold_[2] = {0, 0};  // what the last caret events told of
};

// Registers the factory that gives every PaneView its PaneAccessible (once per process).
void InstallPaneAccessibility();
// Called by the view after its text changed; nothing happens while no assistive tool listens.
void AnnouncePaneReplaced(PaneView* view);
void AnnouncePaneAppended(PaneView* view, uint64_t oldBytes);
void AnnouncePaneSelection(PaneView* view);

}  // namespace drelk::gui
