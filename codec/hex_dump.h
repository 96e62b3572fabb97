// A hex dump of bytes, one line per 16 bytes, as `hexdump -C` writes it: the offset in hex, the
// 16 bytes in hex in two groups of 8, and the printable ASCII bytes between bars (others as ".").
//
//   00000000  48 54 54 50 2f 31 2e 31  20 32 30 30 20 4f 4b 0d  |HTTP/1.1 200 OK.|
//
// A line can be made on its own, so a view shows a huge buffer by making only the lines on
// screen.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace drelk {

inline constexpr size_t kHexDumpBytesPerLine = 16;

// Lines of the dump of `size` bytes; 0 for none.
size_t HexDumpLineCount(size_t size);

// Line `lineIndex` (from 0) of the dump of `bytes`, without a line end; empty past the last line.
// The offset has 8 hex digits, more when the offset of the last line of `bytes` needs them, so
// every line of one dump has the same width. A short last line is padded to the same width.
std::string HexDumpLine(std::string_view bytes, size_t lineIndex);

// The same line made from its own bytes: `line` holds the (up to 16) bytes at `offset` of a
// dump of `totalSize` bytes, so a view over bytes in pieces needs no contiguous copy.
std::string HexDumpLineOf(std::string_view line, size_t offset, size_t totalSize);

// Every line of the dump of `bytes`, each ended by "\n", handed to `sink` in order, in pieces of
// some tens of KiB (never one piece for the whole of a large buffer). Nothing for no bytes.
void WriteHexDump(std::string_view bytes, const std::function<void(std::string_view)>& sink);

}  // namespace drelk
