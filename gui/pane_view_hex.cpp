// The hex view: rows of a dump of the bytes in place of the lines of text.
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "codec/hex_dump.h"
#include "gui/pane_view.h"

namespace drelk::gui {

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

}  // namespace drelk::gui
