// The hex dump: single lines as a view asks for them, the whole dump as a stream, and the same
// lines as `hexdump -C -v` writes.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <random>
#include <string>

#include "codec/hex_dump.h"

namespace drelk {
namespace {

struct LineCase {
  const char* name;
  std::string bytes;
  size_t line;
  std::string expected;
};

class HexLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(HexLine, IsTheLineAsWritten) {
  EXPECT_EQ(HexDumpLine(GetParam().bytes, GetParam().line), GetParam().expected);
}

std::string AllBytes() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HexLine,
    ::testing::Values(
        LineCase{"FullLine", "HTTP/1.1 200 OK\r\nrest", 0,
                 "00000000  48 54 54 50 2f 31 2e 31  20 32 30 30 20 4f 4b 0d  |HTTP/1.1 200 OK.|"},
        // a short last line is padded so the printable column lines up
        LineCase{"ShortLastLine", "HTTP/1.1 200 OK\r\nrest", 1,
                 "00000010  0a 72 65 73 74                                    |.rest|"},
        LineCase{"NineBytesCrossTheGroups", "123456789", 0,
                 "00000000  31 32 33 34 35 36 37 38  39                       |123456789|"},
        LineCase{"OneByte", std::string(1, '\0'), 0,
                 "00000000  00                                                |.|"},
        // GBK "中文" and every byte outside 0x20..0x7E show as "."
        LineCase{"GbkAndControlBytesAreDots", "\xd6\xd0\xce\xc4\t\x7f~ ", 0,
                 "00000000  d6 d0 ce c4 09 7f 7e 20                           |......~ |"},
        LineCase{"LastLineOfAllByteValues", AllBytes(), 15,
                 "000000f0  f0 f1 f2 f3 f4 f5 f6 f7  f8 f9 fa fb fc fd fe ff  |................|"},
        LineCase{"PrintableRange", AllBytes(), 7,
                 "00000070  70 71 72 73 74 75 76 77  78 79 7a 7b 7c 7d 7e 7f  |pqrstuvwxyz{|}~.|"},
        LineCase{"PastTheEnd", "abc", 1, ""}, LineCase{"NoBytes", "", 0, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HexDump, LineCountCoversEveryByte) {
  EXPECT_EQ(HexDumpLineCount(0), 0u);
  EXPECT_EQ(HexDumpLineCount(1), 1u);
  EXPECT_EQ(HexDumpLineCount(16), 1u);
  EXPECT_EQ(HexDumpLineCount(17), 2u);
  EXPECT_EQ(HexDumpLineCount(size_t{100} << 20), size_t{100} << 16);
}

// A line made from its own bytes is the line of the whole buffer, short last line and wide
// offsets included.
TEST(HexDump, LineOfItsOwnBytesIsTheSameLine) {
  std::string bytes;
  for (int i = 0; i < 50; ++i) bytes += static_cast<char>(i * 37);
  for (size_t line = 0; line < HexDumpLineCount(bytes.size()); ++line) {
    const size_t offset = line * kHexDumpBytesPerLine;
    EXPECT_EQ(HexDumpLineOf(std::string_view(bytes).substr(offset, 16), offset, bytes.size()),
              HexDumpLine(bytes, line));
  }
  EXPECT_EQ(HexDumpLineOf("ab", size_t{1} << 32, (size_t{1} << 32) + 2).substr(0, 10),
            "100000000 ");
  EXPECT_EQ(HexDumpLineOf("", 0, 0), "");
}

// A view over more than 4 GiB (untouched pages of an anonymous mapping) asks for its last line:
// the offsets grow a digit, and only that line's bytes are read.
TEST(HexDump, OffsetsPastFourGibGetMoreDigits) {
  const size_t size = (size_t{1} << 32) + 20;
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no 4 GiB mapping here";
  std::string_view bytes(static_cast<const char*>(map), size);
  EXPECT_EQ(HexDumpLine(bytes, HexDumpLineCount(size) - 1),
            "100000010  00 00 00 00                                       |....|");
  EXPECT_EQ(HexDumpLine(bytes, 0).substr(0, 11), "000000000  ");
  munmap(map, size);
}

TEST(HexDump, StreamIsEveryLineInPiecesNeverOneForALargeBuffer) {
  std::mt19937 rng(7);
  std::string bytes(200000, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  std::string whole;
  size_t pieces = 0;
  WriteHexDump(bytes, [&](std::string_view piece) {
    whole += piece;
    ++pieces;
  });
  std::string expected;
  for (size_t i = 0; i < HexDumpLineCount(bytes.size()); ++i)
    expected += HexDumpLine(bytes, i) + "\n";
  EXPECT_EQ(whole, expected);
  EXPECT_GT(pieces, 1u);
  WriteHexDump("", [](std::string_view) { ADD_FAILURE() << "no piece for no bytes"; });
}

// `hexdump -C -v` (util-linux) as the reference: its lines, without the closing offset line.
std::string Hexdump(const std::string& bytes) {
  char name[] = "/tmp/drelk-hexdump-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "?";
  FILE* f = fdopen(fd, "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  std::string out;
  if (FILE* p = popen(("hexdump -C -v " + std::string(name)).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::remove(name);
  size_t last = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  return last == std::string::npos ? std::string() : out.substr(0, last + 1);
}

TEST(HexDump, SameLinesAsHexdumpForEveryShortLengthAndRandomBytes) {
  if (std::system("command -v hexdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "no hexdump";
  std::mt19937 rng(11);
  for (size_t length : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
                        size_t{17}, size_t{31}, size_t{33}, size_t{4099}}) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    std::string ours;
    WriteHexDump(bytes, [&](std::string_view piece) { ours += piece; });
    EXPECT_EQ(ours, Hexdump(bytes)) << length << " bytes";
  }
}

}  // namespace
}  // namespace drelk
