// The find bar's search: whole matches on character boundaries, over pieces, a chunk at a time.
#include <gtest/gtest.h>

#include <random>

#include "codec/text_search.h"

namespace drelk {
namespace {

using Starts = std::vector<uint64_t>;

struct Case {
  const char* name;
  std::string text;
  std::string needle;
  bool ignoreCase;
  Starts starts;
};

// 中文 D6 D0 CE C4; 乗 81 5C (its second byte is '\'); 81 41 is a character whose second byte is
// 'A'.
const Case kCases[] = {
    {"Plain", "abcabc", "bc", false, {1, 4}},
    {"NoOverlap", "aaaaa", "aa", false, {0, 2}},
    {"EmptyNeedle", "abc", "", false, {}},
    {"NotAcrossTwoCharacters", "\xD6\xD0\xCE\xC4", "\xD0\xCE", false, {}},
    {"SecondCharacter", "\xD6\xD0\xCE\xC4", "\xCE\xC4", false, {2}},
    {"NotTheSecondByteBackslash", "\x81\x5C\\", "\\", false, {2}},
    {"LeadThatStandsAlone",
     "\x81"
     "1ab",
     "1ab",
     false,
     {1}},
    {"OddRunThenTrail",
     "\x81\x82\x83"
     "A",
     "\x83"
     "A",
     false,
     {2}},
    {"EvenRunThenLead", "\x81\x82\x83\x84", "\x83\x84", false, {2}},
    {"IgnoringCase", "Hello HELLO hello", "hello", true, {0, 6, 12}},
    {"CaseMatters", "Hello HELLO hello", "hello", false, {12}},
    {"FoldedSecondByteIsNoLetter",
     "\x81\x41"
     "a",
     "a",
     true,
     {2}},
    {"CharactersCompareExactly", "x\x81\x61", "x\x81\x41", true, {}},
    {"NeedleLongerThanText", "ab", "abc", false, {}},
};

class Finding : public testing::TestWithParam<Case> {};

TEST_P(Finding, GivesWholeMatchesOnCharacterBoundaries) {
  const Case& c = GetParam();
  TextSearch search(c.needle, c.ignoreCase);
  TextSearch::Matches all = search.FindAll({c.text}, 100);
  EXPECT_EQ(all.starts, c.starts);
  EXPECT_EQ(all.count, c.starts.size());
  EXPECT_EQ(search.Next({c.text}, 0), c.starts.empty() ? TextSearch::kNone : c.starts.front());
}

INSTANTIATE_TEST_SUITE_P(Cases, Finding, testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The matches found by walking the text character by character: at each character start a match
// is taken unless it would overlap the one before.
Starts Reference(const std::string& text, const std::string& needle) {
  Starts out;
  size_t nextAllowed = 0;
  for (size_t at = 0; at < text.size();) {
    if (at >= nextAllowed && text.compare(at, needle.size(), needle) == 0) {
      out.push_back(at);
      nextAllowed = at + needle.size();
    }
    const auto c = static_cast<unsigned char>(text[at]);
    const auto t = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    at += c >= 0x81 && c <= 0xFE && t >= 0x40 && t != 0x7F && t != 0xFF ? 2 : 1;
  }
  return out;
}

TEST(TextSearch, PiecesAndChunksOfAnySizeFindWhatACharacterWalkFinds) {
  std::mt19937 rng(1414);
  const std::string alphabet[] = {"a",  "b",    "\n",   "\xD6\xD0", "\xB0\xA1", "\x81\x5C",
                                  "\\", "\x81", "\xFF", "\x80",     "ab"};
  const std::string needles[] = {"a", "ab", "\xD0\xB0", "\xB0\xA1", "\\", "a\xD6\xD0", "\x81"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % std::size(alphabet)];
    // The same text in random pieces, searched in chunks of a few bytes.
    TextSearch::Pieces pieces;
    for (size_t at = 0; at < text.size();) {
      const size_t len = std::min<size_t>(text.size() - at, 1 + rng() % 40);
      pieces.push_back(std::string_view(text).substr(at, len));
      at += len;
    }
    for (const std::string& needle : needles) {
      TextSearch search(needle, false);
      search.chunkBytes = 1 + rng() % 50;
      const Starts expected = Reference(text, needle);
      TextSearch::Matches got = search.FindAll(pieces, 1000);
      ASSERT_EQ(got.starts, expected) << round;
      // Next from the end of each match finds the one after it (a needle of whole characters
      // ends its matches on a character boundary).
      if (needle == "\x81") continue;
      for (size_t k = 0; k + 1 < expected.size(); ++k)
        ASSERT_EQ(search.Next(pieces, expected[k] + needle.size()), expected[k + 1]);
    }
  }
}

TEST(TextSearch, CountsEveryMatchAndKeepsTheFirstOnesAndThePumpRunsBetweenChunks) {
  const std::string text(1 << 20, 'x');
  int pumped = 0;
  Heartbeat pump([&] { ++pumped; }, std::chrono::milliseconds(0), 1);
  TextSearch search("xx", false);
  search.chunkBytes = 64 << 10;
  TextSearch::Matches all = search.FindAll({text}, 10, &pump);
  EXPECT_EQ(all.count, uint64_t{1} << 19);
  EXPECT_EQ(all.starts, (Starts{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
  EXPECT_GE(pumped, 15);

  // Told to stop after the third chunk, it says so and has counted only what it read.
  int chunks = 0;
  bool stopped = false;
  TextSearch::Matches part = search.FindAll(
      {text}, 10, &pump, [&] { return ++chunks < 3; }, &stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(part.count, uint64_t{3} * (32 << 10));
  const std::string tail = text + "y";
  TextSearch y("y", false);
  y.chunkBytes = 64 << 10;
  EXPECT_EQ(y.Next({tail}, 0, &pump), uint64_t{1} << 20);
  EXPECT_EQ(y.Next({tail}, 0, &pump, [] { return false; }), TextSearch::kNone);
}

}  // namespace
}  // namespace drelk
