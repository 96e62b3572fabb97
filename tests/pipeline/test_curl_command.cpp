// Copy as curl: the printed command, run by bash, makes curl send the very bytes our own exchange
// sends; every value survives the shell; the password never appears.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "pipeline/curl_command.h"
#include "pipeline/report.h"
#include "pipeline/send_run.h"
#include "pipeline/wire_pane.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_certs.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CurlCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  test::CliRun Bash(const std::string& script) { return test::RunBash(dir_, script); }

  // Runs a printed command in bash with `options` added to its curl's own: a function in front
  // of the real curl, so a command that goes on below its first line runs as printed.
  test::CliRun RunCurl(const std::string& command,
                       const std::string& options = "-sS -o /dev/null") {
    return Bash("curl() { command curl \"$@\" " + options + "; }\n" + command);
  }

  test::TempDir temp_{"drelk-curl"};
  fs::path dir_;
};

// ---- Quoting ----

using BashQuoting = CurlCommandTest;

TEST_F(BashQuoting, EveryValueComesBackFromTheShellByteForByte) {
  std::string allBytes;
  for (int c = 1; c < 256; ++c) allBytes += static_cast<char>(c);
  const std::vector<std::string> words = {"plain words",
                                          "it's",
                                          "\"double\"",
                                          "$HOME `id` $(id)",
                                          "back\\slash\\",
                                          "!! !$ history",
                                          Gbk("中文值"),
                                          "line\r\nbreak",
                                          "",
                                          "'",
                                          "\\x41",
                                          allBytes};
  for (const std::string& word : words) {
    std::optional<std::string> quoted = BashQuote(word);
    ASSERT_TRUE(quoted) << word;
    // Clipboard-safe: the quoted word is printable ASCII only.
    for (unsigned char c : *quoted) ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << *quoted;
    test::CliRun r = Bash("printf %s " + *quoted);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, word) << *quoted;
  }
}

TEST_F(BashQuoting, SingleQuotesWhereTheyDoAndNothingForAZeroByte) {
  EXPECT_EQ(BashQuote("a b $x \\ \""), "'a b $x \\ \"'");
  EXPECT_EQ(BashQuote("it's"), "$'it\\x27s'");
  EXPECT_EQ(BashQuote(std::string("a\0b", 3)), std::nullopt);
}

// ---- The send test's request, sent by our exchange and by curl ----

struct Header {
  std::string name, value;  // UTF-8 here, GBK in the fields
};

struct SendCase {
  const char* name;
  int method;  // 组合框_POST: 0 POST, 1 GET
  int mode;    // 组合框_发送加密
  std::string path;
  std::vector<Header> headers;
  size_t ownBytes = 0;     // a long value of own row 1, at least this many GBK bytes
  size_t headerBytes = 0;  // a long header row after `headers`, its value this long
};

void PrintTo(const SendCase& c, std::ostream* os) {
  *os << c.name;
}

class CopyAsCurl : public CurlCommandTest, public testing::WithParamInterface<SendCase> {};

constexpr const char* kPassword = "s3cret-pw";
// Past it, one value no longer goes as one argument of curl's.
constexpr size_t kArgumentLimit = 100 * 1024;

// `piece` once, or repeated to at least `bytes` bytes.
std::string Repeat(const std::string& piece, size_t bytes) {
  std::string out = piece;
  while (out.size() < bytes) out += piece;
  return out;
}

void Fill(FieldModel& m, const std::string& address, const SendCase& c) {
  m.SetText("组合框_内容", address);
  m.SetIndex("组合框_POST", c.method);
  m.SetIndex("组合框_发送加密", c.mode);
  m.SetText("编辑框_加密密码", kPassword);
  const char* values[6] = {"user.login", "2024-3-7 9:5:8", "0123456789abcdef", "k3y", "s", "PC1"};
  for (int k = 1; k <= 6; ++k) m.SetText(FixedValue(k), values[k - 1]);
  m.SetText(OwnName(1), Gbk("名字"));
  m.SetText(OwnValue(1), Repeat(Gbk("张三&x=1 \"'$"), c.ownBytes));
  for (size_t i = 0; i < c.headers.size(); ++i) {
    m.SetText(HeaderName(static_cast<int>(i) + 1), Gbk(c.headers[i].name));
    m.SetText(HeaderValue(static_cast<int>(i) + 1), Gbk(c.headers[i].value));
  }
  if (c.headerBytes > 0) {
    const int row = static_cast<int>(c.headers.size()) + 1;
    m.SetText(HeaderName(row), "X-Long");
    m.SetText(HeaderValue(row), Repeat(Gbk("值 'q' $x\\!"), c.headerBytes));
  }
}

