// A read-only view over a pane's bytes as the model keeps them: nothing is copied. It indexes
// where lines start, and converts only the part of each line on screen as it is painted, however
// long the line; selection and copying work on the bytes.
//
// A byte is a column (a GBK character of two bytes is two columns wide in the monospace font), and
// the horizontal scroll bar counts columns, so no pixel width of a whole line is ever made. Rows
// are lines of text, or with wrapping the parts of a line that fit the width; then the vertical
// scroll bar follows the byte offset of the top row, and rows are only ever worked out near the
// place in view. The index and the byte access (Range, Find) are what a hex rendering or a search
// builds on.
//
// pane_view.cpp holds the index and the lines' geometry, pane_view_rows.cpp character boundaries
// and wrapped rows, pane_view_paint.cpp the metrics, scroll bars and painting,
// pane_view_select.cpp selection, copying and the keys, pane_view_hex.cpp the hex view.
#pragma once

#include <QAbstractScrollArea>
#include <QPoint>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/text.h"
#include "model/pane_text.h"

class QPainter;

namespace drelk::gui {

class PaneView : public QAbstractScrollArea {
  Q_OBJECT
  friend class PaneAccessible;  // reads the index and the geometry for screen readers

 public:
  using Source = std::function<const PaneText&()>;

  explicit PaneView(QWidget* parent = nullptr);

  // Where the bytes are; the view indexes them at once.
  virtual void SetSource(Source source);
  // The source's whole text changed: indexed anew, selection dropped, view at the top.
  virtual void TextReplaced();
  // `piece` was added at the end of the source's text: only it is indexed; the view follows the
  // end.
  virtual void TextAppended(std::string_view piece);
  // Bumped by every change of the text the view shows (a new source, a replacement, an append).
  uint64_t Generation() const { return generation_; }
  // Bumped when the whole text changed (a new source, a replacement), not by an append: what was
  // worked out about the text before stays true while this stays the same.
  uint64_t Replacements() const { return replacements_; }

  uint64_t Size() const { return indexed_; }
  uint64_t LineCount() const { return lines_; }
  // The bytes of `line` (from 0) without its line end (LF, CR LF, or a CR at the very end).
  Text LineBytes(uint64_t line) const;
  // A line as it is drawn: its whole text.
  QString LineShown(uint64_t line) const;
  // Every line as drawn, LF between them: what the view shows, for tests and accessibility.
  QString ShownText() const;

  // Bytes [begin, end) of the text (a copy), and the first occurrence of `needle` at or after
  // `from` (Size() when there is none).
  Text Range(uint64_t begin, uint64_t end) const;
  uint64_t Find(std::string_view needle, uint64_t from = 0) const;

  // The hex view: rows of a hex dump of the bytes (offset, 16 bytes in hex, the printable ones)
  // in place of the lines of text; only the rows on screen are made.
  void SetHexView(bool on);
  bool HexView() const { return hex_; }
  // The parts of the text the hex view dumps, each from its own offset 0 with a blank row
  // between two; none given, or none found in the text: the whole text.
  struct HexPart {
    uint64_t begin, size;
  };
  using HexParts = std::function<std::vector<HexPart>(const PaneText&)>;
  void SetHexParts(HexParts parts);
  uint64_t HexRowCount() const;
  QString HexRow(uint64_t row) const;

  // Selection, as byte offsets.
  bool HasSelection() const { return anchor_ != caret_; }
  uint64_t SelectionStart() const { return std::min(anchor_, caret_); }
  uint64_t Caret() const { return caret_; }
  // Selects [begin, end) and scrolls its start into view.
  void ShowRange(uint64_t begin, uint64_t end);
  Text SelectedBytes() const;
  void SelectAll();
  // The selection to the clipboard, LF line ends.
  void CopySelection() const;

  // Where the view stands over its text: the selection and the scroll position, to come back to
  // once the same text is shown again.
  struct Place {
    uint64_t anchor = 0, caret = 0;
    int top = 0, left = 0;
    uint64_t topByte = 0;  // with wrapping: the first byte of the top row
  };
  Place CurrentPlace() const;
  void RestorePlace(const Place& place);

  // Long lines wrapped at the view's width instead of scrolled sideways. A line then takes as
  // many rows as it needs.
  void SetWrap(bool on);
  bool Wrap() const { return wrap_; }
  // With wrapping: the first byte of the row at the top of the view.
  uint64_t TopByte() const { return top_; }
  // Where byte `offset` is drawn in the viewport (its character's top left corner); nothing when
  // it is not on screen.
  std::optional<QPoint> PointOf(uint64_t offset) const;

  // The first column in view without wrapping (the horizontal scroll bar's value).
  uint64_t LeftColumn() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;

