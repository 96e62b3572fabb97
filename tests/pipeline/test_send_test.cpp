// The send test over real loopback servers: the transcript of every stage, byte for byte, and
// the decoded reply.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "codec/charset.h"
#include "pipeline/send_test.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"

namespace drelk {
namespace {

constexpr const char* kSend = "编辑框_发送协议";
constexpr const char* kReceive = "编辑框_接收";
constexpr const char* kDecrypted = "编辑框_解密后数据";
constexpr const char* kSep = "-----------------------------------------\r\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// A pane fixture: UTF-8 with LF line ends on disk, GBK with CR LF in the pane.
Text Fixture(const std::string& name, const std::string& url) {
  std::string text = ReadFile(std::string(DRELK_TEST_DATA) + "/pipeline/" + name);
  ReplaceAll(text, "\n", "\r\n");
  ReplaceAll(text, "{URL}", url);
  return Gbk(text);
}

size_t Count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

test::CaptureReply HttpOk(std::string_view body) {
  return test::HttpReply(body);
}

test::CaptureReply Late(std::string_view body) {
  test::CaptureReply r = test::HttpReply(body);
  r.answerDelay = std::chrono::milliseconds(300);
  return r;
}

// The fields the checks need, filled; everything else as the form starts.
void FillRequired(FieldModel& m, const std::string& url) {
  m.SetText("组合框_内容", url);
  m.SetText("编辑框_加密密码", "pw");
  m.SetText(FixedValue(1), "user.login");
  m.SetText(FixedValue(4), "k3y");
}

SendEnv QuickEnv() {
  SendEnv env;
  env.exchange.connectTimeoutMs = 3000;
  env.exchange.idleTimeoutMs = 5000;
  return env;
}

TEST(SendTranscript, PostInPlainModeMatchesTheHandWrittenPanes) {
  test::CaptureServer server(HttpOk("  %E4%BD%A0%E5%A5%BD%EF%BC%8CDrelk+OK  "));
  const std::string url = server.base() + "/api.php";
  FieldModel m;
  m.SetText("组合框_内容", url);
  m.SetIndex("组合框_POST", 0);
  m.SetIndex("组合框_发送加密", 0);
  m.SetText("编辑框_加密密码", "pw");
  const char* values[6] = {
      "user.login", "2024-3-7 9:5:8", "0123456789abcdef0123456789abcdef", "k3y", "", "PCID9S"};
  for (int k = 1; k <= 6; ++k) m.SetText(FixedValue(k), values[k - 1]);
  m.SetText(OwnName(1), Gbk("名字"));
  m.SetText(OwnValue(1), Gbk("张三"));
  m.SetText(HeaderName(2), "X-Empty");
  m.SetIndex("选择夹3", 2);

  SendTest test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_TRUE(r.report.Answered()) << r.report.Summary();
  EXPECT_EQ(r.report.httpStatus, 200);
  EXPECT_EQ(m.GetText(kSend), Fixture("post_send.txt", url)) << Utf8(m.GetText(kSend));
  EXPECT_EQ(m.GetText(kReceive), Fixture("post_receive.txt", url)) << Utf8(m.GetText(kReceive));
  EXPECT_EQ(m.GetText(kDecrypted), Fixture("post_decrypted.txt", url));
  EXPECT_EQ(m.GetIndex("选择夹3"), 2);

  const std::string request = server.WaitRequest(std::chrono::seconds(5));
  EXPECT_EQ(request.rfind("POST /api.php HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nX-Empty:"), std::string::npos) << request;
  const std::string body =
      "&parameter=%26api%3Duser%2Elogin%26date%3D2024%2D3%2D7%209%3A5%3A8%26md5%3D0123456789abcdef"
      "0123456789abcdef%26mutualkey%3Dk3y%26DRelkSeSsL%3D%26maxoror%3DPCID9S%26%C3%FB%D7%D6%3D%D5%"
      "C5%C8%FD";
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
}

TEST(SendTranscript, GetInBase64ModeMatchesTheHandWrittenPanes) {
  test::CaptureServer server(HttpOk("JUU0JUJEJUEwJUU1JUE1JUJEJTJDK0RyZWxr"));
  const std::string url = server.base() + "/gate.php?";
  FieldModel m;
  m.SetText("组合框_内容", url);
  m.SetIndex("组合框_POST", 1);
  m.SetIndex("组合框_发送加密", 1);
  m.SetText("编辑框_加密密码", "pw 1");
  m.SetShowPassword(true);
  const char* values[6] = {"user.info", "2024-12-31 23:59:0", "abcd", "k", "s1", "PCID9S"};
  for (int k = 1; k <= 6; ++k) m.SetText(FixedValue(k), values[k - 1]);
  m.SetIndex("选择夹3", 0);

  SendTest test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(m.GetText(kSend), Fixture("get_send.txt", url)) << Utf8(m.GetText(kSend));
  EXPECT_EQ(m.GetText(kReceive), Fixture("get_receive.txt", url)) << Utf8(m.GetText(kReceive));
  EXPECT_EQ(m.GetText(kDecrypted), Fixture("get_decrypted.txt", url));
  EXPECT_EQ(m.GetIndex("选择夹3"), 0);

  const std::string request = server.WaitRequest(std::chrono::seconds(5));
  EXPECT_EQ(request.rfind("GET /gate.php?&parameter=JmFwaT11c2VyLmluZm8mZGF0ZT0yMDI0LTEyLTMx"
                          "IDIzOjU5OjAmbWQ1PWFiY2QmbXV0dWFsa2V5PWsmRFJlbGtTZVNzTD1zMSZtYXhvcm9y"
                          "PVBDSUQ5Uw%3D%3D HTTP/1.1\r\n",
                          0),
            0u)
      << request;
}

TEST(SendGet, AddressWithoutQuestionMarkGetsTheFieldAppendedToItsPath) {
  test::CaptureServer server(HttpOk(""));
  FieldModel m;
  FillRequired(m, server.base() + "/gate.php");
  m.SetIndex("组合框_POST", 1);
  for (int k = 2; k <= 7; ++k) m.SetText(FixedName(k), "");
  SendTest test;
  ASSERT_EQ(test.Run(m, QuickEnv()).outcome, SendResult::Outcome::Completed);
  const std::string request = server.WaitRequest(std::chrono::seconds(5));
  EXPECT_EQ(request.rfind("GET /gate.php&parameter=%26api%3Duser%2Elogin HTTP/1.1\r\n", 0), 0u)
      << request;
}

TEST(SendGet, MethodOtherThanExactPostRunsTheGetFlow) {
  test::CaptureServer server(HttpOk(""));
  FieldModel m;
  FillRequired(m, server.base() + "/x?");
  m.ClearItems("组合框_POST");
  m.AddItem("组合框_POST", "post");
  m.SetIndex("组合框_POST", 0);
  SendTest test;
  ASSERT_EQ(test.Run(m, QuickEnv()).outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(m.GetText(kSend).rfind(Gbk("发送协议:\r\nGET\r\n\r\n") + kSep, 0), 0u);
  EXPECT_EQ(server.WaitRequest(std::chrono::seconds(5)).rfind("GET /x?&parameter=", 0), 0u);
}

TEST(SendPost, NoNamedRowSendsTheBareEnvelope) {
  test::CaptureServer server(HttpOk("ok"));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  for (int k = 1; k <= 7; ++k) m.SetText(FixedName(k), "");
  for (int k = 1; k <= 12; ++k) m.SetText(OwnValue(k), "unnamed");
  SendTest test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_NE(m.GetText(kSend).find(Gbk("1.组装好API参数组:这步第一步拼接好参数\r\n\r\n\r\n")),
            std::string::npos);
  const std::string request = server.WaitRequest(std::chrono::seconds(5));
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "&parameter=");
  EXPECT_EQ(m.GetText(kDecrypted), "ok");
}

TEST(SendFailure, UnreachableAddressStillWritesEveryStepWithAnEmptyReply) {
  FieldModel m;
  const std::string url = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/api.php";
  FillRequired(m, url);
  m.SetIndex("组合框_发送加密", 2);
  m.SetText(kReceive, "old reply");
  m.SetText(kDecrypted, "old plaintext");
  m.SetIndex("选择夹3", 1);
  SendTest test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_FALSE(r.report.Answered());
  EXPECT_FALSE(r.report.Summary().empty());

  const Text send = m.GetText(kSend);
  EXPECT_EQ(Count(send, kSep), 5u);
  EXPECT_EQ(send.substr(send.size() - Gbk("合作开发\r\n").size()), Gbk("合作开发\r\n"));
  const Text receive = m.GetText(kReceive);
  EXPECT_EQ(Count(receive, kSep), 4u);
  EXPECT_EQ(receive.rfind(Gbk("接收到封包内容：\r\n\r\n\r\n") + kSep, 0), 0u) << Utf8(receive);
  EXPECT_NE(receive.find(Gbk("封包解密：Drelk_rc4*注意密码是否正确*:******\r\n\r\n\r\n")),
            std::string::npos);
  EXPECT_EQ(m.GetText(kDecrypted), "");
  EXPECT_EQ(m.GetIndex("选择夹3"), 1);
}

TEST(SendReply, ZeroByteCutsTheReplyFromStepElevenOn) {
  test::CaptureServer server(HttpOk(std::string("abc\0def", 7)));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  SendTest test;
  ASSERT_EQ(test.Run(m, QuickEnv()).outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(m.GetText(kReceive).rfind(Gbk("接收到封包内容：\r\nabc\r\n\r\n") + kSep, 0), 0u);
  EXPECT_EQ(m.GetText(kReceive).find("def"), std::string::npos);
  EXPECT_EQ(m.GetText(kDecrypted), "abc");
}

TEST(SendRefusal, RefusedTestChangesNoFieldAndSendsNothing) {
  test::CaptureServer server(HttpOk("x"));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetText(FixedValue(4), "");
  int changes = 0;
  m.AddListener([&](const FieldChange&) { ++changes; });
  std::vector<Text> messages;
  SendEnv env = QuickEnv();
  env.message = [&](const Text& t) { messages.push_back(t); };
  SendTest test;
  EXPECT_EQ(test.Run(m, env).outcome, SendResult::Outcome::Refused);
  EXPECT_EQ(messages, std::vector<Text>{Gbk("请输入软件配置提供的通信认证Key:在mutualkey值上！")});
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(m.GetText(kSend), TutorialLines());
  EXPECT_FALSE(test.Running());
  EXPECT_EQ(server.connections(), 0);
}

// The answer comes late, so the pump runs while the exchange waits.
class SendDuringExchange : public testing::Test {
 protected:
  void SetUp() override { FillRequired(m_, server_.base() + "/api.php"); }
  test::CaptureServer server_{Late("JUU0JUJEJUEwJUU1JUE1JUJE")};  // base64 of %E4%BD%A0%E5%A5%BD
  FieldModel m_;
  SendTest test_;
};

TEST_F(SendDuringExchange, SecondRunFromThePumpIsBusyAndChangesNothing) {
  std::vector<SendResult::Outcome> nested;
  Text sendBefore, sendAfter;
  SendEnv env = QuickEnv();
  EventPump pump([&] {
    if (!nested.empty()) return;
    sendBefore = m_.GetText(kSend);
    nested.push_back(test_.Run(m_, env).outcome);
    sendAfter = m_.GetText(kSend);
  });
  env.exchange.pump = &pump;
  m_.SetIndex("组合框_发送加密", 1);
  SendResult r = test_.Run(m_, env);
  ASSERT_EQ(nested, std::vector<SendResult::Outcome>{SendResult::Outcome::Busy});
  EXPECT_EQ(sendBefore, sendAfter);
  EXPECT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(m_.GetText(kDecrypted), Gbk("你好"));
  EXPECT_FALSE(test_.Running());
}

TEST_F(SendDuringExchange, ReceiveStepsReadTheFieldsAsTheyAreThen) {
  SendEnv env = QuickEnv();
  bool changed = false;
  EventPump pump([&] {
    if (changed) return;
    changed = true;
    m_.SetIndex("组合框_发送加密", 1);
    m_.SetText("编辑框_加密密码", "later");
  });
  env.exchange.pump = &pump;
  m_.SetIndex("组合框_发送加密", 0);
  m_.SetShowPassword(true);
  ASSERT_EQ(test_.Run(m_, env).outcome, SendResult::Outcome::Completed);
  ASSERT_TRUE(changed);
  EXPECT_NE(m_.GetText(kSend).find(Gbk("2.参数包加密:明文发送方式加密-密码:pw\r\n")),
            std::string::npos);
  EXPECT_NE(m_.GetText(kReceive).find(Gbk("封包解密：Drelk_base64*注意密码是否正确*:later\r\n")),
            std::string::npos);
  EXPECT_EQ(m_.GetText(kDecrypted), Gbk("你好"));
}

TEST_F(SendDuringExchange, CancelEndsTheExchangeAsAFailedOne) {
  std::atomic<bool> cancel{false};
  SendEnv env = QuickEnv();
  EventPump pump([&] { cancel = true; });
  env.exchange.pump = &pump;
  env.exchange.cancel = &cancel;
  m_.SetText(kDecrypted, "old");
  SendResult r = test_.Run(m_, env);
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(r.report.failure, ExchangeReport::Failure::Cancelled);
  EXPECT_EQ(m_.GetText(kReceive).rfind(Gbk("接收到封包内容：\r\n\r\n\r\n"), 0), 0u);
  EXPECT_EQ(Count(m_.GetText(kReceive), kSep), 4u);
  EXPECT_EQ(m_.GetText(kDecrypted), "");
}

// Published vectors: RFC 4648 section 10 for base64; the RC4 vector "Key"/"Plaintext" ->
// BB F3 16 E8 D9 40 AF 0A D3 from Wikipedia's RC4 article (base64 of those bytes below).
TEST(ModeTable, KnownVectorsOfTheTransformingModes) {
  EXPECT_EQ(EncryptForSend(1, "foobar", "ignored"), "Zm9vYmFy");
  EXPECT_EQ(DecryptReply(1, "Zm9vYmE=", "ignored"), "fooba");
  EXPECT_EQ(EncryptForSend(2, "Plaintext", "Key"), "u/MW6NlArwrT");
  EXPECT_EQ(DecryptReply(2, "u/MW6NlArwrT", "Key"), "Plaintext");
}

class ModeRoundTrip : public testing::TestWithParam<int> {};

TEST_P(ModeRoundTrip, ReplyTransformUndoesTheSendTransform) {
  const Text plain = "&api=a&name=" + Gbk("张三 李四") + "&x=%20+";
  const Text sent = EncryptForSend(GetParam(), plain, Gbk("密码pw"));
  EXPECT_EQ(DecryptReply(GetParam(), sent, Gbk("密码pw")), plain);
  if (GetParam() != 0) {
    EXPECT_NE(sent, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeRoundTrip, testing::Values(0, 1, 2, 3));

class OtherModeIndex : public testing::TestWithParam<int> {};

TEST_P(OtherModeIndex, CountsAsPlain) {
  EXPECT_EQ(EncryptForSend(GetParam(), "&a=b", "pw"), "&a=b");
  EXPECT_EQ(DecryptReply(GetParam(), "Zm9v", "pw"), "Zm9v");
}

INSTANTIATE_TEST_SUITE_P(Indices, OtherModeIndex, testing::Values(-1, 4, 99, -100));

TEST(ModeTable, DecodedZeroByteEndsTheReplyText) {
  EXPECT_EQ(DecryptReply(1, "YQBi", ""), "a");  // base64 of 61 00 62
}

// End to end: drelk-mock decodes what it gets and answers in the same mode.
struct EndToEndCase {
  const char* mode;
  int index;
  bool post;
};

class SendEndToEnd : public testing::TestWithParam<EndToEndCase> {};

TEST_P(SendEndToEnd, DecryptedPaneHoldsThePlaintextTheServerAnswered) {
  const std::string plaintext = "{\"code\":0,\"msg\":\"登录成功\",\"data\":\"a&b=c 你好！\"}\r\n";
  const std::string replyFile =
      (std::filesystem::temp_directory_path() / ("drelk-reply-" + std::to_string(getpid())))
          .string();
  {
    std::ofstream out(replyFile, std::ios::binary);
    out << plaintext;
  }
  test::MockServer mock({"--mode", GetParam().mode, "--reply", replyFile},
                        {{"DRELK_PASSWORD", "密码 pw"}});
  ASSERT_NE(mock.port(), 0);
  FieldModel m;
  FillRequired(m, mock.base() + (GetParam().post ? "/drelk/api.php" : "/drelk/api.php?"));
  m.SetText("编辑框_加密密码", Gbk("密码 pw"));
  m.SetIndex("组合框_POST", GetParam().post ? 0 : 1);
  m.SetIndex("组合框_发送加密", GetParam().index);
  m.SetText(OwnName(1), Gbk("昵称"));
  m.SetText(OwnValue(1), Gbk("小明&x=1"));
  m.SetText(OwnName(2), "dup");
  m.SetText(OwnName(3), "dup");
  m.SetText(OwnValue(3), "3");
  SendTest test;
  SendResult r = test.Run(m, QuickEnv());
  std::filesystem::remove(replyFile);
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_TRUE(r.report.Answered()) << r.report.Summary();
  EXPECT_EQ(Utf8(m.GetText(kDecrypted)), plaintext);
  EXPECT_TRUE(mock.WaitOutput(GetParam().post ? "> POST /drelk/api.php" : "> GET /drelk/api.php?"))
      << mock.Output();
  EXPECT_TRUE(mock.WaitOutput("小明")) << mock.Output();
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndMethods, SendEndToEnd,
    testing::Values(EndToEndCase{"plain", 0, true}, EndToEndCase{"plain", 0, false},
                    EndToEndCase{"base64", 1, true}, EndToEndCase{"base64", 1, false},
                    EndToEndCase{"rc4", 2, true}, EndToEndCase{"rc4", 2, false},
                    EndToEndCase{"des", 3, true}, EndToEndCase{"des", 3, false}),
    [](const auto& info) {
      return std::string(info.param.mode) + (info.param.post ? "_post" : "_get");
    });

}  // namespace
}  // namespace drelk
