// Section [tester] of data.ini: one table of keys with their defaults, read and written beside
// the form's section without touching anything else of the file.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "codec/charset.h"
#include "model/files.h"
#include "model/ini.h"
#include "model/tester_settings.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

using test::TempDir;

TEST(TesterSettingsFile, AMissingFileGivesTheDefaultsOfTheTable) {
  TempDir dir("drelk-tester");
  const TesterSettings s = LoadTesterSettings(dir.File("data.ini"));
  EXPECT_EQ(s, TesterSettings{});
  EXPECT_EQ(s.maxTimeSeconds, 0);
  EXPECT_FALSE(s.connectTimeoutSeconds);
  EXPECT_EQ(s.catalogue, "http://127.0.0.1:17380");
  EXPECT_EQ(s.cacert, "");
  EXPECT_FALSE(s.insecure);
  EXPECT_FALSE(s.windowWidth);
  EXPECT_FALSE(s.windowHeight);
  EXPECT_FALSE(s.windowMaximized);
  EXPECT_TRUE(s.history);
  EXPECT_EQ(s.historyMaxRows, 1000);
  EXPECT_EQ(s.historyMaxMb, 500);
  EXPECT_EQ(s.historyMaxReply, 16777216);
  EXPECT_FALSE(s.jsonView);
  EXPECT_FALSE(s.wrap);
  EXPECT_FALSE(s.paneFontSize);
}

// A first save writes every key of the table, in its order, with its default.
TEST(TesterSettingsFile, AFirstSaveWritesEveryKeyWithItsDefault) {
  TempDir dir("drelk-tester");
  const std::string file = dir.File("data.ini");
  ASSERT_TRUE(SaveTesterSettings(file, TesterSettings{}));
  EXPECT_EQ(ReadWholeFile(file),
            "[tester]\r\nmax_time=0\r\nconnect_timeout=\r\ncatalogue=http://127.0.0.1:17380\r\n"
            "cacert=\r\ninsecure=0\r\nwindow_width=\r\nwindow_height=\r\nwindow_maximized=0\r\n"
            "history=1\r\nhistory_max_rows=1000\r\nhistory_max_mb=500\r\n"
            "history_max_reply=16777216\r\njson_view=0\r\nwrap=0\r\npane_font_size=\r\n"
            "window_state=\r\nsave_folder=\r\n");
  std::string fromTable = "[tester]\r\n";
  for (const TesterKey& key : TesterKeys())
    fromTable += std::string(key.name) + "=" + key.defaultText + "\r\n";
  EXPECT_EQ(ReadWholeFile(file), fromTable);
}

TEST(TesterSettingsFile, EveryValueSurvivesASaveWhileOtherSectionsAndUnknownKeysStay) {
  TempDir dir("drelk-tester");
  const std::string file = dir.File("data.ini");
  const std::string before =
      "[api]\r\nurl=http://h/\r\n\r\n[tester]\r\nfuture_key=kept\r\nmax_time=9\r\n"
      "\r\n[history]\r\n0=http://a/\r\n";
  ASSERT_TRUE(WriteFileAtomically(file, before));
  TesterSettings s;
  s.maxTimeSeconds = 2.5;
  s.connectTimeoutSeconds = 0.25;
  s.catalogue = Gbk("http://目录.example:8080");
  s.cacert = "/etc/ssl/certs/ca.pem";
  s.insecure = true;
  s.windowWidth = 1280;
  s.windowHeight = 800;
  s.windowMaximized = true;
  s.history = false;
  s.historyMaxRows = 5;
  s.historyMaxMb = 7;
  s.historyMaxReply = 4096;
  s.jsonView = true;
  s.wrap = true;
  s.paneFontSize = 14;
  ASSERT_TRUE(SaveTesterSettings(file, s));
  EXPECT_EQ(LoadTesterSettings(file), s);
  const IniDocument after = IniDocument::Load(file);
  EXPECT_EQ(after.Read("api", "url"), "http://h/");
  EXPECT_EQ(after.Read("tester", "future_key"), "kept");
  EXPECT_EQ(after.Read("history", "0"), "http://a/");
  EXPECT_EQ(after.Read("tester", "max_time"), "2.5");
  // The existing line keeps its place; new keys follow the section's last line.
  EXPECT_EQ(
      ReadWholeFile(file).rfind("[api]\r\nurl=http://h/\r\n\r\n[tester]\r\nfuture_key=kept\r\n"
                                "max_time=2.5\r\nconnect_timeout=0.25\r\n",
                                0),
      0u)
      << ReadWholeFile(file);
}

