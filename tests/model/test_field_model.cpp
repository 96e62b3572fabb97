// The field model: the fields of the form, their initial values and the rules of each kind.
#include <gtest/gtest.h>

#include <stdexcept>

#include "codec/charset.h"
#include "model/field_model.h"

namespace drelk {
namespace {

TEST(FieldModelInitial, FixedRowsCarryTheirNamesAndEmptyValues) {
  FieldModel m;
  const char* names[7] = {"api", "date", "md5", "mutualkey", "DRelkSeSsL", "maxoror", ""};
  for (int k = 1; k <= 7; ++k) {
    EXPECT_EQ(m.GetText(FixedName(k)), names[k - 1]) << k;
    EXPECT_EQ(m.GetText(FixedValue(k)), "") << k;
  }
  for (int k = 1; k <= 12; ++k) {
    EXPECT_EQ(m.GetText(OwnName(k)), "") << k;
    EXPECT_EQ(m.GetText(OwnValue(k)), "") << k;
  }
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(m.GetText(HeaderName(k)), "") << k;
    EXPECT_EQ(m.GetText(HeaderValue(k)), "") << k;
  }
  EXPECT_FALSE(m.Has(FixedName(8)));
  EXPECT_FALSE(m.Has(OwnName(13)));
  EXPECT_FALSE(m.Has(HeaderName(4)));
}

TEST(FieldModelInitial, TutorialAndHintTextsAreThereFromConstruction) {
  FieldModel m;
  const Text send = m.GetText("编辑框_发送协议");
  EXPECT_EQ(send.rfind(Gbk("API助手使用教程请看\r\n"), 0), 0u) << Utf8(send);
  EXPECT_EQ(Split(send, "\r\n").size(), 2u);
  EXPECT_EQ(m.GetText("编辑框_接收"), "");
  EXPECT_EQ(m.GetText("编辑框_解密后数据"), "");

  const std::vector<Text> hint = Split(m.GetText("编辑框2"), "\r\n");
  ASSERT_EQ(hint.size(), 3u);
  EXPECT_EQ(hint[0], Gbk("预设值演示:每行一个,如果有相同的值就会默认填写该参数"));
  EXPECT_EQ(hint[1], "user=Drelk");
  EXPECT_EQ(hint[2].rfind("pwd=", 0), 0u);
  EXPECT_GT(hint[2].size(), 4u);
}

TEST(FieldModelInitial, SelectorsHoldTheFormsItems) {
  FieldModel m;
  EXPECT_EQ(m.Items("组合框_POST"), (std::vector<Text>{"POST", "GET"}));
  const std::vector<Text> modes = {Gbk("明文发送"), "Drelk_base64", "Drelk_rc4", "Drelk_Des"};
  EXPECT_EQ(m.Items("组合框_发送加密"), modes);
  EXPECT_EQ(m.Items("组合框_接收解密"), modes);
  EXPECT_TRUE(m.Items("组合框_api接口").empty());
  EXPECT_EQ(m.GetIndex("组合框_api接口"), -1);
  EXPECT_EQ(m.GetText("组合框_api接口"), "");
}

TEST(FieldModelInitial, KindsOfTheNamedFields) {
  FieldModel m;
  EXPECT_EQ(m.Kind("组合框_内容"), FieldKind::AddressBox);
  EXPECT_EQ(m.Kind("组合框_POST"), FieldKind::Selector);
  EXPECT_EQ(m.Kind("编辑框_加密密码"), FieldKind::Line);
  EXPECT_EQ(m.Kind("编辑框_API固定参数值4"), FieldKind::Line);
  EXPECT_EQ(m.Kind("编辑框1"), FieldKind::Line);
  EXPECT_EQ(m.Kind("编辑框_发送协议"), FieldKind::Pane);
  EXPECT_EQ(m.Kind("编辑框_接收"), FieldKind::Pane);
  EXPECT_EQ(m.Kind("编辑框_解密后数据"), FieldKind::Pane);
  for (const char* tabs : {"选择夹1", "选择夹2", "选择夹3"})
    EXPECT_EQ(m.Kind(tabs), FieldKind::Tabs) << tabs;
  EXPECT_TRUE(m.Has("超文本浏览框1"));
}

TEST(FieldModelNames, UnknownNameIsRefusedLoudly) {
  FieldModel m;
  EXPECT_FALSE(m.Has("编辑框_不存在"));
  EXPECT_THROW(m.GetText("编辑框_不存在"), std::out_of_range);
  EXPECT_THROW(m.SetText("编辑框_不存在", "x"), std::out_of_range);
  EXPECT_THROW(m.SetIndex("编辑框_加密密码", 1), std::out_of_range);
}

struct IndexCase {
  int written;
  int expected;
};

class SelectorIndex : public testing::TestWithParam<IndexCase> {};

// 组合框_发送加密 has four items: 0..3.
TEST_P(SelectorIndex, WrittenIndexIsClampedAsTheFormDoes) {
  FieldModel m;
  m.SetIndex("组合框_发送加密", GetParam().written);
  EXPECT_EQ(m.GetIndex("组合框_发送加密"), GetParam().expected);
  const int i = GetParam().expected;
  EXPECT_EQ(m.GetText("组合框_发送加密"), i < 0 ? Text() : m.Items("组合框_发送加密")[i]);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectorIndex,
                         testing::Values(IndexCase{0, 0}, IndexCase{2, 2}, IndexCase{3, 3},
                                         IndexCase{4, 3}, IndexCase{1000, 3}, IndexCase{-1, -1},
                                         IndexCase{-2, -1}, IndexCase{-1000, -1}));

TEST(FieldModelSelector, WritingItsTextChangesNothingShown) {
  FieldModel m;
  m.SetIndex("组合框_发送加密", 2);
  m.SetText("组合框_发送加密", "Drelk_Des");
  EXPECT_EQ(m.GetIndex("组合框_发送加密"), 2);
  EXPECT_EQ(m.GetText("组合框_发送加密"), "Drelk_rc4");
  m.SetText("组合框_POST", "GET");
  EXPECT_EQ(m.GetText("组合框_POST"), "POST");
}

TEST(FieldModelSelector, ClearAndAddItems) {
  FieldModel m;
  m.AddItem("组合框_api接口", "user.login");
  m.AddItem("组合框_api接口", Gbk("用户.注册"));
  EXPECT_EQ(m.GetIndex("组合框_api接口"), -1);
  m.SetIndex("组合框_api接口", 5);
  EXPECT_EQ(m.GetIndex("组合框_api接口"), 1);
  EXPECT_EQ(m.GetText("组合框_api接口"), Gbk("用户.注册"));

  m.ClearItems("组合框_api接口");
  EXPECT_TRUE(m.Items("组合框_api接口").empty());
  EXPECT_EQ(m.GetIndex("组合框_api接口"), -1);
  EXPECT_EQ(m.GetText("组合框_api接口"), "");
  m.SetIndex("组合框_api接口", 0);  // no item to select
  EXPECT_EQ(m.GetIndex("组合框_api接口"), -1);
}

TEST(FieldModelTabs, CurrentPageStaysWithinThePages) {
  FieldModel m;
  m.SetIndex("选择夹3", 2);
  EXPECT_EQ(m.GetIndex("选择夹3"), 2);
  m.SetIndex("选择夹3", 7);  // four pages: the three transcripts and the wire
  EXPECT_EQ(m.GetIndex("选择夹3"), 3);
  m.SetIndex("选择夹2", 1);
  EXPECT_EQ(m.GetIndex("选择夹2"), 1);
  m.SetIndex("选择夹2", -3);
  EXPECT_EQ(m.GetIndex("选择夹2"), 0);
}

TEST(FieldModelPane, ClearThenAppendBuildsTheText) {
  FieldModel m;
  m.Clear("编辑框_发送协议");
  EXPECT_EQ(m.GetText("编辑框_发送协议"), "");
  m.Append("编辑框_发送协议", Gbk("第一行\r\n"));
  m.Append("编辑框_发送协议", "");
  m.Append("编辑框_发送协议", "two\r\n");
  EXPECT_EQ(m.GetText("编辑框_发送协议"), Gbk("第一行\r\n") + "two\r\n");
}

TEST(FieldModelText, MultiLineTextKeepsItsBytes) {
  FieldModel m;
  const Text text = Gbk("user=张三\r\npwd= \r\n\r\n");
  m.SetText("编辑框1", text);
  EXPECT_EQ(m.GetText("编辑框1"), text);
  EXPECT_EQ(m.TextRef("编辑框1"), text);
  m.SetText("组合框_内容", "http://127.0.0.1:1/a?");
  EXPECT_EQ(m.GetText("组合框_内容"), "http://127.0.0.1:1/a?");
}

TEST(FieldModelListeners, SeeEveryChangeUntilRemoved) {
  FieldModel m;
  std::vector<std::string> seen;
  int id = m.AddListener([&](const FieldChange& c) {
    switch (c.what) {
      case FieldChange::What::Replaced:
        seen.push_back("text " + c.name + "=" + m.GetText(c.name));
        break;
      case FieldChange::What::Appended:
        seen.push_back("append " + c.name + "+" + std::string(c.appended));
        break;
      case FieldChange::What::Index:
        seen.push_back("index " + c.name + "=" + std::to_string(m.GetIndex(c.name)));
        break;
      case FieldChange::What::Items:
        seen.push_back("items " + c.name);
        break;
    }
  });
  m.SetText("编辑框_加密密码", "pw");
  m.SetIndex("组合框_POST", 9);
  m.Append("编辑框_接收", "abc");
  m.AddItem("组合框_api接口", "x");
  m.ClearItems("组合框_api接口");
  m.RemoveListener(id);
  m.SetText("编辑框_加密密码", "later");
  EXPECT_EQ(seen, (std::vector<std::string>{"text 编辑框_加密密码=pw", "index 组合框_POST=1",
                                            "append 编辑框_接收+abc", "items 组合框_api接口",
                                            "items 组合框_api接口"}));
}

TEST(FieldModelListeners, ListenerMayRemoveItselfWhileNotified) {
  FieldModel m;
  int calls = 0, other = 0;
  int id = 0;
  id = m.AddListener([&](const FieldChange&) {
    ++calls;
    m.RemoveListener(id);
  });
  m.AddListener([&](const FieldChange&) { ++other; });
  m.SetText("编辑框1", "a");
  m.SetText("编辑框1", "b");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(other, 2);
}

TEST(FieldModelShowPassword, OffUntilSwitchedOn) {
  FieldModel m;
  EXPECT_FALSE(m.ShowPassword());
  m.SetShowPassword(true);
  EXPECT_TRUE(m.ShowPassword());
}

}  // namespace
}  // namespace drelk