  // The source's text, for subclasses; null without a source.
  const PaneText* Content() const;
  // The same bytes, now held by `source`: the index and the place in view stay.
  void MoveSource(Source source);

 private:
  struct Span {
    const char* data;
    uint64_t start, size;
  };
  struct LineGeometry {
    uint64_t begin, end;  // content, without the line end
    uint64_t next;        // where the next line starts (Size() + 1 after the last)
  };
  // The rows of one wrapped line: each row's first byte from the line's start.
  struct LineRows {
    uint64_t count = 1;
    std::vector<size_t> starts{0};  // every start, for a line of up to kExactRowBytes
    uint64_t chunk = 0;             // longer lines: row k starts at the character boundary at or
                                    // before k * chunk
    uint64_t Start(const PaneView& view, const LineGeometry& g, uint64_t k) const;
    uint64_t RowOf(const PaneView& view, const LineGeometry& g, uint64_t offset) const;
  };
  // Lines up to this many bytes are wrapped exactly, a character never split over two rows;
  // longer ones in rows of one column fewer than the width, so that the same rule holds without
  // reading the line.
  static constexpr uint64_t kExactRowBytes = 64 * 1024;

  const std::vector<Span>& Spans() const;
  uint64_t NextNewline(uint64_t from) const;  // Size() when there is none
  uint64_t LineStart(uint64_t line) const;
  LineGeometry Geometry(uint64_t start) const;
  void Index(std::string_view bytes);
  void ResetIndex();
  void UpdateScrollBars();
  void UpdateMetrics();
  uint64_t HitTest(const QPoint& at) const;
  // The first byte of the character that holds byte `at` of the line that starts at `lineBegin`.
  uint64_t CharStart(uint64_t lineBegin, uint64_t at) const;
  // Wrapping: the columns of a row, the rows of a line, the row that holds a byte, a row some
  // rows before or after another (as the first byte of each), and the top row that shows the end
  // of the text.
  uint64_t RowColumns() const;
  LineRows RowsOf(const LineGeometry& g) const;
  uint64_t RowStartOf(uint64_t offset) const;
  uint64_t StepRows(uint64_t rowStart, int64_t rows) const;
  uint64_t LastTop() const;
  // Brings the row that holds `offset` to the top (no further than LastTop), and the scroll bar
  // with it.
  void SetTop(uint64_t offset);
  void SyncWrapBar();
  void FollowEnd();
  void PaintWrapped(QPaintEvent* event);
  void PaintRow(QPainter& painter, int x, int y, const Text& bytes, uint64_t begin, bool lastRow,
                uint64_t lineEnd) const;
  void OnVerticalAction(int action);
  uint64_t LineOf(uint64_t offset) const;
  int VisibleLines() const;
  void PaintHex(QPainter& painter);
  void FindHexParts();

  Source source_;
  // The index: the start of every kStride-th line, the number of lines (1 + line feeds), the
  // start and length of the last line, the longest line's shown columns.
  static constexpr uint64_t kStride = 64;
  std::vector<uint64_t> sparse_{0};
  uint64_t lines_ = 1;
  uint64_t lastLineStart_ = 0;
  uint64_t indexed_ = 0;
  uint64_t widestColumns_ = 0;  // the longest line's bytes
  // Where the lines of kLongLineBytes or more start and end (their line feed), so that their end
  // is found without reading them again.
  static constexpr uint64_t kLongLineBytes = 64 * 1024;
  std::vector<std::pair<uint64_t, uint64_t>> longLines_;
  // The spans of the source's pieces, rebuilt when the text has grown.
  mutable std::vector<Span> spans_;
  mutable uint64_t spansSize_ = UINT64_MAX;
  mutable size_t spansPieces_ = 0;
  // Selection: from anchor_ to caret_.
  uint64_t anchor_ = 0, caret_ = 0;
  bool dragging_ = false;
  bool wrap_ = false;
  uint64_t top_ = 0;         // with wrapping: the first byte of the top row
  uint64_t barScale_ = 1;    // with wrapping: bytes a step of the vertical scroll bar stands for
  bool settingBar_ = false;  // the view itself is moving a scroll bar
  std::optional<uint64_t> pendingTop_;  // the top row a scroll bar's step found, until it moves
  int wheelRest_ = 0;                   // wheel turns short of a notch
  uint64_t generation_ = 0;
  uint64_t replacements_ = 0;
  int charWidth_ = 8, lineHeight_ = 16, ascent_ = 12;
  bool hex_ = false;
  HexParts hexPartsOf_;
  std::vector<HexPart> hexParts_;  // what the hex view dumps now: the whole text when empty
};

}  // namespace drelk::gui