// How each kind of value is read: a text that does not read as its kind leaves the default.
struct ValueCase {
  const char* name;
  const char* key;
  std::string text;
  std::function<bool(const TesterSettings&)> holds;
};
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

class TesterValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TesterValue, IsReadAsItsKind) {
  const ValueCase& c = GetParam();
  const IniDocument document("[tester]\r\n" + std::string(c.key) + "=" + c.text + "\r\n");
  EXPECT_TRUE(c.holds(ReadTesterSettings(document)));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TesterValue,
    ::testing::Values(
        ValueCase{"SecondsWithAFraction", "max_time", "1.5",
                  [](const auto& s) { return s.maxTimeSeconds == 1.5; }},
        ValueCase{"ZeroIsNoLimit", "max_time", "0",
                  [](const auto& s) { return s.maxTimeSeconds == 0; }},
        ValueCase{"NegativeIsTheDefault", "max_time", "-3",
                  [](const auto& s) { return s.maxTimeSeconds == 0; }},
        ValueCase{"WordsAreTheDefault", "max_time", "soon",
                  [](const auto& s) { return s.maxTimeSeconds == 0; }},
        ValueCase{"TrailingJunkIsTheDefault", "max_time", "5s",
                  [](const auto& s) { return s.maxTimeSeconds == 0; }},
        ValueCase{"FullWidthDigits", "max_time", Gbk("３０"),
                  [](const auto& s) { return s.maxTimeSeconds == 30; }},
        ValueCase{"InfinityIsTheDefault", "max_time", "inf",
                  [](const auto& s) { return s.maxTimeSeconds == 0; }},
        ValueCase{"ConnectTimeoutGiven", "connect_timeout", "30",
                  [](const auto& s) { return s.connectTimeoutSeconds == 30.0; }},
        ValueCase{"ConnectTimeoutEmpty", "connect_timeout", "",
                  [](const auto& s) { return !s.connectTimeoutSeconds; }},
        ValueCase{"ConnectTimeoutUnreadable", "connect_timeout", "x",
                  [](const auto& s) { return !s.connectTimeoutSeconds; }},
        ValueCase{"EmptyCatalogueIsTheBuiltInOne", "catalogue", "",
                  [](const auto& s) { return s.catalogue == kDefaultCatalogueAddress; }},
        ValueCase{"CatalogueAsWritten", "catalogue", " http://c:81 ",
                  [](const auto& s) { return s.catalogue == "http://c:81"; }},
        ValueCase{"FlagOn", "insecure", "1", [](const auto& s) { return s.insecure; }},
        ValueCase{"FlagInWords", "insecure", "TRUE", [](const auto& s) { return s.insecure; }},
        ValueCase{"UnreadableFlagIsTheDefault", "history", "maybe",
                  [](const auto& s) { return s.history; }},
        ValueCase{"FlagOff", "history", "0", [](const auto& s) { return !s.history; }},
        ValueCase{"WindowSize", "window_width", "1024",
                  [](const auto& s) { return s.windowWidth == 1024; }},
        ValueCase{"ZeroSizeIsTheDesignSize", "window_height", "0",
                  [](const auto& s) { return !s.windowHeight; }},
        ValueCase{"FractionalCountIsTheDefault", "history_max_rows", "2.5",
                  [](const auto& s) { return s.historyMaxRows == 1000; }},
        ValueCase{"Count", "history_max_reply", "1048576",
                  [](const auto& s) { return s.historyMaxReply == 1048576; }}),
    [](const auto& p) { return std::string(p.param.name); });

