// The test vectors of a history entry, from real send runs over a loopback server: the same
// stages as the vectors of the send itself, though a value or the reply looks like the panes'
// own titles and separators.
#include <gtest/gtest.h>

#include "codec/charset.h"
#include "pipeline/history_entry.h"
#include "pipeline/send_run.h"
#include "pipeline/vectors.h"
#include "tests/support/capture_server.h"

namespace drelk {
namespace {

struct EntryCase {
  const char* name;
  const char* method;
  int mode;
  const char* value;  // UTF-8
  const char* reply;
};

class EntryVectors : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryVectors, EqualTheVectorsOfTheSend) {
  const EntryCase& c = GetParam();
  test::CaptureServer server(test::HttpReply(c.reply));
  FieldModel m;
  m.SetText("组合框_内容", server.base() + "/drelk/api.php");
  m.SetText("组合框_POST", c.method);
  m.SetText("编辑框_加密密码", "pw");
  m.SetIndex("组合框_发送加密", c.mode);
  m.SetText(FixedValue(1), "user.login");
  m.SetText(FixedValue(4), "k3y");
  m.SetText(OwnName(1), "note");
  m.SetText(OwnValue(1), Gbk(c.value));
  SendRequest request = SendRequestFromFields(m);
  SendEnv env;
  env.exchange.connectTimeoutMs = 3000;
  env.exchange.idleTimeoutMs = 5000;
  env.keepReply = true;
  request.limits = LimitsOf(env.exchange);
  SendRun run;
  const SendTranscript transcript = run.Run(request, m, env);
  ASSERT_EQ(transcript.outcome, SendTranscript::Outcome::Completed);
  std::optional<HistoryEntry> entry = EntryFromSend(request, transcript, 1 << 20);
  ASSERT_TRUE(entry);

  auto pane = [&](HistoryPane p) { return std::string_view(entry->Pane(p).bytes); };
  std::string why;
  std::optional<TestVectors> got =
      BuildTestVectors(*entry, pane(HistoryPane::Send), pane(HistoryPane::Receive),
                       pane(HistoryPane::Wire), "pw", true, &why);
  ASSERT_TRUE(got) << why;
  EXPECT_EQ(TestVectorsJson(*got), TestVectorsJson(BuildTestVectors(request, transcript, true)));

  // A pane kept only in part gives none.
  std::optional<HistoryEntry> cut = EntryFromSend(request, transcript, 40);
  ASSERT_TRUE(cut);
  auto cutPane = [&](HistoryPane p) { return std::string_view(cut->Pane(p).bytes); };
  EXPECT_FALSE(BuildTestVectors(*cut, cutPane(HistoryPane::Send), cutPane(HistoryPane::Receive),
                                cutPane(HistoryPane::Wire), "pw", true, &why));
  EXPECT_NE(why.find("history_max_reply"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Send, EntryVectors,
    testing::Values(
        EntryCase{"post_plain", "POST", 0, "x", "ok"},
        EntryCase{"get_rc4", "GET", 2, "张三", "0a1b2c"},
        // A value holding the next stage's title, a reply holding the stages' separator.
        EntryCase{"look_alikes", "POST", 0,
                  "a\r\n\r\n-----------------------------------------\r\n2.参数包加密:Drelk_base64"
                  "方式加密-密码:******\r\n",
                  "a\r\n\r\n-----------------------------------------\r\nb"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace drelk