TEST_P(CopyAsCurl, CurlSendsTheSameBytesAsOurExchange) {
  const SendCase& c = GetParam();
  test::CaptureServer server(test::HttpReply("ok"));
  FieldModel m;
  Fill(m, server.base() + c.path, c);

  CurlCommandOutcome outcome = CurlCommandForSend(m, {}, {});
  ASSERT_FALSE(outcome.refused);
  ASSERT_FALSE(outcome.command.empty()) << outcome.reason;
  EXPECT_EQ(outcome.command.find(kPassword), std::string::npos) << outcome.command;

  SendRun run;
  SendEnv env;
  env.exchange.connectTimeoutMs = 3000;
  ASSERT_EQ(run.Run(m, env).outcome, SendResult::Outcome::Completed);
  const std::string ours = server.WaitRequest();
  ASSERT_FALSE(ours.empty());
  // One line, unless the body is too long for an argument.
  const size_t body = ours.size() - ours.find("\r\n\r\n") - 4;
  EXPECT_EQ(outcome.command.find('\n') == std::string::npos, body <= kArgumentLimit) << body;

  test::CliRun r = RunCurl(outcome.command);
  const std::string shown = outcome.command.substr(0, 2000);
  EXPECT_EQ(r.status, 0) << r.err << "\n" << shown;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.WaitRequest(), ours) << shown;
}

// A send's wire record, as a history entry keeps it, gives the command that sends the same
// request again: the same date, parameter and length, whatever the fields hold by then.
TEST_P(CopyAsCurl, WireRecordOfASendGivesTheCommandOfThatRequest) {
  const SendCase& c = GetParam();
  test::CaptureServer server(test::HttpReply("ok"));
  FieldModel m;
  Fill(m, server.base() + c.path, c);
  SendRun run;
  SendEnv env;
  env.exchange.connectTimeoutMs = 3000;
  ASSERT_EQ(run.Run(m, env).outcome, SendResult::Outcome::Completed);
  const std::string ours = server.WaitRequest();
  ASSERT_FALSE(ours.empty());
  const Text address = m.GetText("组合框_内容"), method = m.GetText("组合框_POST");
  const Text headers = BuildHeaderBlock(m);
  m.SetText(FixedValue(2), "2030-1-1 0:0:0");
  m.SetText(OwnValue(1), "changed");

  std::string why;
  std::optional<RequestStages> stages =
      StagesOfWirePane(m.TextRef("编辑框_原始报文"), address, method, headers, &why);
  ASSERT_TRUE(stages) << why;
  CurlCommandOutcome outcome = CurlCommandForStages(*stages, {});
  ASSERT_FALSE(outcome.command.empty()) << outcome.reason;
  test::CliRun r = RunCurl(outcome.command);
  EXPECT_EQ(r.status, 0) << r.err << "\n" << outcome.command.substr(0, 2000);
  EXPECT_EQ(server.WaitRequest(), ours);
}

const std::vector<Header> kQuoting = {
    {"X-Quote", "it's \"q\""}, {"X-Shell", "$HOME `id` $(id) !!"}, {"X-Back", "a\\b\\"}};
