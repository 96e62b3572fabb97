// Line by line comparison of two replies: the rows of a side-by-side view.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/charset.h"
#include "model/line_diff.h"

namespace drelk {
namespace {

using Kind = LineDiffRow::Kind;

// "=L:R" same, "~L:R" changed, "-L" left only, "+R" right only, space separated.
std::string Render(const std::vector<LineDiffRow>& rows) {
  // No rows give an empty string, which is what the case of two empty texts expects. The separator
  // goes in front of a row once something is written, so there is none at either end.
  std::string out;
  for (const LineDiffRow& r : rows) {
    if (!out.empty()) out += ' ';
    switch (r.kind) {
      case Kind::Same:
        out += "=" + std::to_string(r.left) + ":" + std::to_string(r.right);
        break;
      case Kind::Changed:
        out += "~" + std::to_string(r.left) + ":" + std::to_string(r.right);
        break;
      case Kind::LeftOnly:
        // A one-sided row must carry -1 for the side it lacks. Any other index adds a "?", which
        // no expected string contains, so the comparison fails instead of hiding the stray index.
        out += "-" + std::to_string(r.left) + (r.right == -1 ? "" : "?");
        break;
      case Kind::RightOnly:
        out += "+" + std::to_string(r.right) + (r.left == -1 ? "" : "?");
        break;
    }
  }
  return out;
}

struct DiffCase {
  // Free prose with spaces, shown through PrintTo when a case fails. It is not part of the test's
  // name, since this suite is instantiated without a name generator.
  const char* what;
  std::string left, right;
  std::string rows;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DiffCase.
void PrintTo(const DiffCase& c, std::ostream* os) {
  *os << c.what;
}

class LineDiff : public testing::TestWithParam<DiffCase> {};

TEST_P(LineDiff, GivesTheRowsOfTheSideBySideView) {
  EXPECT_EQ(Render(DiffLines(GetParam().left, GetParam().right)), GetParam().rows);
}

// Between two equal rows, removed and added lines pair up in order and the surplus stays
// one-sided: x, y against z gives ~1:1 for x and z, then -2 for y. A moved line is not paired with
// itself, because the equal rows b, c, d lie between its -0 and its +3.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineDiff,
    testing::Values(
        DiffCase{"two empty texts", "", "", ""}, DiffCase{"equal", "a\nb", "a\nb", "=0:0 =1:1"},
        DiffCase{"one line changed", "a\nb\nc", "a\nB\nc", "=0:0 ~1:1 =2:2"},
        DiffCase{"a line added at the end", "a\nb", "a\nb\nc", "=0:0 =1:1 +2"},
        DiffCase{"a line removed at the start", "x\na\nb", "a\nb", "-0 =1:0 =2:1"},
        DiffCase{"CR LF and LF lines are the same lines", "a\r\nb\r\n", "a\nb", "=0:0 =1:1"},
        DiffCase{"a line moved to the end", "a\nb\nc\nd", "b\nc\nd\na", "-0 =1:0 =2:1 =3:2 +3"},
        DiffCase{"two removed and one added pair up once", "a\nx\ny\nb", "a\nz\nb",
                 "=0:0 ~1:1 -2 =3:2"},
        DiffCase{"GBK lines compared byte for byte", Gbk("成功\r\n失败"), Gbk("成功\r\n完成"),
                 "=0:0 ~1:1"},
        DiffCase{"everything added", "", "a\nb", "+0 +1"},
        DiffCase{"a blank line removed", "a\n\nb", "a\nb", "=0:0 -1 =2:1"},
        DiffCase{"letter case counts", "Code", "code", "~0:0"}));

// A line feed ends a line rather than opening another, so "a\n" is one line while "\n\n" in the
// middle leaves an empty one. A carriage return is dropped only directly before a line feed; the
// last "a\r" keeps it.
TEST(SplitLines, CutsAtLineFeedsWithoutTheirCarriageReturns) {
  EXPECT_EQ(SplitLines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(SplitLines("a\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(SplitLines("a\r"), (std::vector<std::string_view>{"a\r"}));
  EXPECT_EQ(SplitLines(""), (std::vector<std::string_view>{}));
}

// The length of the longest common subsequence of lines, by the textbook table.
size_t Lcs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // t[i][j] is the answer for the first i lines of a and the first j of b. The extra row and
  // column of zeros stand for an empty prefix, so i - 1 and j - 1 are valid from 1 on.
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

// Every line of each side in exactly one row, in order; same rows hold equal lines.
void ExpectCoversBothSides(const std::string& left, const std::string& right,
                           const std::vector<LineDiffRow>& rows) {
  const auto a = SplitLines(left), b = SplitLines(right);
  // The next index expected on each side. Counting up from 0 catches a skipped, repeated or
  // swapped line.
  int nextLeft = 0, nextRight = 0;
  for (const LineDiffRow& r : rows) {
    if (r.left >= 0) {
      EXPECT_EQ(r.left, nextLeft++) << left << "|" << right;
    }
    if (r.right >= 0) {
      EXPECT_EQ(r.right, nextRight++) << left << "|" << right;
    }
    EXPECT_EQ(r.left >= 0, r.kind != Kind::RightOnly);
    EXPECT_EQ(r.right >= 0, r.kind != Kind::LeftOnly);
    if (r.kind == Kind::Same) {
      EXPECT_EQ(a[r.left], b[r.right]);
    }
    if (r.kind == Kind::Changed) {
      EXPECT_NE(a[r.left], b[r.right]);
    }
  }
  // Without these totals, rows that stop before the last lines would still pass the loop.
  EXPECT_EQ(nextLeft, static_cast<int>(a.size()));
  EXPECT_EQ(nextRight, static_cast<int>(b.size()));
}

// Gives 0 to most lines, each "a", "b" or "c". So few letters make repeated lines common, and with
// them many competing alignments.
std::string RandomLines(std::mt19937& gen, int most) {
  std::string text;
  const int lines = static_cast<int>(gen() % (most + 1));
  for (int i = 0; i < lines; ++i) text += std::string(1, static_cast<char>('a' + gen() % 3)) + "\n";
  return text;
}

TEST(LineDiffProperty, KeepsAsManySameLinesAsTheLongestCommonSubsequence) {
  // A fixed seed gives the same 400 pairs on each run, so a failure can be repeated.
  std::mt19937 gen(16);
  for (int round = 0; round < 400; ++round) {
    const std::string left = RandomLines(gen, 12), right = RandomLines(gen, 12);
    const std::vector<LineDiffRow> rows = DiffLines(left, right);
    ExpectCoversBothSides(left, right, rows);
    size_t same = 0;
    for (const LineDiffRow& r : rows) same += r.kind == Kind::Same;
    // Several alignments can be equally long, so the number of same rows is compared and not which
    // lines they hold.
    EXPECT_EQ(same, Lcs(SplitLines(left), SplitLines(right))) << left << "|" << right;
  }
}

TEST(LineDiffProperty, PastTheEditLimitTheMiddleIsPairedByPosition) {
  // One line added at the start and another removed at the end: two edits, but shifted by one.
  std::string left = "head\n", right = "head\nnew\n";
  for (int i = 0; i < 30; ++i) {
    left += "line " + std::to_string(i) + "\n";
    right += "line " + std::to_string(i) + "\n";
  }
  left += "old\ntail\n";
  right += "tail\n";
  auto same = [](const std::vector<LineDiffRow>& rows) {
    size_t n = 0;
    for (const LineDiffRow& r : rows) n += r.kind == Kind::Same;
    return n;
  };
  // Two edits exceed a limit of 1, so only head and tail remain the same. With the default limit
  // below, the 30 shifted lines are matched too, which makes 32.
  const std::vector<LineDiffRow> cheap = DiffLines(left, right, 1);
  ExpectCoversBothSides(left, right, cheap);
  EXPECT_EQ(same(cheap), 2u);
  const std::vector<LineDiffRow> found = DiffLines(left, right);
  ExpectCoversBothSides(left, right, found);
  EXPECT_EQ(same(found), 32u);
}

// What changed inside a changed line, as runs of bytes on each side.
struct InLineCase {
  const char* name;
  std::string left, right;
  // Byte offsets, start included and end excluded: {2, 4} in "abXYc" is "XY".
  std::vector<ByteSpan> removed, added;
  int maxEdits = 400;
};

void PrintTo(const InLineCase& c, std::ostream* os) {
  *os << c.name;
}

class InLine : public ::testing::TestWithParam<InLineCase> {};

TEST_P(InLine, MarksOnlyTheChangedCharacters) {
  const InLineCase& c = GetParam();
  const InLineDiff d = DiffInLine(c.left, c.right, c.maxEdits);
  EXPECT_EQ(d.left, c.removed);
  EXPECT_EQ(d.right, c.added);
}

// The names become part of the test names, so they must be unique and free of spaces. In
// TrailByteLikeAscii the left 5C is the second half of a character and must not match the lone
// backslash on the right, hence {1, 3} against {1, 2}. PastTheLimit has the shape of TwoApart, but
// with a limit of 1 the unchanged "b" falls inside the single run {1, 4}.
INSTANTIATE_TEST_SUITE_P(
    Cases, InLine,
    ::testing::Values(
        InLineCase{"OneDigit", "\"code\":0,", "\"code\":1,", {{7, 8}}, {{7, 8}}},
        // Two changes apart: the characters between them are not marked.
        InLineCase{"TwoApart", "a=1&b=2", "a=3&b=4", {{2, 3}, {6, 7}}, {{2, 3}, {6, 7}}},
        InLineCase{"Inserted", "abc", "abXYc", {}, {{2, 4}}},
        InLineCase{"Removed", "abXYc", "abc", {{2, 4}}, {}},
        InLineCase{"Identical", "same", "same", {}, {}},
        InLineCase{"FromEmpty", "", "new", {}, {{0, 3}}},
        // "张" B5 C5 and "派" C5 C9 share the byte C5: a character is never split.
        InLineCase{"DoubleByteWhole", "\xB5\xC5\xC9", "\xC5\xC9\xC9", {{0, 2}}, {{0, 2}}},
        InLineCase{"TrailByteLikeAscii", "x\xB5\x5C", "x\x5C", {{1, 3}}, {{1, 2}}},
        // Past the limit: one run from the first to the last difference on each side.
        InLineCase{"PastTheLimit", "a1b2c", "a3b4c", {{1, 4}}, {{1, 4}}, 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace drelk
