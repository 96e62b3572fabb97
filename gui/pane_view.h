// A read-only view over a pane's bytes as the model keeps them: nothing is copied. It indexes
// where lines start, and lays out and converts only the lines on screen, each as it is painted;
// selection and copying work on the bytes. A line longer than kShownLineBytes shows its head and
// a note of its full size, drawn rather than stored.
//
// Rows are lines of text, or with wrapping the parts of a line that fit the width; the index and
// the byte access (Range, Find) are what a hex rendering or a search builds on.
//
// pane_view.cpp holds the index and the lines' geometry, pane_view_paint.cpp the metrics, scroll
// bars and painting, pane_view_select.cpp selection, copying and the keys, pane_view_hex.cpp the
// hex view.
#pragma once

#include <QAbstractScrollArea>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "codec/text.h"
#include "model/pane_text.h"

class QPainter;

namespace drelk::gui {

class PaneView : public QAbstractScrollArea {
  Q_OBJECT
  friend class PaneAccessible;  // reads the index and the geometry for screen readers

 public:
  // Lines longer than this many bytes show only their head and a note of their full size: a
  // multi-megabyte line would stall the text layout.
  static constexpr size_t kShownLineBytes = 16 * 1024;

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
  // A line as it is drawn: its text, cut to its head with the size note when it is long.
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
  uint64_t HexRowCount() const;
  QString HexRow(uint64_t row) const;

  // Selection, as byte offsets.
  bool HasSelection() const { return anchor_ != caret_; }
  uint64_t SelectionStart() const { return std::min(anchor_, caret_); }
  uint64_t Caret() const { return caret_; }
  // Selects [begin, end) and scrolls it into view (as much of it as a cut line shows).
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
  };
  Place CurrentPlace() const;
  void RestorePlace(const Place& place);

  // Long lines wrapped at the view's width instead of scrolled sideways. A line then takes as
  // many rows as it needs; the vertical scroll bar still counts lines.
  void SetWrap(bool on);
  bool Wrap() const { return wrap_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

  // The source's text, for subclasses; null without a source.
  const PaneText* Content() const;

 private:
  struct Span {
    const char* data;
    uint64_t start, size;
  };
  struct LineGeometry {
    uint64_t begin, end;  // content, without the line end
    uint64_t next;        // where the next line starts (Size() + 1 after the last)
    size_t shown;         // bytes drawn before a cut (== end - begin when not cut)
    bool cut;
  };

  const std::vector<Span>& Spans() const;
  uint64_t NextNewline(uint64_t from) const;  // Size() when there is none
  uint64_t LineStart(uint64_t line) const;
  LineGeometry Geometry(uint64_t start) const;
  void Index(std::string_view bytes);
  void ResetIndex();
  void UpdateScrollBars();
  void UpdateMetrics();
  uint64_t HitTest(const QPoint& at) const;
  // Wrapping: the columns of a row, the rows of a line (each row's first byte, from the line's
  // start; the cut note, when there is one, takes a row of its own after them), and the first
  // line that shows the end of the text.
  uint64_t RowColumns() const;
  std::vector<size_t> RowStarts(const LineGeometry& g) const;
  int RowsOf(const LineGeometry& g) const;
  uint64_t FirstLineShowingEnd() const;
  void FollowEnd();
  void PaintWrapped(QPaintEvent* event);
  void DrawCutNote(QPainter& painter, int x, int y, uint64_t bytes) const;
  uint64_t LineOf(uint64_t offset) const;
  int VisibleLines() const;
  void PaintHex(QPainter& painter);
  // The note drawn after the head of a cut line of `bytes` bytes, and its width in columns.
  static QString CutNote(uint64_t bytes);
  static int NoteColumns();

  Source source_;
  // The index: the start of every kStride-th line, the number of lines (1 + line feeds), the
  // start and length of the last line, the longest line's shown columns.
  static constexpr uint64_t kStride = 64;
  std::vector<uint64_t> sparse_{0};
  uint64_t lines_ = 1;
  uint64_t lastLineStart_ = 0;
  uint64_t indexed_ = 0;
  uint64_t widestColumns_ = 0;
  // The spans of the source's pieces, rebuilt when the text has grown.
  mutable std::vector<Span> spans_;
  mutable uint64_t spansSize_ = UINT64_MAX;
  mutable size_t spansPieces_ = 0;
  // Selection: from anchor_ to caret_.
  uint64_t anchor_ = 0, caret_ = 0;
  bool dragging_ = false;
  bool wrap_ = false;
  uint64_t generation_ = 0;
  uint64_t replacements_ = 0;
  int charWidth_ = 8, lineHeight_ = 16, ascent_ = 12;
  bool hex_ = false;
};

}  // namespace drelk::gui