// The panes' view options: flags, and a font size in points within the keys' reach; anything
// else leaves the default.
INSTANTIATE_TEST_SUITE_P(
    PaneOptions, TesterValue,
    ::testing::Values(ValueCase{"JsonViewOn", "json_view", "1",
                                [](const auto& s) { return s.jsonView; }},
                      ValueCase{"UnreadableJsonViewIsOff", "json_view", "2",
                                [](const auto& s) { return !s.jsonView; }},
                      ValueCase{"WrapOn", "wrap", "on", [](const auto& s) { return s.wrap; }},
                      ValueCase{"UnreadableWrapIsOff", "wrap", "sometimes",
                                [](const auto& s) { return !s.wrap; }},
                      ValueCase{"FontSize", "pane_font_size", "14",
                                [](const auto& s) { return s.paneFontSize == 14; }},
                      ValueCase{"SmallestFontSize", "pane_font_size", "6",
                                [](const auto& s) { return s.paneFontSize == kPaneFontSmallest; }},
                      ValueCase{"TooSmallFontIsTheDesktops", "pane_font_size", "5",
                                [](const auto& s) { return !s.paneFontSize; }},
                      ValueCase{"TooLargeFontIsTheDesktops", "pane_font_size", "4000",
                                [](const auto& s) { return !s.paneFontSize; }},
                      ValueCase{"FractionalFontIsTheDesktops", "pane_font_size", "10.5",
                                [](const auto& s) { return !s.paneFontSize; }},
                      ValueCase{"WordsAreTheDesktopsFont", "pane_font_size", "big",
                                [](const auto& s) { return !s.paneFontSize; }}),
    [](const auto& p) { return std::string(p.param.name); });

// The history's counts: below 1 or unreadable the default, above the bound the bound, so that
// neither an empty pane nor an overflowing size in bytes can come of them.
INSTANTIATE_TEST_SUITE_P(
    HistoryBounds, TesterValue,
    ::testing::Values(ValueCase{"ZeroReplyIsTheDefault", "history_max_reply", "0",
                                [](const auto& s) { return s.historyMaxReply == 16777216; }},
                      ValueCase{"NegativeReplyIsTheDefault", "history_max_reply", "-5",
                                [](const auto& s) { return s.historyMaxReply == 16777216; }},
                      ValueCase{
                          "HugeReplyIsTheBound", "history_max_reply", "99999999999",
                          [](const auto& s) { return s.historyMaxReply == kHistoryMostReply; }},
                      ValueCase{"OneByteReply", "history_max_reply", "1",
                                [](const auto& s) { return s.historyMaxReply == 1; }},
                      ValueCase{"ZeroRowsIsTheDefault", "history_max_rows", "0",
                                [](const auto& s) { return s.historyMaxRows == 1000; }},
                      ValueCase{"HugeRowsAreTheBound", "history_max_rows", "9000000000000000",
                                [](const auto& s) { return s.historyMaxRows == kHistoryMostRows; }},
                      ValueCase{"ZeroMbIsTheDefault", "history_max_mb", "0",
                                [](const auto& s) { return s.historyMaxMb == 500; }},
                      ValueCase{"HugeMbIsTheBound", "history_max_mb", "99999999999999",
                                [](const auto& s) { return s.historyMaxMb == kHistoryMostMb; }},
                      ValueCase{"MbPastACountIsTheDefault", "history_max_mb", "1e30",
                                [](const auto& s) { return s.historyMaxMb == 500; }},
                      ValueCase{"FullWidthMb", "history_max_mb", Gbk("２"),
                                [](const auto& s) { return s.historyMaxMb == 2; }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SecondsToMs, RoundsUpAndTakesNothingBelowZero) {
  EXPECT_EQ(SecondsToMs(0), 0);
  EXPECT_EQ(SecondsToMs(-1), 0);
  EXPECT_EQ(SecondsToMs(1.5), 1500);
  EXPECT_EQ(SecondsToMs(0.0001), 1);
  EXPECT_EQ(SecondsToMs(1e30), 1000000000000L);
}

}  // namespace
}  // namespace drelk
