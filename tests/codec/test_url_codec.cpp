/*
 * Checks the URL escaping and unescaping of GBK text from both sides. Two tables give exact pairs
 * for UrlEncodeText and PercentDecode, and round trips over single bytes and random texts tie the
 * two together. PercentDecode then serves as the yardstick for PercentDecodeInPlace, on the small
 * cases and on texts of several megabytes. UrlDecodeUtf8 adds the charset step, so its tests look
 * at what becomes of UTF-8 and of bytes that are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <random>

#include "codec/charset.h"
#include "codec/url_codec.h"

namespace drelk {
namespace {

// Both tables use this type: "in" is plain text for the encoder's rows and escaped text for the
// decoder's.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// A blank gives %20 and a plus sign %2B, so a decoder that leaves "+" alone still restores both.
const Case kEncode[] = {
    {"Blank", "a b", "a%20b"},
    {"DigitsAndLettersStay", "Ab9", "Ab9"},
    {"UnreservedMarksAreEscaped", "-_.~", "%2D%5F%2E%7E"},
    {"ReservedMarksAreEscaped", "x+y/z=", "x%2By%2Fz%3D"},
    {"AmpersandAndPercent", "&%", "%26%25"},
    {"GbkBytesNotUtf8", "\xD6\xD0", "%D6%D0"},
    {"LineFeed", "\n", "%0A"},
    {"HighBytesUpperCaseHex", "\xFF\xAB", "%FF%AB"},
    {"Empty", "", ""},
};

class UrlEncoding : public testing::TestWithParam<Case> {};

TEST_P(UrlEncoding, EscapesEveryByteButDigitsAndLetters) {
  EXPECT_EQ(UrlEncodeText(GetParam().in), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(Cases, UrlEncoding, testing::ValuesIn(kEncode),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(UrlEncodeText, KeepsExactlyTheAsciiDigitsAndLetters) {
  // Zero is left out because the decoder drops a decoded zero byte ("%00x" gives "x"), so it would
  // not come back.
  for (int b = 1; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const bool keep = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    const Text encoded = UrlEncodeText(one);
    EXPECT_EQ(encoded.size(), keep ? 1u : 3u) << b;
    EXPECT_EQ(PercentDecode(encoded), one) << b;
  }
}

TEST(UrlEncodeText, PercentDecodeRestoresAnyText) {
  std::mt19937 rng(3986);
  std::uniform_int_distribution<int> byte(1, 255);
  for (int round = 0; round < 200; ++round) {
    std::string text(rng() % 300, '\0');
    for (auto& c : text) c = static_cast<char>(byte(rng));
    ASSERT_EQ(PercentDecode(UrlEncodeText(text)), text);
  }
}

// The percent-decoding half: what each malformed escape gives, before the charset step.
const Case kPercent[] = {
    {"PlusStays", "a+b", "a+b"},
    {"FinalPercentAddsNothing", "100%", "100"},
    {"MissingLowDigitCountsZero", "%4", "@"},
    {"DecodedZeroAddsNothing", "%00x", "x"},
    {"NonHexHighDigitIsMinusTwo", "%G1", "\xE1"},
    {"NonHexLowDigitIsMinusTwo", "%4G", ">"},
    {"BothNonHexWrapsModulo256", "%ZZ", "\xDE"},
    {"LowerCaseDigitsAreUpperCased", "%e4%b8%ad", "\xE4\xB8\xAD"},
    {"EscapeConsumesTheDigitsEvenWhenBad", "%%41",
     "\xE4"
     "1"},
    {"PercentThenOneByteAtTheEnd", "ab%7", "abp"},
    {"NoEscapes", "plain text", "plain text"},
    {"Empty", "", ""},
};

class PercentDecoding : public testing::TestWithParam<Case> {};

// A digit that is not hex counts as -2, and the byte is high * 16 + low modulo 256: "%G1" gives
// -32 + 1 = -31, which is 0xE1. In "%%41" the second "%" is taken as the high digit, so -32 + 4 =
// -28 gives 0xE4 and the "1" stays as text.
TEST_P(PercentDecoding, TurnsMalformedEscapesIntoBytesByTheDigitRule) {
  EXPECT_EQ(PercentDecode(GetParam().in), GetParam().out);
  EXPECT_EQ(PercentDecodeInPlace(std::string(GetParam().in)), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(Cases, PercentDecoding, testing::ValuesIn(kPercent),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(UrlDecodeUtf8, DecodesUtf8EscapesToGbk) {
  EXPECT_EQ(UrlDecodeUtf8("%E4%B8%AD"), "\xD6\xD0");
  EXPECT_EQ(UrlDecodeUtf8("%e4%b8%ad"), "\xD6\xD0");
  EXPECT_EQ(UrlDecodeUtf8("a+b"), "a+b");
  EXPECT_EQ(UrlDecodeUtf8("100%"), "100");
  EXPECT_EQ(UrlDecodeUtf8("%4"), "@");
  EXPECT_EQ(UrlDecodeUtf8("%00x"), "x");
  EXPECT_EQ(UrlDecodeUtf8("api%3D%E4%B8%AD%E6%96%87%26n%3D1"), Gbk("api=中文&n=1"));
}

// Texts of several blocks (one core, and many above the size that takes them), with escapes,
// bad escapes and runs of "%" falling on the block boundaries: decoding over the text's own
// bytes gives what decoding into a new buffer gives, and a stop cuts it to a prefix.
TEST(PercentDecodeInPlace, MatchesTheCopyingDecoderOnLargeTexts) {
  std::mt19937 rng(77);
  // The pieces differ in length, so escapes drift across the block boundaries. "%4" takes its low
  // digit from whatever follows: before "abcdefgh" it becomes "%4a", the letter J.
  const char* pieces[] = {"%E4%B8%AD", "abcdefgh", "%%", "%%%41", "%G1", "%00", "%4", "+", "x"};
  for (size_t size : {size_t{3} << 20, (size_t{17} << 20) + 5}) {
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) text += pieces[rng() % std::size(pieces)];
    const Bytes expected = PercentDecode(text);
    EXPECT_EQ(PercentDecodeInPlace(std::string(text)), expected) << size;
    EXPECT_EQ(UrlDecodeUtf8InPlace(std::string(text)), UrlDecodeUtf8(text)) << size;

    int polls = 0;
    Heartbeat pump([&] { ++polls; }, std::chrono::milliseconds(0));
    std::atomic<bool> stop{false};
    pump.SetStop(&stop);
    // Raised before the decoding starts, so the cut does not depend on timing.
    stop = true;
    const Bytes cut = PercentDecodeInPlace(std::string(text), &pump);
    EXPECT_LT(cut.size(), expected.size());
    EXPECT_EQ(expected.compare(0, cut.size(), cut), 0) << "a stopped decoding keeps a prefix";
  }
}

// "%G1" decodes to 0xE1, which opens a three-byte UTF-8 sequence. Neither "y" nor 0xE4 can
// continue it, so that one byte is dropped and decoding resumes at the next.
TEST(UrlDecodeUtf8, AStrayByteFromABadEscapeIsSkippedAndTheRestKept) {
  EXPECT_EQ(UrlDecodeUtf8("x%G1y"), "xy");
  EXPECT_EQ(UrlDecodeUtf8("%G1%E4%B8%AD"), "\xD6\xD0");
}

}  // namespace
}  // namespace drelk