const std::vector<Header> kGbkAndEmpty = {
    {"X-Gbk", "中文值 全角　空格"}, {"X-Empty", ""}, {"X-Blank", " "}};

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyAsCurl,
    testing::Values(SendCase{"PostPlainQuoting", 0, 0, "/drelk/api.php", kQuoting},
                    SendCase{"PostBase64GbkAndEmpty", 0, 1, "/drelk/api.php", kGbkAndEmpty},
                    SendCase{"PostRc4", 0, 2, "/drelk/api.php", kQuoting},
                    SendCase{"PostDes", 0, 3, "/drelk/api.php", kGbkAndEmpty},
                    SendCase{"GetPlainWithQuestionMark", 1, 0, "/gate.php?", kGbkAndEmpty},
                    SendCase{"GetBase64FieldInThePath", 1, 1, "/gate.php", kQuoting},
                    SendCase{"GetRc4", 1, 2, "/gate.php?a=1", kGbkAndEmpty},
                    SendCase{"GetDes", 1, 3, "/gate.php?", kQuoting},
                    // paths curl would change in an address: only --request-target keeps them
                    SendCase{"GbkBytesInThePath", 0, 2, "/" + Gbk("接口") + "/api.php", {}},
                    SendCase{"DotSegmentsInThePath", 1, 1, "/a/../b/./api.php?", {}},
                    SendCase{"GlobBracketsInThePath", 1, 0, "/a[1]{2}.php?", {}},
                    SendCase{"ContentTypeOfOurOwn",
                             0,
                             2,
                             "/api.php",
                             {{"Content-Type", " text/plain"}, {"content-type", "text/xml"}}},
                    SendCase{"HostAndAgentOfOurOwn",
                             0,
                             0,
                             "/api.php",
                             {{"Host", "example.test"}, {"User-Agent", "mine/1.0"}}},
                    // curl reads a file for "-H @…"
                    SendCase{"HeaderNamesStartingWithAnAt",
                             1,
                             2,
                             "/gate.php?",
                             {{"@x", "y"}, {"@", "1"}, {"@/etc/hostname", ""}}},
                    // values over what one argument may hold
                    SendCase{"MebibyteBody", 0, 2, "/drelk/api.php", kQuoting, 800 * 1024},
                    SendCase{
                        "HeaderRowOverTheArgumentLimit", 1, 1, "/gate.php?", {}, 0, 200 * 1024},
                    SendCase{"LongBodyLongHeaderAndAnAtName",
                             0,
                             3,
                             "/api.php",
                             {{"@x", "y"}},
                             150 * 1024,
                             150 * 1024}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CurlCommandTest, RefusedInputsGiveNoCommandButTheMessage) {
  FieldModel m;
  m.SetText("组合框_内容", "http://127.0.0.1:9/x");
  std::vector<Text> messages;
  CurlCommandOutcome outcome =
      CurlCommandForSend(m, {}, [&](const Text& message) { messages.push_back(message); });
  EXPECT_TRUE(outcome.refused);
  EXPECT_EQ(outcome.command, "");
  EXPECT_EQ(messages, std::vector<Text>{Gbk("别让通信加密密码孤独,给它点内容吧！")});
}

// curl takes an address unchanged only as an argument: a config file's line stops short of
// 100 KiB, and -G/--url-query write its %XX escapes in lower case.
TEST_F(CurlCommandTest, AddressOverTheArgumentLimitGivesTheReasonInsteadOfACommand) {
  const std::string longPath = "/" + Repeat("segment/", 150 * 1024) + "api.php";
  for (const SendCase& c :
       {SendCase{"", 1, 2, "/gate.php?", {}, 300 * 1024}, SendCase{"", 0, 0, longPath, {}},
        SendCase{"", 0, 0, "/a/.." + longPath, {}}}) {
    FieldModel m;
    Fill(m, "http://127.0.0.1:9" + c.path, c);
    CurlCommandOutcome outcome = CurlCommandForSend(m, {}, {});
    EXPECT_FALSE(outcome.refused);
    EXPECT_EQ(outcome.command.substr(0, 200), "");
    EXPECT_EQ(outcome.reason.rfind("地址长 ", 0), 0u) << outcome.reason;
  }
}

TEST_F(CurlCommandTest, UnusableAddressGivesTheReasonInWords) {
  FieldModel m;
  Fill(m, "http://host1?x=1", SendCase{"", 0, 0, "", {}});
  CurlCommandOutcome outcome = CurlCommandForSend(m, {}, {});
  EXPECT_FALSE(outcome.refused);
  EXPECT_EQ(outcome.command, "");
  EXPECT_EQ(outcome.reason.rfind("地址无法使用", 0), 0u) << outcome.reason;
}

// ---- Any planned exchange: method spellings, bodies, a proxy ----

struct PlanCase {
  const char* name;
  std::string path;
  std::string method;
  std::string headers;
  std::string body;
  bool viaProxy;
};

void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.name;
}

class CopyAsCurlPlan : public CurlCommandTest, public testing::WithParamInterface<PlanCase> {};

