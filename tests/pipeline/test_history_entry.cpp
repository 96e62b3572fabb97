// History entries from real send runs over a loopback server: the form as sent, the outcome, and
// panes as the window shows them except for the two lines that show the password.
#include <gtest/gtest.h>

#include <atomic>

#include "codec/charset.h"
#include "pipeline/history_entry.h"
#include "pipeline/send_run.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"

namespace drelk {
namespace {

constexpr const char* kSend = "编辑框_发送协议";
constexpr const char* kReceive = "编辑框_接收";
constexpr const char* kDecrypted = "编辑框_解密后数据";
constexpr const char* kPassword = "编辑框_加密密码";

void Fill(FieldModel& m, const std::string& url) {
  m.SetText("组合框_内容", url);
  m.SetText(kPassword, "pw");
  m.SetText(FixedValue(1), "user.login");
  m.SetText(FixedValue(4), "k3y");
}

SendEnv QuickEnv() {
  SendEnv env;
  env.exchange.connectTimeoutMs = 3000;
  env.exchange.idleTimeoutMs = 5000;
  return env;
}

// One send test over the form: the request it sent and its transcript.
struct Sent {
  SendRequest request;
  SendTranscript transcript;
};

Sent SendOnce(FieldModel& m, const SendEnv& env) {
  Sent sent{SendRequestFromFields(m), {}};
  sent.request.limits = LimitsOf(env.exchange);
  SendRun run;
  sent.transcript = run.Run(sent.request, m, env);
  return sent;
}

test::CaptureReply Late(std::string_view body) {
  test::CaptureReply r = test::HttpReply(body);
  r.answerDelay = std::chrono::milliseconds(300);
  return r;
}

// `text` with the first occurrence of `what` replaced.
Text ReplacedOnce(Text text, const Text& what, const Text& with) {
  const size_t at = text.find(what);
  EXPECT_NE(at, Text::npos) << Utf8(what);
  if (at != Text::npos) text.replace(at, what.size(), with);
  return text;
}

struct MaskCase {
  const char* what;
  bool post;
  bool showPassword;
};
void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.what;
}

class HistoryEntryMask : public testing::TestWithParam<MaskCase> {};

// The password "pw" is also part of a parameter, a header value and the reply: only the two
// lines that show the password change.
TEST_P(HistoryEntryMask, OnlyThePasswordLinesAreMasked) {
  test::CaptureServer server(test::HttpReply("pwpw%20pw"));
  FieldModel m;
  Fill(m, server.base() + "/api.php?");
  m.SetIndex("组合框_POST", GetParam().post ? 0 : 1);
  m.SetText(OwnName(1), "nick");
  m.SetText(OwnValue(1), "pwpw");
  m.SetText(HeaderName(1), "X-Pw");
  m.SetText(HeaderValue(1), "pw");
  m.SetShowPassword(GetParam().showPassword);
  const Sent result = SendOnce(m, QuickEnv());
  ASSERT_EQ(result.transcript.outcome, SendTranscript::Outcome::Completed);
  std::optional<HistoryEntry> e =
      EntryFromSend(result.request, result.transcript, size_t{16} << 20);
  ASSERT_TRUE(e);
  std::optional<HistoryEntry> later =
      EntryFromSend(result.request, result.transcript, size_t{16} << 20, PaneMaking::ByTheWriter);
  ASSERT_TRUE(later);

  const Text shown = GetParam().showPassword ? "pw" : "******";
  const Text label = Gbk(GetParam().post ? "方式加密-密码:" : "方式加密-注意密码:");
  const Text send = ReplacedOnce(m.TextRef(kSend), label + shown + "\r\n", label + "******\r\n");
  const Text check = Gbk("*注意密码是否正确*:");
  const Text receive =
      ReplacedOnce(m.TextRef(kReceive), check + shown + "\r\n", check + "******\r\n");
  EXPECT_EQ(e->Pane(HistoryPane::Send).bytes, send) << Utf8(e->Pane(HistoryPane::Send).bytes);
  EXPECT_EQ(e->Pane(HistoryPane::Receive).bytes, receive)
      << Utf8(e->Pane(HistoryPane::Receive).bytes);
  EXPECT_EQ(e->Pane(HistoryPane::Decrypted).bytes, "pwpw pw");
  // The wire pane is kept as shown: the request and response heads as they went over the wire.
  EXPECT_EQ(e->Pane(HistoryPane::Wire).bytes, m.TextRef("编辑框_原始报文"));
  EXPECT_NE(e->Pane(HistoryPane::Wire).bytes.find("X-Pw:pw\r\n"), std::string::npos);
  for (const HistoryPaneBytes& p : e->panes) EXPECT_FALSE(p.Cut());
  EXPECT_EQ(e->headerRows, (std::vector<HistoryRow>{{1, "X-Pw", "pw"}}));

  // Made by the writer after the next send test has cleared the live panes: the same bytes.
  for (const char* pane : {kSend, kReceive, "编辑框_解密后数据", "编辑框_原始报文"}) m.Clear(pane);
  later->MakePanes();
  EXPECT_TRUE(later->panes == e->panes);
  for (const auto& source : later->sources) EXPECT_FALSE(source);
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryEntryMask,
                         testing::Values(MaskCase{"POST, password shown", true, true},
                                         MaskCase{"GET, password shown", false, true},
                                         MaskCase{"POST, password hidden", true, false},
                                         MaskCase{"GET, password hidden", false, false}));

// What the window may change while the reply is on its way reaches neither the exchange nor the
// entry: both keep the form as the send test began.
TEST(HistoryEntry, KeepsTheFormAsSentWhateverIsTypedMeanwhile) {
  test::CaptureServer server(Late("JUU0JUJEJUEwJUU1JUE1JUJE"));  // base64 of %E4%BD%A0%E5%A5%BD
  FieldModel m;
  const std::string url = server.base() + "/api.php";
  Fill(m, url);
  m.SetIndex("组合框_发送加密", 1);
  m.SetText(OwnName(2), Gbk("昵称"));
  m.SetText(OwnValue(2), Gbk("小明"));
  m.SetText(FixedName(7), "extra");
  m.SetText(FixedValue(7), "7");
  m.SetText(HeaderName(3), "X-A");
  m.SetText(HeaderValue(3), "1");
  bool changed = false;
  Heartbeat pump([&] {
    if (changed) return;
    changed = true;
    m.SetText(kPassword, "secret-typed-later");
    m.SetShowPassword(true);
    m.SetText(OwnValue(2), Gbk("小红"));
    m.SetText("组合框_内容", "http://elsewhere/");
  });
  SendEnv env = QuickEnv();
  env.exchange.heartbeat = &pump;
  env.wallClock = [] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1714530153123));
  };
  const Sent result = SendOnce(m, env);
  ASSERT_TRUE(changed);
  std::optional<HistoryEntry> e =
      EntryFromSend(result.request, result.transcript, size_t{16} << 20);
  ASSERT_TRUE(e);
  EXPECT_EQ(m.TextRef(kReceive).find("secret-typed-later"), Text::npos);
  EXPECT_EQ(e->Pane(HistoryPane::Receive).bytes.find("secret-typed-later"), Text::npos);
  EXPECT_NE(e->Pane(HistoryPane::Receive)
                .bytes.find(Gbk("封包解密：Drelk_base64*注意密码是否正确*:******\r\n")),
            Text::npos);
  EXPECT_EQ(e->Pane(HistoryPane::Decrypted).bytes, Gbk("你好"));

  EXPECT_EQ(e->startedMs, 1714530153123);
  EXPECT_EQ(e->address, url);
  EXPECT_EQ(e->method, "POST");
  EXPECT_EQ(e->modeIndex, 1);
  EXPECT_EQ(e->modeName, "Drelk_base64");
  EXPECT_EQ(e->api, "user.login");
  ASSERT_EQ(e->fixedRows.size(), 7u);
  EXPECT_EQ(e->fixedRows[0], (HistoryRow{1, "api", "user.login"}));
  EXPECT_EQ(e->fixedRows[3], (HistoryRow{4, "mutualkey", "k3y"}));
  EXPECT_EQ(e->fixedRows[6], (HistoryRow{7, "extra", "7"}));
  EXPECT_EQ(e->ownRows, (std::vector<HistoryRow>{{2, Gbk("昵称"), Gbk("小明")}}));
  EXPECT_EQ(e->headerRows, (std::vector<HistoryRow>{{3, "X-A", "1"}}));
  EXPECT_EQ(e->outcome, HistoryOutcome::Answered);
  EXPECT_EQ(e->httpStatus, 200);
  EXPECT_EQ(e->replyBytes, 24u);
  EXPECT_EQ(e->reason.rfind("HTTP 200", 0), 0u) << Utf8(e->reason);
  EXPECT_GE(e->runSeconds, 0.3);
  EXPECT_GE(e->totalSeconds, 0.3);
  EXPECT_LE(e->totalSeconds, e->runSeconds);
}

