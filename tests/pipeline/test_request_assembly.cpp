// The input checks, the header block and the parameter string of the send test.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "codec/charset.h"
#include "pipeline/request_assembly.h"
#include "pipeline/send_request.h"

namespace drelk {
namespace {

// Every field that the checks read, filled.
void FillRequired(FieldModel& m) {
  m.SetText("组合框_内容", "http://127.0.0.1:1/api.php");
  m.SetText("编辑框_加密密码", "pw");
  m.SetText(FixedValue(4), "key4");
  m.SetText(FixedValue(1), "user.login");
}

struct RefusalCase {
  const char* label;
  std::vector<const char*> emptied;  // fields emptied after FillRequired
  const char* message;
};

class CheckRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(CheckRefusal, OnlyTheFirstFailingCheckSpeaksAndNothingChanges) {
  FieldModel m;
  FillRequired(m);
  for (const char* f : GetParam().emptied) m.SetText(f, "");
  int changes = 0;
  m.AddListener([&](const FieldChange&) { ++changes; });
  std::vector<Text> messages;
  EXPECT_FALSE(CheckSendInputs(m, [&](const Text& t) { messages.push_back(t); }));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], Gbk(GetParam().message)) << Utf8(messages[0]);
  EXPECT_EQ(changes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Order, CheckRefusal,
    testing::Values(RefusalCase{"all_empty",
                                {"组合框_内容", "编辑框_加密密码", "编辑框_API固定参数值4",
                                 "编辑框_API固定参数值1"},
                                "请输入连接地址！"},
                    RefusalCase{"address", {"组合框_内容"}, "请输入连接地址！"},
                    RefusalCase{"password_and_key",
                                {"编辑框_加密密码", "编辑框_API固定参数值4"},
                                "别让通信加密密码孤独,给它点内容吧！"},
                    RefusalCase{"key_and_api",
                                {"编辑框_API固定参数值4", "编辑框_API固定参数值1"},
                                "请输入软件配置提供的通信认证Key:在mutualkey值上！"},
                    RefusalCase{"api", {"编辑框_API固定参数值1"}, "请选择一个API接口！"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(CheckSendInputs, BlankTextsAreNotEmpty) {
  FieldModel m;
  FillRequired(m);
  m.SetText("编辑框_加密密码", " ");
  m.SetText(FixedValue(4), Gbk("　"));  // full-width space
  int messages = 0;
  EXPECT_TRUE(CheckSendInputs(m, [&](const Text&) { ++messages; }));
  EXPECT_EQ(messages, 0);
}

TEST(CheckSendInputs, KeyValueCountsWhateverRowFourIsNamed) {
  FieldModel m;
  FillRequired(m);
  m.SetText(FixedName(4), "");
  EXPECT_TRUE(CheckSendInputs(m, {}));
  m.SetText(FixedName(4), "mutualkey");
  m.SetText(FixedValue(4), "");
  m.SetText(FixedName(7), "mutualkey");
  m.SetText(FixedValue(7), "elsewhere");
  EXPECT_FALSE(CheckSendInputs(m, {}));
}

TEST(CheckSendInputs, PasswordIsRequiredAlsoForPlainMode) {
  FieldModel m;
  FillRequired(m);
  m.SetIndex("组合框_发送加密", 0);
  m.SetText("编辑框_加密密码", "");
  EXPECT_FALSE(CheckSendInputs(m, {}));
}

struct HeaderCase {
  const char* label;
  std::vector<std::pair<Text, Text>> rows;  // rows 1..3: name, value
  Text block;
  std::vector<std::pair<int, bool>> dropped = {};  // rows left out: number, break in the name
};

class HeaderBlock : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderBlock, FilledNamesGiveOneLineEachInRowOrder) {
  FieldModel m;
  for (size_t i = 0; i < GetParam().rows.size(); ++i) {
    m.SetText(HeaderName(static_cast<int>(i) + 1), GetParam().rows[i].first);
    m.SetText(HeaderValue(static_cast<int>(i) + 1), GetParam().rows[i].second);
  }
  EXPECT_EQ(BuildHeaderBlock(m), GetParam().block);
  std::vector<DroppedHeaderRow> dropped;
  EXPECT_EQ(BuildHeaderBlock(m, &dropped), GetParam().block);
  std::vector<std::pair<int, bool>> rows;
  for (const DroppedHeaderRow& d : dropped) {
    rows.emplace_back(d.row, d.inName);
    EXPECT_EQ(d.name, GetParam().rows[static_cast<size_t>(d.row) - 1].first);
  }
  EXPECT_EQ(rows, GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HeaderBlock,
    testing::Values(HeaderCase{"none", {}, ""},
                    HeaderCase{
                        "row2_empty_value", {{"", ""}, {"X-Token", ""}, {"", ""}}, "X-Token:\r\n"},
                    HeaderCase{"rows1_2", {{"A", "1"}, {"B", "two"}}, "A:1\r\nB:two\r\n"},
                    HeaderCase{"empty_name_drops_value", {{"", "lost"}, {"C", " v "}}, "C: v \r\n"},
                    HeaderCase{"all_three",
                               {{"A", "1"}, {"A", "2"}, {"Z", Gbk("值")}},
                               "A:1\r\nA:2\r\nZ:" + Gbk("值") + "\r\n"},
                    // A line break would end the line early and start one of the typist's own.
                    HeaderCase{"crlf_in_value_drops_the_row",
                               {{"X-A", "v\r\nHost: evil.example"}, {"B", "2"}},
                               "B:2\r\n",
                               {{1, false}}},
                    HeaderCase{"lone_lf_in_name_drops_the_row", {{"X\nY", "1"}}, "", {{1, true}}},
                    HeaderCase{"lone_cr_in_value_drops_only_that_row",
                               {{"A", "1"}, {"B", "x\ry"}, {"C", "3"}},
                               "A:1\r\nC:3\r\n",
                               {{2, false}}}),
    [](const auto& p) { return std::string(p.param.label); });

// Fixed rows as initially named, own rows empty.
void FillFixedValues(FieldModel& m) {
  const char* values[6] = {"user.login", "2024-3-7 9:5:8", "d41d8cd98f00b204e9800998ecf8427e",
                           "key4",       "sess",           "PCIDabcS"};
  for (int k = 1; k <= 6; ++k) m.SetText(FixedValue(k), values[k - 1]);
}

TEST(ParameterString, InitialNamesGiveTheSixFixedPairsInOrder) {
  FieldModel m;
  FillFixedValues(m);
  m.SetText(FixedValue(7), "no name, not sent");
  EXPECT_EQ(BuildParameterString(m),
            "&api=user.login&date=2024-3-7 9:5:8&md5=d41d8cd98f00b204e9800998ecf8427e"
            "&mutualkey=key4&DRelkSeSsL=sess&maxoror=PCIDabcS");
}

TEST(ParameterString, AllNamesEmptyGivesTheEmptyString) {
  FieldModel m;
  for (int k = 1; k <= 7; ++k) {
    m.SetText(FixedName(k), "");
    m.SetText(FixedValue(k), "v");
  }
  for (int k = 1; k <= 12; ++k) m.SetText(OwnValue(k), "v");
  EXPECT_EQ(BuildParameterString(m), "");
}

TEST(ParameterString, CopiesNamesAndValuesUnchanged) {
  FieldModel m;
  for (int k = 1; k <= 7; ++k) m.SetText(FixedName(k), "");
  m.SetText(FixedName(2), " date ");
  m.SetText(FixedValue(2), "a&b=c");
  m.SetText(OwnName(1), Gbk("名字"));
  m.SetText(OwnValue(1), Gbk("张三 %20+"));
  EXPECT_EQ(BuildParameterString(m), "& date =a&b=c&" + Gbk("名字") + "=" + Gbk("张三 %20+"));
}

TEST(ParameterString, EmptyValueStillSentAtItsPlace) {
  FieldModel m;
  FillFixedValues(m);
  m.SetText(OwnName(3), "page");
  const Text s = BuildParameterString(m);
  EXPECT_EQ(s.substr(s.size() - 6), "&page=");
  EXPECT_EQ(s.find("&maxoror=PCIDabcS&page="), s.size() - 23);
}

TEST(ParameterString, DuplicateNamesAppearInRowOrder) {
  FieldModel m;
  FillFixedValues(m);
  m.SetText(FixedName(7), "api");
  m.SetText(FixedValue(7), "seven");
  m.SetText(OwnName(12), "api");
  m.SetText(OwnValue(12), "own12");
  m.SetText(OwnName(1), "api");
  m.SetText(OwnValue(1), "own1");
  EXPECT_EQ(BuildParameterString(m),
            "&api=user.login&date=2024-3-7 9:5:8&md5=d41d8cd98f00b204e9800998ecf8427e"
            "&mutualkey=key4&DRelkSeSsL=sess&maxoror=PCIDabcS&api=seven&api=own1&api=own12");
}

TEST(ParameterString, RowsFollowTheTableOrderFixedThenOwn) {
  FieldModel m;
  for (int k = 1; k <= 7; ++k) {
    m.SetText(FixedName(k), "f" + std::to_string(k));
    m.SetText(FixedValue(k), std::to_string(k));
  }
  for (int k = 1; k <= 12; ++k) {
    m.SetText(OwnName(k), "o" + std::to_string(k));
    m.SetText(OwnValue(k), std::to_string(7 + k));
  }
  Text expected;
  for (int k = 1; k <= 7; ++k) expected += "&f" + std::to_string(k) + "=" + std::to_string(k);
  for (int k = 1; k <= 12; ++k) expected += "&o" + std::to_string(k) + "=" + std::to_string(7 + k);
  EXPECT_EQ(BuildParameterString(m), expected);
}

// The password cannot reach a text or a stream by accident: no stream operator, no implicit
// conversion either way.
template <typename T>
concept Streamable = requires(std::ostream& os, const T& t) {
  os << t;
};
static_assert(!Streamable<Secret>);
static_assert(!std::is_convertible_v<Secret, std::string>);
static_assert(!std::is_convertible_v<Secret, std::string_view>);
static_assert(!std::is_convertible_v<Text, Secret>);

// The request of a form: every row in row order, empty ones included, the selectors' indexes
// and item texts, the password; nothing of it follows the form once taken.
TEST(SendRequestFromFields, TakesEveryRowInOrderAndKeepsThemOnceTaken) {
  FieldModel m;
  FillRequired(m);
  m.SetIndex("组合框_POST", 1);
  m.SetIndex("组合框_发送加密", 3);
  m.SetIndex("组合框_接收解密", 2);
  m.SetText(OwnName(12), "last");
  m.SetText(OwnValue(12), "v12");
  m.SetText(HeaderName(2), "X-Two");
  const SendRequest r = SendRequestFromFields(m);
  m.SetText("编辑框_加密密码", "changed");
  m.SetText(OwnValue(12), "changed");
  EXPECT_EQ(r.method, "GET");
  EXPECT_FALSE(r.Post());
  EXPECT_EQ(r.Mode(), CipherMode::Des);
  EXPECT_EQ(r.sendModeText, "Drelk_Des");
  EXPECT_EQ(r.ReceiveMode(), CipherMode::Rc4);
  EXPECT_EQ(r.password.Reveal(), "pw");
  EXPECT_EQ(r.fixed[0], (SendRow{"api", "user.login"}));
  EXPECT_EQ(r.fixed[6], (SendRow{"", ""}));
  EXPECT_EQ(r.own[11], (SendRow{"last", "v12"}));
  EXPECT_EQ(r.headers[1], (SendRow{"X-Two", ""}));
  EXPECT_NE(BuildParameterString(r).find("&last=v12"), std::string::npos);
}

}  // namespace
}  // namespace drelk