// `bytes` bytes from `first` on, every value but zero in turn.
std::string EveryByteFrom(unsigned char first, size_t bytes) {
  std::string out;
  for (unsigned c = first; out.size() < bytes; c = c % 255 + 1) out += static_cast<char>(c);
  return out;
}

TEST_P(CopyAsCurlPlan, CurlSendsTheSameBytesAsOurExchange) {
  const PlanCase& c = GetParam();
  test::CaptureServer server(test::HttpReply("ok"));
  const std::string url = c.viaProxy ? "http://host1.example:81" + c.path : server.base() + c.path;
  const std::string proxy = c.viaProxy ? "127.0.0.1:" + std::to_string(server.port()) : "";
  Text planned = c.headers;
  ExchangeReport report;
  std::optional<RequestPlan> plan =
      PlanExchange(url, c.method, proxy, planned, c.body, {}, &report);
  ASSERT_TRUE(plan) << ExchangeSummary(report);
  std::optional<std::string> command = CurlCommand(*plan);
  ASSERT_TRUE(command);

  Text headers = c.headers, raw;
  HttpExchange(url, c.method, proxy, headers, c.body, raw, {}, &report);
  EXPECT_TRUE(report.Answered()) << ExchangeSummary(report);
  EXPECT_EQ(headers, planned);
  const std::string ours = server.WaitRequest();
  ASSERT_FALSE(ours.empty());

  test::CliRun r = RunCurl(*command);
  EXPECT_EQ(r.status, 0) << r.err << "\n" << command->substr(0, 2000);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.WaitRequest(), ours) << command->substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyAsCurlPlan,
    testing::Values(PlanCase{"LowerCasePost", "/x", "post", "", "a=1", false},
                    PlanCase{"LowerCaseGet", "/x?y=1", "get", "", "", false},
                    PlanCase{"NoMethodIsGet", "/x", "", "X-A: 1\r\n", "", false},
                    PlanCase{"PostWithAnEmptyBody", "/x", "POST", "", "", false},
                    PlanCase{"BodyStartingWithAnAt", "/x", "POST", "", "@/etc/passwd", false},
                    PlanCase{"BodyOfEveryPrintableByte", "/x", "POST", "",
                             " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~", false},
                    PlanCase{"ThroughAProxy", "/a?b=1", "GET", "", "", true},
                    PlanCase{"HeaderNamedWithAnAtThroughAProxy", "/a", "GET", "@x: y\r\n", "",
                             true},
                    PlanCase{"MebibyteBodyOfEveryByteStartingWithAnAt", "/x", "POST", "",
                             EveryByteFrom('@', 1 << 20), false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CurlCommandTest, BodyWithAZeroByteHasNoCommand) {
  Text headers;
  std::optional<RequestPlan> plan =
      PlanExchange("http://h/x", "POST", "", headers, std::string("a\0b", 3));
  ASSERT_TRUE(plan);
  EXPECT_EQ(CurlCommand(*plan), std::nullopt);
}

// ---- https: the trust options in use go along ----

TEST_F(CurlCommandTest, HttpsCarriesTheTrustOptionsInUse) {
  test::TestCertificates certs;
  if (!certs.Make()) GTEST_SKIP() << certs.Problem();
  test::MockServer mock(certs.MockArgs());
  ASSERT_NE(mock.port(), 0);
  struct Row {
    std::string host;
    TlsOptions tls;
    const char* flag;  // what the command must hold
  };
  for (const Row& row : {Row{"localhost", {certs.CaFile(), false}, "--cacert"},
                         Row{"127.0.0.1", {"", true}, "--insecure"}}) {
    Text headers;
    ExchangeOptions options;
    options.tls = row.tls;
    std::optional<RequestPlan> plan = PlanExchange(
        mock.httpsBase(row.host) + "/drelkapitools/apilist.php", "", "", headers, "", options);
    ASSERT_TRUE(plan);
    std::optional<std::string> command = CurlCommand(*plan);
    ASSERT_TRUE(command);
    EXPECT_NE(command->find(row.flag), std::string::npos) << *command;
    test::CliRun r = RunCurl(*command, "-sS -o /dev/null -w '%{http_code}'");
    EXPECT_EQ(r.status, 0) << r.err << "\n" << *command;
    EXPECT_EQ(r.out, "200");
  }
}

}  // namespace
}  // namespace drelk
