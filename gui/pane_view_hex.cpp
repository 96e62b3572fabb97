// The hex view: rows of a dump of the bytes in place of the lines of text.
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "codec/hex_dump.h"
#include "gui/pane_view.h"

namespace drelk::gui {

void PaneView::SetHexParts(HexParts parts) {
  hexPartsOf_ = std::move(parts);
  if (hex_) {
    FindHexParts();
    UpdateScrollBars();
    viewport()->update();
  }
}

void PaneView::FindHexParts() {
  hexParts_.clear();
  const PaneText* text = Content();
  if (!hexPartsOf_ || !text) return;
  for (const HexPart& part : hexPartsOf_(*text))
    if (part.size > 0 && part.begin + part.size <= indexed_) hexParts_.push_back(part);
}

void PaneView::SetHexView(bool on) {
  if (hex_ == on) return;
  hex_ = on;
  if (on) FindHexParts();
  anchor_ = caret_ = 0;  // a text selection means nothing over the dump
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

uint64_t PaneView::HexRowCount() const {
  if (hexParts_.empty()) return HexDumpLineCount(indexed_);
  uint64_t rows = hexParts_.size() - 1;  // the blank rows between the parts
  for (const HexPart& part : hexParts_) rows += HexDumpLineCount(part.size);
  return rows;
}

QString PaneView::HexRow(uint64_t row) const {
  HexPart whole{0, indexed_};
  const std::vector<HexPart> parts = hexParts_.empty() ? std::vector<HexPart>{whole} : hexParts_;
  for (const HexPart& part : parts) {
    const uint64_t rows = HexDumpLineCount(part.size);
    if (row < rows) {
      const uint64_t offset = row * kHexDumpBytesPerLine;
      const Text bytes =
          Range(part.begin + offset,
                part.begin + std::min<uint64_t>(offset + kHexDumpBytesPerLine, part.size));
      return QString::fromLatin1(HexDumpLineOf(bytes, offset, part.size));
    }
    if (row == rows) return {};  // the blank row after a part
    row -= rows + 1;
  }
  return {};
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

}  // namespace drelk::gui
