#include <gtest/gtest.h>

#include <limits>

#include "codec/text.h"

namespace drelk {
namespace {

TEST(TextOf, EndsAtTheFirstZeroByte) {
  EXPECT_EQ(TextOf(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(TextOf(std::string("\0x", 2)), "");
  EXPECT_EQ(TextOf("abc"), "abc");
  EXPECT_EQ(TextOf(""), "");
}

struct FindCase {
  const char* name;
  std::string text;
  std::string needle;
  int from;
  bool ignoreCase;
  int position;
};

const FindCase kFind[] = {
    {"First", "abcabc", "c", 1, false, 3},
    {"FromAPosition", "abcabc", "c", 4, false, 6},
    {"FromExactlyTheMatch", "abcabc", "abc", 4, false, 4},
    {"NotFound", "abc", "x", 1, false, -1},
    {"EmptyNeedle", "abc", "", 1, false, -1},
    {"FromBeyondTheEnd", "abc", "a", 9, false, -1},
    {"CaseCounts", "ABC", "b", 1, false, -1},
    {"IgnoreCase", "ABC", "b", 1, true, 2},
    {"GbkNeedle", "x\xD6\xD0\xCE\xC4", "\xCE\xC4", 1, false, 4},
    // B0 A1 then A1 alone: the only A1 A1 starts on a second byte.
    {"NeverFromASecondByte", "a\xB0\xA1\xA1", "\xA1\xA1", 1, false, -1},
    {"TrailByteIsNotALetter", "\xB0\x61", "a", 1, false, -1},
    // 81 41 and 81 61 are two characters; ignoring case must not make them equal.
    {"IgnoreCaseLeavesSecondBytesAlone", "\x81\x41", "\x81\x61", 1, true, -1},
    {"IgnoreCaseAfterGbk", "\xD6\xD0" "Ab", "aB", 1, true, 3},
    {"FromInsideACharacterMovesOn", "\xD6\xD0\xD6\xD0", "\xD6\xD0", 2, false, 3},
};

class Finding : public testing::TestWithParam<FindCase> {};

TEST_P(Finding, GivesTheFirstPositionOnACharacterBoundary) {
  const auto& c = GetParam();
  EXPECT_EQ(Find(c.text, c.needle, c.from, c.ignoreCase), c.position);
}
INSTANTIATE_TEST_SUITE_P(Cases, Finding, testing::ValuesIn(kFind),
                         [](const auto& info) { return std::string(info.param.name); });

struct SplitCase {
  const char* name;
  std::string text;
  std::string delimiter;
  std::vector<Text> members;
};

const SplitCase kSplit[] = {
    {"TrailingDelimiterGivesNoMember", "a|b|", "|", {"a", "b"}},
    {"EmptyMemberBetween", "a||b", "|", {"a", "", "b"}},
    {"EmptyMemberBeforeLeading", "|a", "|", {"", "a"}},
    {"EmptyTextGivesNothing", "", "|", {}},
    {"DelimiterOnly", "|", "|", {""}},
    {"TwoDelimiters", "||", "|", {"", ""}},
    {"NoDelimiter", "abc", "|", {"abc"}},
    {"LongDelimiter", "a\r\nb\r\n\r\nc", "\r\n", {"a", "b", "", "c"}},
    // 7C is the second byte of the character B0 7C.
    {"NeverInsideADoubleByteCharacter", "\xB0|x|y", "|", {"\xB0|x", "y"}},
    {"GbkDelimiter", "a\xA3\xAC" "b", "\xA3\xAC", {"a", "b"}},
};

class Splitting : public testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, KeepsEmptyMembersButNotATrailingOne) {
  EXPECT_EQ(Split(GetParam().text, GetParam().delimiter), GetParam().members);
}
INSTANTIATE_TEST_SUITE_P(Cases, Splitting, testing::ValuesIn(kSplit),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Blanks, OnlyTheAsciiAndTheFullWidthSpaceAreBlanks) {
  EXPECT_EQ(TrimBlanks("\xA1\xA1 a b \xA1\xA1 "), "a b");
  EXPECT_EQ(TrimLeftBlanks(" \xA1\xA1x "), "x ");
  EXPECT_EQ(TrimRightBlanks(" x\xA1\xA1 "), " x");
  EXPECT_EQ(TrimBlanks("\tx\n"), "\tx\n");
  EXPECT_EQ(RemoveBlanks("a \xA1\xA1"
                         "b\tc"),
            "ab\tc");
  EXPECT_TRUE(IsBlank(" \xA1\xA1 "));
  EXPECT_TRUE(IsBlank(""));
  EXPECT_FALSE(IsBlank(" \t"));
}

TEST(Blanks, AFullWidthSpaceCountsOnlyAsAWholeCharacter) {
  // B0 A1 is a character; the A1 after it stands alone and is not a blank.
  EXPECT_EQ(TrimRightBlanks("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
  EXPECT_EQ(TrimRightBlanks("\xB0\xA1\xA1\xA1"), "\xB0\xA1");
  EXPECT_EQ(RemoveBlanks("\xB0\xA1\xA1\xB0"), "\xB0\xA1\xA1\xB0");
  // 81 20 is a character: its second byte is no ASCII space.
  EXPECT_EQ(TrimRightBlanks("\x81 "), "\x81 ");
  EXPECT_EQ(RemoveBlanks("\x81 x"), "\x81 x");
}

TEST(CaseChange, ChangesAsciiLettersOnly) {
  EXPECT_EQ(ToUpperAscii("abc-\xD6\xD0z"), "ABC-\xD6\xD0Z");
  EXPECT_EQ(ToLowerAscii("ABC-\xD6\xD0Z"), "abc-\xD6\xD0z");
  // The second bytes 61 and 41 belong to the characters 81 61 and B0 41.
  EXPECT_EQ(ToUpperAscii("\x81"
                         "a"
                         "b"),
            "\x81"
            "a"
            "B");
  EXPECT_EQ(ToLowerAscii("\xB0"
                         "A"
                         "B"),
            "\xB0"
            "A"
            "b");
  EXPECT_TRUE(EqualsIgnoreCaseAscii("Content-Length", "content-length"));
  EXPECT_FALSE(
      EqualsIgnoreCaseAscii("\x81"
                            "A",
                            "\x81"
                            "a"));
  EXPECT_FALSE(EqualsIgnoreCaseAscii("ab", "abc"));
}

struct IntCase {
  const char* name;
  std::string text;
  int64_t value;
};

const IntCase kToInt[] = {
    {"Plain", "123", 123},
    {"Negative", "-42", -42},
    {"Plus", "+7", 7},
    {"StopsAtTheFirstNonDigit", "12abc", 12},
    {"FractionDropped", "12.9", 12},
    {"NoNumberIsZero", "abc", 0},
    {"EmptyIsZero", "", 0},
    {"SignAloneIsZero", "-", 0},
    {"FullWidthDigits", "\xA3\xB1\xA3\xB2\xA3\xB3", 123},
    {"FullWidthMinus", "\xA3\xAD\xA3\xB5", -5},
    {"MixedWidths",
     "1\xA3\xB0"
     "0",
     100},
    {"LeadingBlanks",
     " \xA1\xA1"
     "8",
     8},
    {"SaturatesHigh", "99999999999999999999", std::numeric_limits<int64_t>::max()},
    {"SaturatesLow", "-99999999999999999999", std::numeric_limits<int64_t>::min()},
    {"GbkCharacterIsNotADigit",
     "\xD6\xD0"
     "1",
     0},
};

class TextToInteger : public testing::TestWithParam<IntCase> {};

TEST_P(TextToInteger, ReadsTheDecimalNumberAtTheStart) {
  EXPECT_EQ(TextToInt(GetParam().text), GetParam().value);
}
INSTANTIATE_TEST_SUITE_P(Cases, TextToInteger, testing::ValuesIn(kToInt),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IntToText, SignedDecimalWithoutPadding) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-5), "-5");
  EXPECT_EQ(IntToText(1234567), "1234567");
  EXPECT_EQ(IntToText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(TextToInt(IntToText(std::numeric_limits<int64_t>::min())),
            std::numeric_limits<int64_t>::min());
}

TEST(FoldFullWidth, FoldsFullWidthFormsAndKeepsOtherCharacters) {
  EXPECT_EQ(FoldFullWidth("\xA3\xC1\xA3\xE1\xA1\xA1\xA3\xBD"), "Aa =");
  EXPECT_EQ(FoldFullWidth("\xD6\xD0\xA3"), "\xD6\xD0\xA3");
}

}  // namespace
}  // namespace drelk