TEST(HistoryEntry, PanesAreCutAtTheLimitWithTheirFullSizeNoted) {
  test::CaptureServer server(test::HttpReply(std::string(5000, 'x')));
  FieldModel m;
  Fill(m, server.base() + "/api.php");
  m.SetShowPassword(true);
  m.SetText(kPassword, std::string(30, 'p'));
  const Sent result = SendOnce(m, QuickEnv());
  std::optional<HistoryEntry> e = EntryFromSend(result.request, result.transcript, 100);
  ASSERT_TRUE(e);
  for (auto [pane, field] :
       {std::pair{HistoryPane::Send, kSend}, std::pair{HistoryPane::Receive, kReceive},
        std::pair{HistoryPane::Decrypted, kDecrypted}}) {
    const HistoryPaneBytes& p = e->Pane(pane);
    const Text& shown = m.TextRef(field);
    ASSERT_EQ(p.bytes.size(), 100u) << HistoryPaneName(pane);
    // Each password line of 30 bytes became 6.
    const size_t lines = pane == HistoryPane::Decrypted ? 0 : 1;
    EXPECT_EQ(p.fullBytes, shown.size() - lines * 24) << HistoryPaneName(pane);
    EXPECT_EQ(p.bytes.find(std::string(30, 'p')), Text::npos);
  }
  EXPECT_EQ(e->Pane(HistoryPane::Receive).bytes, m.TextRef(kReceive).substr(0, 100));
  EXPECT_EQ(e->Pane(HistoryPane::Decrypted).bytes, std::string(100, 'x'));
  EXPECT_EQ(e->replyBytes, 5000u);
}

