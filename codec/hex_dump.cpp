#include "codec/hex_dump.h"

namespace drelk {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr size_t kPieceLines = 1024;

// Hex digits the offsets of a dump of `size` bytes need: 8, or more past 4 GiB.
int OffsetDigits(size_t size) {
  size_t last = size == 0 ? 0 : (size - 1) / kHexDumpBytesPerLine * kHexDumpBytesPerLine;
  int digits = 8;
  while (digits < 16 && (last >> (4 * digits)) != 0) ++digits;
  return digits;
}

// Appends the line of the bytes `line` found at `offset` to `out`.
void AppendBytesLine(std::string_view line, size_t offset, int digits, std::string& out) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(offset >> shift) & 0xF];
  out += ' ';
  for (size_t i = 0; i < kHexDumpBytesPerLine; ++i) {
    if (i % 8 == 0) out += ' ';
    if (i < line.size()) {
      const auto c = static_cast<unsigned char>(line[i]);
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += ' ';
    } else {
      out += "   ";
    }
  }
  out += " |";
  for (unsigned char c : line) out += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
  out += '|';
}

// Appends line `lineIndex` of `bytes` to `out`.
void AppendLine(std::string_view bytes, size_t lineIndex, int digits, std::string& out) {
  const size_t offset = lineIndex * kHexDumpBytesPerLine;
  if (offset >= bytes.size()) return;
  AppendBytesLine(bytes.substr(offset, kHexDumpBytesPerLine), offset, digits, out);
}

}  // namespace

size_t HexDumpLineCount(size_t size) {
  return (size + kHexDumpBytesPerLine - 1) / kHexDumpBytesPerLine;
}

std::string HexDumpLine(std::string_view bytes, size_t lineIndex) {
  std::string out;
  if (lineIndex >= HexDumpLineCount(bytes.size())) return out;
  out.reserve(96);
  AppendLine(bytes, lineIndex, OffsetDigits(bytes.size()), out);
  return out;
}

std::string HexDumpLineOf(std::string_view line, size_t offset, size_t totalSize) {
  std::string out;
  if (line.empty()) return out;
  out.reserve(96);
  AppendBytesLine(line.substr(0, kHexDumpBytesPerLine), offset, OffsetDigits(totalSize), out);
  return out;
}

void WriteHexDump(std::string_view bytes, const std::function<void(std::string_view)>& sink) {
  const size_t lines = HexDumpLineCount(bytes.size());
  const int digits = OffsetDigits(bytes.size());
  std::string piece;
  piece.reserve(kPieceLines * 96);
  for (size_t line = 0; line < lines; ++line) {
    AppendLine(bytes, line, digits, piece);
    piece += '\n';
    if ((line + 1) % kPieceLines == 0 || line + 1 == lines) {
      sink(piece);
      piece.clear();
    }
  }
}

}  // namespace drelk
