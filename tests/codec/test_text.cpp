#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "codec/text.h"

namespace drelk {
namespace {

TEST(TextOf, EndsAtTheFirstZeroByte) {
  EXPECT_EQ(TextOf(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(TextOf(std::string("\0x", 2)), "");
  EXPECT_EQ(TextOf("abc"), "abc");
  EXPECT_EQ(TextOf(""), "");
}

TEST(GbkCharWidth, StepsOverWholeCharactersAndALoneLeadByteAtTheEnd) {
  // "a", D6 D0, 81 40 (a second byte in the ASCII range), then a lead byte with nothing after it.
  const std::string text = "a\xD6\xD0\x81\x40\xB0";
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size(); at += GbkCharWidth(text, at)) starts.push_back(at);
  EXPECT_EQ(starts, (std::vector<size_t>{0, 1, 3, 5}));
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
    {"IgnoreCaseAfterGbk",
     "\xD6\xD0"
     "Ab",
     "aB", 1, true, 3},
    {"FromInsideACharacterMovesOn", "\xD6\xD0\xD6\xD0", "\xD6\xD0", 2, false, 3},
    // 80 (the euro sign) is a character of its own and FF leads nothing: the byte after either
    // starts a character.
    {"AfterTheEuroSign", "\x80|", "|", 1, false, 2},
    {"AfterFF", "\xFF|", "|", 1, false, 2},
    {"IgnoreCaseAfterTheEuroSign",
     "\x80"
     "A",
     "a", 1, true, 2},
};

class Finding : public testing::TestWithParam<FindCase> {};

TEST_P(Finding, GivesTheFirstPositionOnACharacterBoundary) {
  const auto& c = GetParam();
  EXPECT_EQ(Find(c.text, c.needle, c.from, c.ignoreCase), c.position);
}
INSTANTIATE_TEST_SUITE_P(Cases, Finding, testing::ValuesIn(kFind),
                         [](const auto& p) { return std::string(p.param.name); });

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
    {"GbkDelimiter",
     "a\xA3\xAC"
     "b",
     "\xA3\xAC",
     {"a", "b"}},
    {"EuroSignAndFFAreOneByteEach", "a\x80|b|\xff|c", "|", {"a\x80", "b", "\xff", "c"}},
};

class Splitting : public testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, KeepsEmptyMembersButNotATrailingOne) {
  EXPECT_EQ(Split(GetParam().text, GetParam().delimiter), GetParam().members);
}
INSTANTIATE_TEST_SUITE_P(Cases, Splitting, testing::ValuesIn(kSplit),
                         [](const auto& p) { return std::string(p.param.name); });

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
  // 80 and FF are one-byte characters: a space after either is a blank.
  EXPECT_EQ(TrimRightBlanks("x\x80 "), "x\x80");
  EXPECT_EQ(TrimRightBlanks("x\xFF "), "x\xFF");
  EXPECT_EQ(RemoveBlanks("\x80 \xFF "), "\x80\xFF");
}

// The lead-byte range of code page 936 at its edges, and the width a scan steps by.
TEST(GbkLeadBytes, AreEightyOneToFE) {
  EXPECT_FALSE(IsGbkLead(0x7F));
  EXPECT_FALSE(IsGbkLead(0x80));
  EXPECT_TRUE(IsGbkLead(0x81));
  EXPECT_TRUE(IsGbkLead(0xFE));
  EXPECT_FALSE(IsGbkLead(0xFF));
  // "a", 80, FF, 81 40, then a lead byte with nothing after it.
  const std::string text = "a\x80\xFF\x81\x40\xB0";
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size(); at += GbkCharWidth(text, at)) starts.push_back(at);
  EXPECT_EQ(starts, (std::vector<size_t>{0, 1, 2, 3, 5}));
}

// The converter's step takes two bytes only for a well-formed pair; the plain step takes any lead
// byte with the byte after it. Both are usable at compile time, for byte tables.
TEST(GbkPairWidth, TakesTwoBytesOnlyForAWellFormedPair) {
  static_assert(GbkPairWidth("\x81\x40", 0) == 2 && GbkPairWidth("\x81\x7F", 0) == 1);
  static_assert(IsGbkTrail(0x40) && !IsGbkTrail(0x7F) && !IsGbkTrail(0xFF));
  // "a", 80, FF, 81 40, B0 7F, FE 30, D6 D0, then a lead byte with nothing after it.
  const std::string text = "a\x80\xFF\x81\x40\xB0\x7F\xFE\x30\xD6\xD0\xB0";
  std::vector<size_t> pairSteps, charSteps;
  for (size_t at = 0; at < text.size(); at += GbkPairWidth(text, at)) pairSteps.push_back(at);
  for (size_t at = 0; at < text.size(); at += GbkCharWidth(text, at)) charSteps.push_back(at);
  EXPECT_EQ(pairSteps, (std::vector<size_t>{0, 1, 2, 3, 5, 6, 7, 8, 9, 11}));
  EXPECT_EQ(charSteps, (std::vector<size_t>{0, 1, 2, 3, 5, 7, 9, 11}));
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
                         [](const auto& p) { return std::string(p.param.name); });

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

// The edges of both byte ranges of a well-formed pair.
TEST(IsGbkPair, LeadAndTrailMustBothBeInRange) {
  struct Case {
    unsigned char lead, trail;
    bool pair;
  };
  const Case cases[] = {
      {0x81, 0x40, true},  {0xFE, 0xFE, true},  {0xD6, 0xD0, true},  {0xA1, 0x80, true},
      {0x80, 0x40, false}, {0xFF, 0x40, false}, {0x7F, 0x40, false}, {0x81, 0x3F, false},
      {0x81, 0x7F, false}, {0x81, 0xFF, false}, {0x81, 0x00, false}, {0x41, 0x42, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsGbkPair(c.lead, c.trail), c.pair) << std::hex << int{c.lead} << " " << int{c.trail};
}

}  // namespace
}  // namespace drelk
