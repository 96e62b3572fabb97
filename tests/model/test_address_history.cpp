// The addresses last sent to: newest first, ten at most, kept in data.ini section "history".
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/charset.h"
#include "model/address_history.h"
#include "model/ini.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

using Entries = std::vector<Text>;

TEST(AddressHistory, NewestFirstARepeatMovesUpTenAtMost) {
  AddressHistory h;
  h.Record("http://a/");
  h.Record("http://b/");
  h.Record("");  // nothing typed: nothing recorded
  h.Record("http://a/");
  EXPECT_EQ(h.Entries(), (Entries{"http://a/", "http://b/"}));
  h.Record("http://A/");  // compared byte for byte
  EXPECT_EQ(h.Entries().front(), "http://A/");
  for (int i = 0; i < 12; ++i) h.Record("http://h" + std::to_string(i) + "/");
  ASSERT_EQ(h.Entries().size(), AddressHistory::kMaxEntries);
  EXPECT_EQ(h.Entries().front(), "http://h11/");
  EXPECT_EQ(h.Entries().back(), "http://h2/");
}

TEST(AddressHistory, RoundTripsThroughDataIniAsTyped) {
  test::TempDir dir;
  const std::string ini = dir.File("data.ini");
  IniWrite(ini, "api", "url", "http://kept/");
  AddressHistory h;
  const Entries typed = {Gbk("http://例子.cn/接口?a=1&b=2"), " http://blank-led/", "'quoted'",
                         "\"http://dq/\"", "http://plain/"};
  for (auto it = typed.rbegin(); it != typed.rend(); ++it) h.Record(*it);
  ASSERT_TRUE(h.Save(ini).ok);
  EXPECT_EQ(IniRead(ini, "history", "url5"), "http://plain/");
  EXPECT_EQ(IniRead(ini, "api", "url"), "http://kept/");  // section api untouched

  AddressHistory back;
  back.Load(ini);
  EXPECT_EQ(back.Entries(), typed);

  // A shorter list leaves no stale keys behind it.
  AddressHistory one;
  one.Record("http://only/");
  ASSERT_TRUE(one.Save(ini).ok);
  EXPECT_EQ(IniRead(ini, "history", "url1"), "http://only/");
  EXPECT_EQ(IniRead(ini, "history", "url2"), "");
  back.Load(ini);
  EXPECT_EQ(back.Entries(), Entries{"http://only/"});
}

TEST(AddressHistory, LoadSkipsGapsAndRepeatsAndAFailedSaveSaysWhere) {
  test::TempDir dir;
  const std::string ini = dir.File("data.ini");
  IniWrite(ini, "HISTORY", "URL1", "http://x/");
  IniWrite(ini, "history", "url3", "http://y/");
  IniWrite(ini, "history", "url4", "http://x/");
  AddressHistory h;
  h.Load(ini);
  EXPECT_EQ(h.Entries(), (Entries{"http://x/", "http://y/"}));
  h.Load(dir.File("missing.ini"));
  EXPECT_TRUE(h.Entries().empty());

  std::filesystem::create_directory(dir.File("folder.ini"));
  h.Record("http://z/");
  SaveResult saved = h.Save(dir.File("folder.ini"));
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.file, dir.File("folder.ini"));
  EXPECT_FALSE(saved.reason.empty());
}

}  // namespace
}  // namespace drelk
