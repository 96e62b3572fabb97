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

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/rc4.h"
#include "codec/url_codec.h"
#include "pipeline/decode_stages.h"
#include "pipeline/report.h"
#include "pipeline/send_run.h"
#include "tests/support/build_paths.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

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
  std::string text = ReadFile(drelk::test::DataDir() + "/pipeline/" + name);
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

  SendRun test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_TRUE(r.report.Answered()) << ExchangeSummary(r.report);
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

  SendRun test;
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
  SendRun test;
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
  SendRun test;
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
  SendRun test;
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
  const std::string url =
      "http://127.0.0.1:" + std::to_string(test::RefusingLoopbackPort()) + "/api.php";
  FillRequired(m, url);
  m.SetIndex("组合框_发送加密", 2);
  m.SetText(kReceive, "old reply");
  m.SetText(kDecrypted, "old plaintext");
  m.SetIndex("选择夹3", 1);
  SendRun test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_FALSE(r.report.Answered());
  EXPECT_FALSE(ExchangeSummary(r.report).empty());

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

// The decoding hook marks the step from the network to decoding: once per answer, never after
// a failed exchange.
TEST(SendPhases, DecodingHookRunsOnceForAnAnswerAndNeverAfterAFailure) {
  test::CaptureServer server(HttpOk("abc"));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  SendEnv env = QuickEnv();
  int calls = 0;
  std::string receivedWhenCalled;
  env.decoding = [&] {
    ++calls;
    receivedWhenCalled = m.GetText(kReceive);
  };
  SendRun test;
  ASSERT_EQ(test.Run(m, env).outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m.GetText(kDecrypted), "abc");
  EXPECT_EQ(receivedWhenCalled.find(Gbk("封包解密")), std::string::npos);

  calls = 0;
  FillRequired(m, "http://127.0.0.1:" + std::to_string(test::RefusingLoopbackPort()) + "/api.php");
  ASSERT_EQ(test.Run(m, env).outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(calls, 0);
}

TEST(SendReply, ZeroByteCutsTheReplyFromTheRawStageOn) {
  test::CaptureServer server(HttpOk(std::string("abc\0def", 7)));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  SendRun test;
  ASSERT_EQ(test.Run(m, QuickEnv()).outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(m.GetText(kReceive).rfind(Gbk("接收到封包内容：\r\nabc\r\n\r\n") + kSep, 0), 0u);
  EXPECT_EQ(m.GetText(kReceive).find("def"), std::string::npos);
  EXPECT_EQ(m.GetText(kDecrypted), "abc");
}

// What the run reports about a reply's decoding, for the status bar and drelk-cli's warnings.
constexpr size_t kAnyPlace = static_cast<size_t>(-1);

struct ReplyFactsCase {
  const char* name;
  CipherMode mode;
  Bytes body;
  size_t replyZeroAt;
  size_t decryptedZeroAt;  // kAnyPlace: whatever a wrong key gives
  bool doubtful;
};

// A service's reply: the UTF-8 plaintext percent-encoded, then enciphered under `password`.
Text Served(CipherMode mode, std::string_view utf8, std::string_view password) {
  return EncryptForSend(mode, UrlEncodeText(utf8), password);
}

const ReplyFactsCase kReplyFacts[] = {
    {"DesRightPassword", CipherMode::Des, Served(CipherMode::Des, "{\"code\":0}", "pw"), 0, 0,
     false},
    {"DesWrongPassword", CipherMode::Des, Served(CipherMode::Des, "{\"code\":0}", "other"), 0,
     kAnyPlace, true},
    {"Rc4WrongPassword", CipherMode::Rc4, Served(CipherMode::Rc4, "{\"code\":0}", "other"), 0,
     kAnyPlace, true},
    {"PlainPercentEncoded", CipherMode::Plain, "%E4%BD%A0 ok", 0, 0, false},
    // Raw UTF-8 is converted to GBK at once and read as UTF-8 again after percent-decoding.
    {"RawUtf8IsConvertedTwice", CipherMode::Plain, "\xE4\xBD\xA0\xE5\xA5\xBD", 0, 0, true},
    {"GbkBehindPercent", CipherMode::Plain, "%C4%E3%BA%C3", 0, 0, true},
    {"ZeroInTheReply", CipherMode::Plain, Bytes("abc\0def", 7), 4, 0, false},
    {"ZeroAfterDecoding", CipherMode::Base64, "YQBi", 0, 2, false},
    {"EmptyDesReply", CipherMode::Des, "", 0, 0, false},
};

class SendReplyFacts : public testing::TestWithParam<ReplyFactsCase> {};

TEST_P(SendReplyFacts, TellWhatMakesTheDecryptedTextDoubtful) {
  const ReplyFactsCase& c = GetParam();
  test::CaptureServer server(HttpOk(c.body));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetIndex("组合框_发送加密", CipherModeIndex(c.mode));
  SendRun test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  ASSERT_TRUE(r.report.Answered());
  EXPECT_EQ(r.facts.replyZeroAt, c.replyZeroAt);
  if (c.decryptedZeroAt != kAnyPlace) {
    EXPECT_EQ(r.facts.decryptedZeroAt, c.decryptedZeroAt);
  }
  EXPECT_EQ(r.facts.DecryptedDoubtful(), c.doubtful);
  EXPECT_EQ(!ReplyWarnings(r.facts).empty(),
            c.doubtful || r.facts.replyZeroAt || r.facts.decryptedZeroAt);
}

INSTANTIATE_TEST_SUITE_P(Replies, SendReplyFacts, testing::ValuesIn(kReplyFacts),
                         [](const auto& p) { return std::string(p.param.name); });

// "€ " converts to GBK 80 20: the euro sign is a character of one byte, so the blank after it
// is trimmed before the last decoding (which drops the 80 itself as no UTF-8).
TEST(SendReply, BlankAfterTheEuroSignIsTrimmed) {
  test::CaptureServer server(HttpOk("ok€ "));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  SendRun test;
  ASSERT_EQ(test.Run(m, QuickEnv()).outcome, SendResult::Outcome::Completed);
  EXPECT_NE(m.GetText(kReceive).find(
                Gbk("封包解码：UTF8到GBK(如:台湾香港是繁体的编码自己选择)\r\n") + "ok\x80 \r\n"),
            std::string::npos)
      << Utf8(m.GetText(kReceive));
  EXPECT_EQ(m.GetText(kDecrypted), "ok");
}

// A header value holding CR LF cannot add a line of its own (a second Host here): the row is
// left out whole, and the run says which and why.
TEST(SendHeaders, RowWithALineBreakIsLeftOutAndNamed) {
  test::CaptureServer server(HttpOk("ok"));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetText(HeaderName(1), "X-A");
  m.SetText(HeaderValue(1), "v\r\nHost: evil.example");
  m.SetText(HeaderName(2), "X-B");
  m.SetText(HeaderValue(2), "2");
  SendRun test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  const std::string request = server.WaitRequest(std::chrono::seconds(5));
  EXPECT_EQ(request.find("evil"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos)
      << request;
  EXPECT_NE(request.find("\r\nX-B:2\r\n"), std::string::npos) << request;
  EXPECT_EQ(r.notices, std::vector<std::string>{"协议头1“X-A”未发送：内容含回车或换行符"});
}

// A Transfer-Encoding row keeps our Content-Length line off the wire, and the run says so.
TEST(SendHeaders, TransferEncodingRowLeavesContentLengthOutAndSaysSo) {
  test::CaptureServer server(HttpOk("ok"));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetText(HeaderName(1), "Transfer-Encoding");
  m.SetText(HeaderValue(1), " chunked");
  SendRun test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_TRUE(r.report.Answered()) << ExchangeSummary(r.report);
  const std::string request = server.WaitRequest(std::chrono::seconds(5));
  EXPECT_EQ(request.find("Content-Length"), std::string::npos) << request;
  EXPECT_EQ(r.notices,
            std::vector<std::string>{"请求带有 Transfer-Encoding 行，未发送 Content-Length 行"});
  EXPECT_EQ(m.GetText(kDecrypted), "ok");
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
  SendRun test;
  EXPECT_EQ(test.Run(m, env).outcome, SendResult::Outcome::Refused);
  EXPECT_EQ(messages, std::vector<Text>{Gbk("请输入软件配置提供的通信认证Key:在mutualkey值上！")});
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(m.GetText(kSend), TutorialLines());
  EXPECT_FALSE(test.Running());
  EXPECT_EQ(server.connections(), 0);
}

constexpr const char* kWire = "编辑框_原始报文";

TEST(SendWire, PaneHoldsTheRequestAsSentAndEveryResponseHeadAsReceived) {
  test::CaptureReply reply;
  reply.bytes =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-A: "
      "\xd6\xd0\r\n\r\nbody";
  test::CaptureServer server(reply);
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetText(HeaderName(1), "X-Mine");
  m.SetText(HeaderValue(1), Gbk("值"));
  EXPECT_EQ(m.GetText(kWire), "");
  SendRun test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  const std::string request = server.WaitRequest(std::chrono::seconds(5));
  ASSERT_FALSE(request.empty());
  const Text expected = Gbk("请求（" + std::to_string(request.size()) + " 字节）：\r\n") + request +
                        "\r\n\r\n" + Gbk("回复：\r\n") +
                        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-A: "
                        "\xd6\xd0\r\n\r\n" +
                        Gbk("正文：4 字节\r\n\r\n结果：" + ExchangeSummary(r.report) + "\r\n");
  EXPECT_EQ(m.GetText(kWire), expected) << Utf8(m.GetText(kWire));
  // The other panes are as they always were; the page in view is unchanged.
  EXPECT_EQ(m.GetText(kDecrypted), "body");
  EXPECT_EQ(m.GetIndex("选择夹3"), 0);
}

TEST(SendWire, FailedExchangeSaysNothingWentOutAndWhy) {
  FieldModel m;
  FillRequired(m, "http://127.0.0.1:" + std::to_string(test::RefusingLoopbackPort()) + "/api.php");
  m.SetText(kWire, "old");
  SendRun test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(m.GetText(kWire), Gbk("请求：未发送\r\n\r\n回复：没有收到\r\n\r\n结果：" +
                                  ExchangeSummary(r.report) + "\r\n"));
}

TEST(SendWire, ReplyKeptOnlyWhenAskedFor) {
  test::CaptureServer server(test::HttpReply(std::string("abc\0def", 7)));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  SendRun test;
  SendEnv env = QuickEnv();
  EXPECT_EQ(test.Run(m, env).reply, nullptr);
  env.keepReply = true;
  EXPECT_EQ(test.Run(m, env).Reply(), "abc");
}

// The answer comes late, so the pump runs while the exchange waits.
class SendDuringExchange : public testing::Test {
 protected:
  void SetUp() override { FillRequired(m_, server_.base() + "/api.php"); }
  test::CaptureServer server_{Late("JUU0JUJEJUEwJUU1JUE1JUJE")};  // base64 of %E4%BD%A0%E5%A5%BD
  FieldModel m_;
  SendRun test_;
};

TEST_F(SendDuringExchange, SecondRunFromThePumpIsBusyAndChangesNothing) {
  std::vector<SendResult::Outcome> nested;
  Text sendBefore, sendAfter;
  SendEnv env = QuickEnv();
  Heartbeat pump([&] {
    if (!nested.empty()) return;
    sendBefore = m_.GetText(kSend);
    nested.push_back(test_.Run(m_, env).outcome);
    sendAfter = m_.GetText(kSend);
  });
  env.exchange.heartbeat = &pump;
  m_.SetIndex("组合框_发送加密", 1);
  SendResult r = test_.Run(m_, env);
  ASSERT_EQ(nested, std::vector<SendResult::Outcome>{SendResult::Outcome::Busy});
  EXPECT_EQ(sendBefore, sendAfter);
  EXPECT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(m_.GetText(kDecrypted), Gbk("你好"));
  EXPECT_FALSE(test_.Running());
}

// The send test works on the form as it stood when it began: a mode and password typed while
// the reply is on its way change neither the decoding nor what the panes show.
TEST_F(SendDuringExchange, FieldsChangedMeanwhileChangeNeitherTheDecodingNorThePanes) {
  SendEnv env = QuickEnv();
  bool changed = false;
  Heartbeat pump([&] {
    if (changed) return;
    changed = true;
    m_.SetIndex("组合框_发送加密", 1);
    m_.SetText("编辑框_加密密码", "later");
  });
  env.exchange.heartbeat = &pump;
  m_.SetIndex("组合框_发送加密", 0);
  m_.SetShowPassword(true);
  ASSERT_EQ(test_.Run(m_, env).outcome, SendResult::Outcome::Completed);
  ASSERT_TRUE(changed);
  EXPECT_NE(m_.GetText(kSend).find(Gbk("2.参数包加密:明文发送方式加密-密码:pw\r\n")),
            std::string::npos);
  EXPECT_NE(m_.GetText(kReceive).find(Gbk("封包解密：明文发送*注意密码是否正确*:pw\r\n")),
            std::string::npos);
  EXPECT_EQ(m_.GetText(kReceive).find("later"), std::string::npos);
  EXPECT_EQ(m_.GetText(kDecrypted), "JUU0JUJEJUEwJUU1JUE1JUJE");
}

TEST_F(SendDuringExchange, CancelEndsTheExchangeAsAFailedOne) {
  std::atomic<bool> cancel{false};
  SendEnv env = QuickEnv();
  Heartbeat pump([&] { cancel = true; });
  env.exchange.heartbeat = &pump;
  env.exchange.cancel = &cancel;
  m_.SetText(kDecrypted, "old");
  SendResult r = test_.Run(m_, env);
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(r.report.failure, ExchangeReport::Failure::Cancelled);
  EXPECT_EQ(m_.GetText(kReceive).rfind(Gbk("接收到封包内容：\r\n\r\n\r\n"), 0), 0u);
  EXPECT_EQ(Count(m_.GetText(kReceive), kSep), 4u);
  EXPECT_EQ(m_.GetText(kDecrypted), "");
}

// A reply that broke off, ran past the size cap, went quiet or was cancelled after part of it had
// arrived is a failed exchange: the receive steps run on the empty reply, nothing of the part is
// decoded.
struct BrokenReply {
  const char* name;
  ExchangeReport::Failure failure;
  // How the server misbehaves after `head` bytes (the status line, headers and part of the body).
  void (*serve)(test::CaptureReply& reply, size_t head);
  void (*tune)(SendEnv& env, std::atomic<bool>& cancel);
};

class SendBrokenReply : public testing::TestWithParam<BrokenReply> {};

TEST_P(SendBrokenReply, GivesTheEmptyReplyAndDecodesNothingOfIt) {
  const std::string body(4000, 'Q');  // base64 that decodes to bytes, were it decoded
  test::CaptureReply reply = HttpOk(body);
  GetParam().serve(reply, reply.bytes.size() - body.size() + 2000);
  test::CaptureServer server(reply);
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetIndex("组合框_发送加密", 1);
  std::atomic<bool> cancel{false};
  SendEnv env = QuickEnv();
  env.exchange.cancel = &cancel;
  GetParam().tune(env, cancel);
  SendRun test;
  SendResult r = test.Run(m, env);
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_EQ(r.report.failure, GetParam().failure) << ExchangeSummary(r.report);
  EXPECT_GT(r.report.bytesReceived, 0u) << "part of the reply must have arrived";
  const Text receive = m.GetText(kReceive);
  EXPECT_EQ(receive.rfind(Gbk("接收到封包内容：\r\n\r\n\r\n") + kSep, 0), 0u) << Utf8(receive);
  EXPECT_EQ(Count(receive, kSep), 4u);
  EXPECT_EQ(receive.find("QQQ"), std::string::npos);
  EXPECT_EQ(m.GetText(kDecrypted), "");
  EXPECT_EQ(r.cancelledAt, SendResult::Step::None);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SendBrokenReply,
    testing::Values(
        BrokenReply{"BrokenOffMidBody", ExchangeReport::Failure::Transport,
                    [](test::CaptureReply& r, size_t head) { r.closeAfterBytes = head; },
                    [](SendEnv&, std::atomic<bool>&) {}},
        BrokenReply{"PastTheSizeCap", ExchangeReport::Failure::TooLarge,
                    [](test::CaptureReply&, size_t) {},
                    [](SendEnv& env, std::atomic<bool>&) { env.exchange.maxReplyBytes = 1000; }},
        BrokenReply{"QuietMidBody", ExchangeReport::Failure::Timeout,
                    [](test::CaptureReply& r, size_t head) {
                      r.pieces = {head};
                      r.pieceDelay = std::chrono::milliseconds(3000);
                    },
                    [](SendEnv& env, std::atomic<bool>&) { env.exchange.idleTimeoutMs = 300; }},
        BrokenReply{"CancelledMidBody", ExchangeReport::Failure::Cancelled,
                    [](test::CaptureReply& r, size_t head) {
                      r.pieces = {head};
                      r.pieceDelay = std::chrono::milliseconds(3000);
                    },
                    [](SendEnv& env, std::atomic<bool>& cancel) {
                      env.exchange.progress = [&cancel](size_t received) {
                        if (received > 0) cancel = true;
                      };
                    }}),
    [](const auto& p) { return std::string(p.param.name); });

// The cancel flag set while a large reply is being decoded stops the decoding at that step: the
// stages before it stay in the receive pane, the decrypted pane stays empty.
struct CancelCase {
  const char* name;
  int mode;
  std::string (*reply)();   // the body
  const char* cancelAfter;  // the cancel flag is set once the pane shows this title (UTF-8)
  SendResult::Step step;
  const char* lastShown;  // the last title the pane shows (UTF-8)
  const char* stepName;   // the step as the status names it
};

std::string Repeated(std::string_view piece) {
  std::string out;
  while (out.size() < (size_t{6} << 20)) out.append(piece);
  return out;
}

class SendCancelDecoding : public testing::TestWithParam<CancelCase> {};

TEST_P(SendCancelDecoding, StopsAtTheStepItReachedAndLeavesTheDecryptedPaneEmpty) {
  test::CaptureServer server(HttpOk(GetParam().reply()));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetIndex("组合框_发送加密", GetParam().mode);
  m.SetText(kDecrypted, "old");
  const Text trigger = Gbk(GetParam().cancelAfter);
  bool shown = false;
  m.AddListener([&](const FieldChange& c) {
    if (c.name == kReceive && c.what == FieldChange::What::Appended &&
        c.appended.substr(0, trigger.size()) == trigger)
      shown = true;
  });
  std::atomic<bool> cancel{false};
  int pumped = 0;
  Heartbeat pump(
      [&] {
        ++pumped;
        if (shown) cancel = true;
      },
      std::chrono::milliseconds(0));
  SendEnv env = QuickEnv();
  env.exchange.heartbeat = &pump;
  env.exchange.cancel = &cancel;
  SendRun test;
  SendResult r = test.Run(m, env);
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_TRUE(r.report.Answered()) << ExchangeSummary(r.report);
  EXPECT_EQ(r.cancelledAt, GetParam().step);
  EXPECT_TRUE(r.Cancelled());
  EXPECT_TRUE(m.Pane(kDecrypted).Empty());
  const Text receive = m.GetText(kReceive);
  const Text last = Gbk(GetParam().lastShown);
  const size_t at = receive.rfind(last);
  ASSERT_NE(at, std::string::npos) << "the stages before the cancel stay";
  EXPECT_EQ(Count(receive.substr(at), kSep), 1u) << "nothing after the last stage shown";
  EXPECT_EQ(receive.find(Gbk("合作开发")), std::string::npos);
  const std::string summary = SendSummary(r);
  EXPECT_EQ(summary.rfind("已取消", 0), 0u) << summary;
  EXPECT_NE(summary.find(std::string("“") + GetParam().stepName + "”"), std::string::npos)
      << summary;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SendCancelDecoding,
    testing::Values(
        // Chinese UTF-8: the conversion to GBK has work to do.
        CancelCase{"DuringTheCharsetStep", 0,
                   [] { return Repeated("\xE4\xBD\xA0\xE5\xA5\xBD\r\n"); }, "接收到封包内容：\r\n",
                   SendResult::Step::Charset, "接收到封包内容：", "封包解码"},
        CancelCase{"DuringTheDecryption", 1, [] { return Repeated("JUU0JUJEJUEwJUU1JUE1JUJE"); },
                   "封包解码：UTF8到GBK(如:台湾香港是繁体的编码自己选择)\r\n",
                   SendResult::Step::Decrypt, "封包解码：", "封包解密"},
        CancelCase{"DuringThePercentDecoding", 0, [] { return Repeated("%E4%BD%A0%E5%A5%BD"); },
                   "封包解密：", SendResult::Step::UrlDecode, "封包解密：", "再次对明文解码"}),
    [](const auto& p) { return std::string(p.param.name); });

// Once the checks pass, the previous reply is let go before the new one arrives.
TEST_F(SendDuringExchange, PanesOfThePreviousExchangeAreFreedBeforeTheReplyArrives) {
  auto previous = std::make_shared<const Bytes>(std::string(1 << 20, 'x'));
  std::weak_ptr<const Bytes> watch = previous;
  m_.SetShared(kReceive, previous);
  m_.SetShared(kDecrypted, std::move(previous));
  bool checked = false, freed = false, empty = false;
  SendEnv env = QuickEnv();
  Heartbeat pump([&] {
    if (checked) return;
    checked = true;
    freed = watch.expired();
    empty = m_.Pane(kReceive).Empty() && m_.Pane(kDecrypted).Empty();
  });
  env.exchange.heartbeat = &pump;
  m_.SetIndex("组合框_发送加密", 1);
  ASSERT_EQ(test_.Run(m_, env).outcome, SendResult::Outcome::Completed);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(freed);
  EXPECT_TRUE(empty);
  EXPECT_EQ(m_.GetText(kDecrypted), Gbk("你好"));
}

// A stage that equals the one before is the same bytes in the pane, not a copy: an ASCII reply
// in plain mode is kept once for four stages and the decrypted pane.
TEST(SendStages, AStageEqualToThePreviousOneIsSharedNotCopied) {
  test::CaptureServer server(HttpOk("{\"code\":0,\"msg\":\"ok\"}"));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetIndex("组合框_发送加密", 0);
  SendRun test;
  ASSERT_EQ(test.Run(m, QuickEnv()).outcome, SendResult::Outcome::Completed);
  std::vector<const Bytes*> shared;
  for (const PaneText::Piece& piece : m.Pane(kReceive).Pieces())
    if (piece.Shared()) shared.push_back(piece.Shared().get());
  ASSERT_EQ(shared.size(), 4u);
  for (const Bytes* stage : shared) EXPECT_EQ(stage, shared[0]);
  ASSERT_EQ(m.Pane(kDecrypted).Pieces().size(), 1u);
  EXPECT_EQ(m.Pane(kDecrypted).Pieces()[0].Shared().get(), shared[0]);
  EXPECT_EQ(*shared[0], "{\"code\":0,\"msg\":\"ok\"}");

  // A reply that needs converting has a stage of its own from there on; the plain mode's
  // reverse transform still shares it.
  test::CaptureServer chinese(HttpOk("%E4%BD%A0\xE4\xBD\xA0"));
  m.SetText("组合框_内容", chinese.base() + "/api.php");
  ASSERT_EQ(test.Run(m, QuickEnv()).outcome, SendResult::Outcome::Completed);
  shared.clear();
  for (const PaneText::Piece& piece : m.Pane(kReceive).Pieces())
    if (piece.Shared()) shared.push_back(piece.Shared().get());
  ASSERT_EQ(shared.size(), 4u);
  EXPECT_NE(shared[1], shared[0]);
  EXPECT_EQ(shared[2], shared[1]);
  EXPECT_NE(shared[3], shared[2]);
  EXPECT_EQ(m.GetText(kDecrypted), Gbk("你"));
}

// A run told to keep some panes writes only those; the others keep what they had.
struct KeepCase {
  const char* name;
  SendPanes panes;
};

class SendKeepsPanes : public testing::TestWithParam<KeepCase> {};

TEST_P(SendKeepsPanes, WritesOnlyThePanesItKeeps) {
  test::CaptureServer server(HttpOk("JUU0JUJEJUEwJUU1JUE1JUJE"));
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetIndex("组合框_发送加密", 1);
  m.SetText(kSend, "old send");
  m.SetText(kReceive, "old receive");
  m.SetText(kDecrypted, "old plaintext");
  SendEnv env = QuickEnv();
  env.panes = GetParam().panes;
  SendRun test;
  SendResult r = test.Run(m, env);
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_TRUE(r.report.Answered());
  const SendPanes& keep = GetParam().panes;
  EXPECT_EQ(m.GetText(kSend) == "old send", !keep.send) << Utf8(m.GetText(kSend));
  EXPECT_EQ(m.GetText(kReceive) == "old receive", !keep.receive);
  if (keep.receive) {
    EXPECT_EQ(Count(m.GetText(kReceive), kSep), 4u);
  }
  EXPECT_EQ(m.GetText(kDecrypted), keep.decrypted ? Gbk("你好") : Text("old plaintext"));
}

INSTANTIATE_TEST_SUITE_P(Panes, SendKeepsPanes,
                         testing::Values(KeepCase{"All", {true, true, true}},
                                         KeepCase{"DecryptedOnly", {false, false, true}},
                                         KeepCase{"ReceiveOnly", {false, true, false}},
                                         KeepCase{"SendOnly", {true, false, false}}),
                         [](const auto& p) { return std::string(p.param.name); });

// A large reply in Drelk_rc4 is deciphered with a keystream made while it arrived, with the
// password the send test began with, whatever the field holds by the time the reply is in.
struct Rc4Case {
  const char* name;
  const char* passwordThen;  // the password once the reply is in
};

class SendLargeRc4 : public testing::TestWithParam<Rc4Case> {};

TEST_P(SendLargeRc4, DecipheresWithThePasswordTheTestBeganWith) {
  const std::string plaintext = Repeated("line of the reply 0123456789\r\n");
  const std::string reply = DrelkBase64Encode(DrelkRc4Encrypt(plaintext, "pw"));
  test::CaptureReply answer = HttpOk(reply);
  answer.pieces = {answer.bytes.size() / 2};  // the keystream is made while the rest waits
  answer.pieceDelay = std::chrono::milliseconds(100);
  test::CaptureServer server(answer);
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetIndex("组合框_发送加密", 2);
  bool changed = false;
  Heartbeat pump([&] {
    if (changed) return;
    changed = true;
    m.SetText("编辑框_加密密码", GetParam().passwordThen);
  });
  SendEnv env = QuickEnv();
  env.exchange.heartbeat = &pump;
  SendRun test;
  SendResult r = test.Run(m, env);
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  ASSERT_TRUE(r.report.Answered()) << ExchangeSummary(r.report);
  ASSERT_EQ(m.GetText("编辑框_加密密码"), GetParam().passwordThen);
  const Text expected = DecryptReply(CipherMode::Rc4, reply, "pw");
  const PaneText& decrypted = m.Pane(kDecrypted);
  // The stage before the percent-decoding is the deciphered reply.
  const Text receive = m.GetText(kReceive);
  EXPECT_NE(receive.find(expected.substr(0, 4096)), std::string::npos);
  EXPECT_EQ(decrypted.Size(), plaintext.size());
  EXPECT_TRUE(decrypted.Flatten() == plaintext);
}

INSTANTIATE_TEST_SUITE_P(Passwords, SendLargeRc4,
                         testing::Values(Rc4Case{"SamePassword", "pw"},
                                         Rc4Case{"PasswordChangedMeanwhile", "other"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A reply in Drelk_rc4 is decoded while its pieces arrive; whatever the reply holds (padding,
// line breaks, bytes outside the alphabet, a zero byte, bytes that are not ASCII), the panes end
// as decoding the whole reply at once gives them.
struct Rc4ReplyCase {
  const char* name;
  std::string (*body)();
};

std::string Rc4Body(size_t plainBytes) {
  std::string plaintext;
  while (plaintext.size() < plainBytes) plaintext += "%7B%22k%22%3A%22v%E4%BD%A0%22%7D";
  plaintext.resize(plainBytes);
  return DrelkBase64Encode(DrelkRc4Encrypt(plaintext, "pw"));
}

class SendRc4Replies : public testing::TestWithParam<Rc4ReplyCase> {};

TEST_P(SendRc4Replies, EndAsDecodingTheWholeReplyEndsThem) {
  const std::string body = GetParam().body();
  test::CaptureReply answer = HttpOk(body);
  // Pieces of odd sizes, so groups of four are split across them.
  answer.pieces = {5, 7, 65537, 1 << 20, 3, 999983};
  answer.pieceDelay = std::chrono::milliseconds(2);
  test::CaptureServer server(answer);
  FieldModel m;
  FillRequired(m, server.base() + "/api.php");
  m.SetIndex("组合框_发送加密", 2);
  SendRun test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  ASSERT_TRUE(r.report.Answered()) << ExchangeSummary(r.report);
  const std::vector<Stage> stages =
      DecodeStages(StageDirection::Reply, body, CipherMode::Rc4, "pw");
  ASSERT_FALSE(stages.empty());
  const Text decrypted = m.Pane(kDecrypted).Flatten();
  EXPECT_EQ(decrypted.size(), stages.back().text.size());
  EXPECT_TRUE(decrypted == stages.back().text);
  // The deciphered stage in the receive pane is the one decoding the whole reply shows.
  ASSERT_GE(stages.size(), 3u);
  EXPECT_NE(m.GetText(kReceive).find(stages[2].text.substr(0, 1 << 16)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, SendRc4Replies,
    testing::Values(
        Rc4ReplyCase{"CleanWithPadding", [] { return Rc4Body((size_t{3} << 20) + 1); }},
        Rc4ReplyCase{"CleanWithoutPadding", [] { return Rc4Body(size_t{3} << 20); }},
        Rc4ReplyCase{"LineBreaks",
                     [] {
                       const std::string b = Rc4Body(size_t{1} << 20);
                       std::string out;
                       for (size_t at = 0; at < b.size(); at += 76)
                         out += b.substr(at, 76) + "\r\n";
                       return out;
                     }},
        Rc4ReplyCase{"BytesOutsideTheAlphabetMidway",
                     [] {
                       std::string b = Rc4Body(size_t{2} << 20);
                       b.insert(b.size() / 2 + 1, " !*");
                       return b;
                     }},
        Rc4ReplyCase{"ZeroByteMidway",
                     [] {
                       std::string b = Rc4Body(size_t{2} << 20);
                       b[b.size() / 3] = '\0';
                       return b;
                     }},
        Rc4ReplyCase{"NotAsciiMidway",
                     [] {
                       std::string b = Rc4Body(size_t{2} << 20);
                       b.insert(b.size() / 2, "\xE4\xBD\xA0");
                       return b;
                     }},
        // A last group that stops at its first position takes four bytes off,
        // one of them from the whole groups decoded while the reply arrived.
        Rc4ReplyCase{"PadAfterWholeGroups", [] { return Rc4Body(size_t{3} << 20) + "="; }},
        Rc4ReplyCase{"LineFeedAfterWholeGroups", [] { return Rc4Body(size_t{3} << 20) + "\n"; }},
        Rc4ReplyCase{"ShorterThanAGroup", [] { return std::string("QUI"); }},
        Rc4ReplyCase{"Empty", [] { return std::string(); }}),
    [](const auto& p) { return std::string(p.param.name); });

// End to end: drelk-mock decodes what it gets and answers in the same mode.
struct EndToEndCase {
  const char* mode;
  int index;
  bool post;
};

class SendEndToEnd : public testing::TestWithParam<EndToEndCase> {};

TEST_P(SendEndToEnd, DecryptedPaneHoldsThePlaintextTheServerAnswered) {
  const std::string plaintext = "{\"code\":0,\"msg\":\"登录成功\",\"data\":\"a&b=c 你好！\"}\r\n";
  test::TempDir dir("drelk-reply");
  ASSERT_FALSE(dir.path().empty());
  const std::string replyFile = dir.File("reply");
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
  SendRun test;
  SendResult r = test.Run(m, QuickEnv());
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  EXPECT_TRUE(r.report.Answered()) << ExchangeSummary(r.report);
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
    [](const auto& p) { return std::string(p.param.mode) + (p.param.post ? "_post" : "_get"); });

}  // namespace
}  // namespace drelk