// A reply holding a zero byte: the panes end where the window's panes end.
TEST(HistoryEntry, ZeroByteInTheReplyCutsThePanesAsTheWindowShowsThem) {
  test::CaptureServer server(test::HttpReply(std::string("abc\0def", 7)));
  FieldModel m;
  Fill(m, server.base() + "/api.php");
  const Sent result = SendOnce(m, QuickEnv());
  std::optional<HistoryEntry> e =
      EntryFromSend(result.request, result.transcript, size_t{16} << 20);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Pane(HistoryPane::Receive).bytes, m.TextRef(kReceive));
  EXPECT_EQ(e->Pane(HistoryPane::Decrypted).bytes, "abc");
  EXPECT_EQ(e->Pane(HistoryPane::Receive).bytes.find("def"), Text::npos);
  EXPECT_EQ(e->replyBytes, 7u);
}

TEST(HistoryEntry, RefusedTestGivesNoEntry) {
  FieldModel m;
  Fill(m, "http://127.0.0.1:9/");
  m.SetText(kPassword, "");
  const Sent result = SendOnce(m, SendEnv{});
  EXPECT_EQ(result.transcript.outcome, SendTranscript::Outcome::Refused);
  EXPECT_FALSE(EntryFromSend(result.request, result.transcript, 1000));
}

TEST(HistoryEntry, FailedAndCancelledExchangesKeepTheirReason) {
  {
    FieldModel m;
    Fill(m, "http://127.0.0.1:" + std::to_string(test::RefusingLoopbackPort()) + "/");
    const Sent result = SendOnce(m, QuickEnv());
    std::optional<HistoryEntry> e = EntryFromSend(result.request, result.transcript, 1000);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->outcome, HistoryOutcome::Failed);
    EXPECT_EQ(e->httpStatus, 0);
    EXPECT_EQ(e->reason.rfind(Gbk("连接失败"), 0), 0u) << Utf8(e->reason);
  }
  {
    test::CaptureServer server(Late("x"));
    FieldModel m;
    Fill(m, server.base() + "/");
    std::atomic<bool> cancel{false};
    Heartbeat pump([&] { cancel = true; });
    SendEnv env = QuickEnv();
    env.exchange.heartbeat = &pump;
    env.exchange.cancel = &cancel;
    const Sent result = SendOnce(m, env);
    std::optional<HistoryEntry> e = EntryFromSend(result.request, result.transcript, 1000);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->outcome, HistoryOutcome::Cancelled);
    EXPECT_FALSE(e->reason.empty());
  }
}

}  // namespace
}  // namespace drelk
