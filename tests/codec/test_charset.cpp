#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "codec/charset.h"

namespace drelk {
namespace {

// "中文测试" in both encodings.
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95";
const std::string kGbk = "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4";

TEST(ConvertCharset, ChineseTextBothWays) {
  ConvertReport report;
  EXPECT_EQ(ConvertCharset(kUtf8, "utf-8", "gbk", &report), kGbk);
  EXPECT_EQ(report.invalidBytes + report.unmappableChars, 0u);
  EXPECT_FALSE(report.unknownCharset);
  EXPECT_EQ(ConvertCharset(kGbk, "gbk", "utf-8"), kUtf8);
  EXPECT_EQ(ConvertCharset("\xE4\xB8\xAD", "utf-8", "gbk"), "\xD6\xD0");
  EXPECT_EQ(Gbk("中文测试"), kGbk);
  EXPECT_EQ(Utf8(kGbk), "中文测试");
}

TEST(ConvertCharset, CharsetNamesAreMatchedWithoutCase) {
  for (const char* name : {"gbk", "GBK", "cp936", "CP936"})
    EXPECT_EQ(ConvertCharset(kUtf8, "UTF-8", name), kGbk) << name;
  EXPECT_EQ(ConvertCharset(kGbk, "GBK", "utf8"), kUtf8);
}

TEST(ConvertCharset, EmptyGivesEmpty) {
  ConvertReport report;
  EXPECT_EQ(ConvertCharset("", "utf-8", "gbk", &report), "");
  EXPECT_FALSE(report.unknownCharset);
}

TEST(ConvertCharset, ACharacterGbkCannotHoldIsDroppedAndCounted) {
  ConvertReport report;
  // U+1F600 and U+AC00 (a Hangul syllable) have no GBK form.
  EXPECT_EQ(ConvertCharset("a\xF0\x9F\x98\x80"
                           "b\xEA\xB0\x80\xE4\xB8\xAD",
                           "utf-8", "gbk", &report),
            "ab\xD6\xD0");
  EXPECT_EQ(report.unmappableChars, 2u);
  EXPECT_EQ(report.invalidBytes, 0u);
  // iconv drops the tag characters (U+E0001, U+E007F) silently: they still count.
  EXPECT_EQ(ConvertCharset("a\xF3\xA0\x80\x81"
                           "b\xF3\xA0\x81\xBF",
                           "utf-8", "gbk", &report),
            "ab");
  EXPECT_EQ(report.unmappableChars, 2u);
}

TEST(ConvertCharset, InvalidSourceBytesAreSkippedAndTheRestKept) {
  ConvertReport report;
  // A stray continuation byte, a lone FF, an overlong slash and a character cut at the end.
  EXPECT_EQ(ConvertCharset("a\x80"
                           "b\xFF\xE4\xB8\xAD\xC0\xAF"
                           "c\xE4\xB8",
                           "utf-8", "gbk", &report),
            "ab\xD6\xD0"
            "c");
  EXPECT_EQ(report.invalidBytes, 6u);
  EXPECT_EQ(report.unmappableChars, 0u);

  ConvertReport gbkReport;
  EXPECT_EQ(ConvertCharset("x\xFFy\xD6", "gbk", "utf-8", &gbkReport), "xy");
  EXPECT_EQ(gbkReport.invalidBytes, 2u);
}

TEST(ConvertCharset, AUtf8ByteOrderMarkIsDroppedAndNoneIsWritten) {
  EXPECT_EQ(ConvertCharset("\xEF\xBB\xBF\xE4\xB8\xAD", "utf-8", "gbk"), "\xD6\xD0");
  EXPECT_EQ(ConvertCharset("\xEF\xBB\xBF", "utf-8", "gbk"), "");
  EXPECT_EQ(ConvertCharset("\xD6\xD0", "gbk", "utf-8"), "\xE4\xB8\xAD");
  EXPECT_EQ(ConvertCharset("abc", "gbk", "utf-8"), "abc");
}

TEST(ConvertCharset, AnUnknownCharsetGivesEmptyAndSaysSo) {
  for (auto [from, to] : {std::pair{"klingon", "gbk"}, std::pair{"utf-8", "no-such-charset"}}) {
    ConvertReport report;
    EXPECT_EQ(ConvertCharset(kUtf8, from, to, &report), "");
    EXPECT_TRUE(report.unknownCharset) << from << " " << to;
    ConvertReport emptyReport;
    EXPECT_EQ(ConvertCharset("", from, to, &emptyReport), "");
    EXPECT_TRUE(emptyReport.unknownCharset);
    ConvertReport asciiReport;
    EXPECT_EQ(ConvertCharset("abc", from, to, &asciiReport), "");
    EXPECT_TRUE(asciiReport.unknownCharset);
  }
}

TEST(ConvertCharset, Byte80IsTheEuroSignAsInCodePage936) {
  EXPECT_EQ(ConvertCharset("\x80", "gbk", "utf-8"), "\xE2\x82\xAC");
  EXPECT_EQ(ConvertCharset("\xE2\x82\xAC", "utf-8", "gbk"), "\x80");
}

TEST(ConvertCharset, ZeroBytesAndLongInputsPassWhole) {
  EXPECT_EQ(ConvertCharset(std::string("a\0\xE4\xB8\xAD", 5), "utf-8", "gbk"),
            std::string("a\0\xD6\xD0", 4));
  std::string longUtf8, longGbk;
  for (int i = 0; i < 50000; ++i) {
    longUtf8 += kUtf8 + "x";
    longGbk += kGbk + "x";
  }
  EXPECT_EQ(ConvertCharset(longUtf8, "utf-8", "gbk"), longGbk);
  EXPECT_EQ(ConvertCharset(longGbk, "gbk", "utf-8"), longUtf8);
}

// Each thread keeps its converters from call to call. A conversion cut short leaves its
// converter inside a shift sequence, and invalid or cut input leaves it mid-character; the
// next call on the same thread must still give what a fresh converter gives, on every thread.
TEST(ConvertCharset, KeptConvertersGiveTheBytesOfFreshOnesOnEveryThread) {
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // "日本"
  const std::string jisJapanese = "\x1B$BF|K\\\x1B(B";
  std::atomic<bool> stopNow{true};
  auto round = [&]() -> std::string {
    // Stops after the first block, before the shift back to ASCII is written.
    Heartbeat stopped;
    stopped.SetStop(&stopNow);
    ConvertCharset(japanese, "utf-8", "ISO-2022-JP", nullptr, &stopped);
    std::string faults;
    if (ConvertCharset("a", "utf-8", "ISO-2022-JP") != "a") faults += "shift state kept; ";
    if (ConvertCharset(japanese, "utf-8", "ISO-2022-JP") != jisJapanese) faults += "jis; ";
    ConvertReport report;
    ConvertCharset("ab\xE4\xB8", "utf-8", "gbk", &report);
    if (report.invalidBytes == 0) faults += "cut input not reported; ";
    ConvertCharset("x\xD6", "gbk", "utf-8", &report);
    if (report.invalidBytes == 0) faults += "cut GBK not reported; ";
    if (ConvertCharset(kUtf8, "utf-8", "gbk", &report) != kGbk || report.invalidBytes)
      faults += "gbk after a fault; ";
    if (ConvertCharset(kGbk, "gbk", "utf-8", &report) != kUtf8 || report.invalidBytes)
      faults += "utf-8 after a fault; ";
    return faults;
  };
  EXPECT_EQ(round(), "");
  std::vector<std::string> faults(8);
  std::vector<std::thread> threads;
  for (std::string& f : faults)
    threads.emplace_back([&] {
      for (int i = 0; i < 200 && f.empty(); ++i) f = round();
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& f : faults) EXPECT_EQ(f, "");
}

// Where a conversion first skips a byte, found without converting; nowhere for valid text.
struct FirstInvalid {
  const char* name;
  std::string bytes;
  size_t utf8;  // npos: valid UTF-8
  size_t gbk;   // npos: valid GBK
};

constexpr size_t kValid = std::string::npos;

const FirstInvalid kFirstInvalid[] = {
    {"Ascii", "plain text", kValid, kValid},
    {"Utf8Chinese", kUtf8, kValid, 2},  // AD E6 lies in the user-defined rows: no character
    {"GbkChinese", kGbk, 0, kValid},
    {"Overlong", "a\xC0\xAF", 1, kValid},
    {"OverlongThreeBytes", "\xE0\x80\xAF", 0, 2},
    {"Surrogate", "ok\xED\xA0\x80", 2, kValid},
    {"AboveUnicode", "\xF4\x90\x80\x80", 0, kValid},
    {"FourBytes", "\xF0\x9F\x98\x80", kValid, kValid},
    {"CutAtTheEnd", "ab\xE4\xB8", 2, kValid},
    {"LoneContinuation", "\x80x", 0, kValid},
    {"GbkLeadAtTheEnd", "ab\xD6", 2, 2},
    {"GbkByteFF", "a\xFF", 1, 1},
    {"GbkLeadWithoutTrail", "\xD6\x30", 0, 0},
};

class InvalidBytes : public testing::TestWithParam<FirstInvalid> {};

TEST_P(InvalidBytes, AreFoundWhereTheConversionSkipsThem) {
  const FirstInvalid& c = GetParam();
  EXPECT_EQ(FindInvalidUtf8(c.bytes), c.utf8);
  EXPECT_EQ(FindInvalidGbk(c.bytes), c.gbk);
  // The converter agrees on whether anything is invalid at all.
  ConvertReport utf8, gbk;
  ConvertCharset(c.bytes, "utf-8", "gbk", &utf8);
  ConvertCharset(c.bytes, "gbk", "utf-8", &gbk);
  EXPECT_EQ(utf8.invalidBytes > 0, c.utf8 != kValid);
  EXPECT_EQ(gbk.invalidBytes > 0, c.gbk != kValid);
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidBytes, testing::ValuesIn(kFirstInvalid),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace drelk
