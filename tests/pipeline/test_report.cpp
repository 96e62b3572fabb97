// The words of an exchange's report: every cause gives its own sentence, and real exchanges
// against loopback servers are worded by what actually happened.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "pipeline/report.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;
using test::CaptureReply;
using test::CaptureServer;
using test::HttpReply;
using Cause = ExchangeReport::Cause;
using Failure = ExchangeReport::Failure;

// A report filled in by hand and the full sentence it must produce. Nothing is sent over the
// network for these rows, so times and error texts are fixed and the whole string can be compared.
struct WordingCase {
  const char* name;
  ExchangeReport report;
  std::string summary;
};

// Keeps failure output to the row's name; GoogleTest would otherwise print the raw bytes of the
// report.
void PrintTo(const WordingCase& c, std::ostream* os) {
  *os << c.name;
}

class Wording : public ::testing::TestWithParam<WordingCase> {};

TEST_P(Wording, SaysWhatHappenedInOneLine) {
  EXPECT_EQ(ExchangeSummary(GetParam().report), GetParam().summary);
}

// Designated initializers must follow the order in which ExchangeReport declares its fields, and a
// field left out keeps its default. The meaning of figure depends on cause: a port (-1),
// milliseconds (1500 is worded as 1.5 s), a certificate verification result (18), an errno such as
// ENOENT, or a byte count. The 3221225472 row needs more than 32 bits. Subjects built with Gbk go
// in as GBK and are expected back as UTF-8. A CurlError failure reads 连接失败 with no status and no
// bytes, but 接收中断 once a status has arrived, even with 0 bytes received.
INSTANTIATE_TEST_SUITE_P(
    Cases, Wording,
    ::testing::Values(
        WordingCase{"Answer",
                    {.httpStatus = 200, .bytesReceived = 1234, .totalSeconds = 0.0124},
                    "HTTP 200，1234 字节，用时 12 ms"},
        WordingCase{"AnswerTimeIsRounded",
                    {.httpStatus = 404, .bytesReceived = 0, .totalSeconds = 0.0126},
                    "HTTP 404，0 字节，用时 13 ms"},
        WordingCase{"InvalidHostInUtf8",
                    {.failure = Failure::BadAddress,
                     .cause = Cause::InvalidHost,
                     .subject = Gbk("主机?x=1")},
                    "地址无法使用：主机名无效：“主机?x=1”"},
        WordingCase{"InvalidPort",
                    {.failure = Failure::BadAddress, .cause = Cause::InvalidPort, .figure = -1},
                    "地址无法使用：端口无效：-1"},
        WordingCase{"UnknownMethod",
                    {.failure = Failure::RefusedMethod,
                     .cause = Cause::UnknownMethod,
                     .subject = Gbk("删除")},
                    "请求方法不被支持，未发送：“删除”"},
        WordingCase{"CurlUnavailable",
                    {.failure = Failure::Transport, .cause = Cause::CurlUnavailable},
                    "连接失败：libcurl 无法初始化"},
        WordingCase{"OutOfMemory",
                    {.failure = Failure::Transport, .cause = Cause::OutOfMemory},
                    "连接失败：内存不足"},
        WordingCase{"ConnectFailed",
                    {.failure = Failure::Transport,
                     .cause = Cause::CurlError,
                     .curlCode = 7,
                     .error = "Failed to connect to 127.0.0.1 port 9: Connection refused"},
                    "连接失败：Failed to connect to 127.0.0.1 port 9: Connection refused"},
        WordingCase{"ReadBrokenAfterSomeBytes",
                    {.failure = Failure::Transport,
                     .cause = Cause::CurlError,
                     .httpStatus = 200,
                     .curlCode = 18,
                     .error = "transfer closed with 600 bytes remaining to read",
                     .bytesReceived = 400},
                    "接收中断：transfer closed with 600 bytes remaining to read（HTTP 200，已收到 "
                    "400 字节）"},
        WordingCase{"ReadBrokenAfterTheStatusAlone",
                    {.failure = Failure::Transport,
                     .cause = Cause::CurlError,
                     .httpStatus = 200,
                     .error = "e"},
                    "接收中断：e（HTTP 200，已收到 0 字节）"},
        WordingCase{"RefusedOption",
                    {.failure = Failure::Transport,
                     .cause = Cause::CurlCallFailed,
                     .curlCode = 43,
                     .error = "A libcurl function was given a bad argument",
                     .subject = "CURLOPT_REQUEST_TARGET"},
                    "连接失败：libcurl 调用失败（CURLOPT_REQUEST_TARGET）：A libcurl function was "
                    "given a bad argument"},
        WordingCase{"CallbackFailed",
                    {.failure = Failure::Transport,
                     .cause = Cause::CallbackFailed,
                     .httpStatus = 200,
                     .curlCode = 23,
                     .error = "Failure writing output to destination",
                     .subject = "CURLOPT_WRITEFUNCTION",
                     .bytesReceived = 10},
                    "接收中断：处理收到的数据时出错（CURLOPT_WRITEFUNCTION）：Failure writing "
                    "output to destination（HTTP 200，已收到 10 字节）"},
        WordingCase{"IdleTimeout",
                    {.failure = Failure::Timeout, .cause = Cause::IdleTimeout, .figure = 60000},
                    "超时：60000 ms 内没有收到任何数据（已收到 0 字节）"},
        WordingCase{"WholeExchangeLimit",
                    {.failure = Failure::Timeout,
                     .cause = Cause::MaxTime,
                     .httpStatus = 200,
                     .figure = 1500,
                     .bytesReceived = 12},
                    "超时：超过总时限 1.5 s（HTTP 200，已收到 12 字节）"},
        WordingCase{"WholeExchangeLimitInWholeSeconds",
                    {.failure = Failure::Timeout, .cause = Cause::MaxTime, .figure = 30000},
                    "超时：超过总时限 30 s（已收到 0 字节）"},
        WordingCase{"ConnectTimeout",
                    {.failure = Failure::Timeout,
                     .cause = Cause::CurlError,
                     .curlCode = 28,
                     .error = "Connection timed out after 15001 milliseconds"},
                    "超时：Connection timed out after 15001 milliseconds（已收到 0 字节）"},
        WordingCase{"Cancelled",
                    {.failure = Failure::Cancelled,
                     .httpStatus = 200,
                     .bytesReceived = 10,
                     .totalSeconds = 1.5},
                    "已取消（HTTP 200，已收到 10 字节，用时 1500 ms）"},
        WordingCase{"CancelledBeforeAnyAnswer",
                    {.failure = Failure::Cancelled, .totalSeconds = 0.2},
                    "已取消（已收到 0 字节，用时 200 ms）"},
        WordingCase{"TooLarge",
                    {.failure = Failure::TooLarge,
                     .cause = Cause::ReplyCap,
                     .httpStatus = 200,
                     .figure = 1000,
                     .bytesReceived = 1000},
                    "回复过大：超过上限 1000 字节（HTTP 200，已收到 1000 字节）"},
        WordingCase{"UntrustedCertificateNamesTheVerificationResult",
                    {.failure = Failure::Transport,
                     .cause = Cause::CertificateUntrusted,
                     .curlCode = 60,
                     .error = "SSL certificate problem: self-signed certificate",
                     .figure = 18},
                    "证书不受信任：服务器使用自签名证书（SSL certificate problem: self-signed "
                    "certificate）"},
        WordingCase{"UntrustedCertificateWithAnUncommonResult",
                    {.failure = Failure::Transport,
                     .cause = Cause::CertificateUntrusted,
                     .curlCode = 60,
                     .error = "SSL certificate problem: path length constraint exceeded",
                     .figure = 25},
                    "证书不受信任：验证结果 25（SSL certificate problem: path length constraint "
                    "exceeded）"},
        WordingCase{"CertificateForAnotherHost",
                    {.failure = Failure::Transport,
                     .cause = Cause::CertificateHostMismatch,
                     .curlCode = 60,
                     .error = "SSL: no alternative certificate subject name matches",
                     .subject = Gbk("主机")},
                    "证书与主机名不符：证书不属于“主机”（SSL: no alternative certificate subject "
                    "name matches）"},
        WordingCase{"UnusableCaFile",
                    {.failure = Failure::Transport,
                     .cause = Cause::CaFileUnusable,
                     .subject = "/etc/ca.pem"},
                    "CA 文件无法使用：“/etc/ca.pem”（不含 PEM 格式的证书）"},
        WordingCase{"CaFileThatIsAFolder",
                    {.failure = Failure::Transport,
                     .cause = Cause::CaFileUnusable,
                     .subject = "/etc",
                     .figure = EISDIR},
                    "CA 文件无法使用：“/etc”（是文件夹，不是文件）"},
        WordingCase{"CaFileThatIsAPipe",
                    {.failure = Failure::Transport,
                     .cause = Cause::CaFileUnusable,
                     .subject = "/tmp/fifo",
                     .figure = EINVAL},
                    "CA 文件无法使用：“/tmp/fifo”（不是普通文件，而是管道、设备等）"},
        WordingCase{"MissingCaFile",
                    {.failure = Failure::Transport,
                     .cause = Cause::CaFileUnusable,
                     .subject = "/nowhere.pem",
                     .figure = ENOENT},
                    "CA 文件无法使用：“/nowhere.pem”（文件不存在）"},
        WordingCase{"CaFileLibcurlRefused",
                    {.failure = Failure::Transport,
                     .cause = Cause::CaFileUnusable,
                     .curlCode = 77,
                     .error = "error setting certificate file",
                     .subject = "/etc/ca.pem"},
                    "CA 文件无法使用：“/etc/ca.pem”（error setting certificate file）"},
        WordingCase{"CaFilePastTheCap",
                    {.failure = Failure::Transport,
                     .cause = Cause::CaFileTooLarge,
                     .subject = "/big.pem",
                     .figure = 3221225472},
                    "CA 文件无法使用：“/big.pem”（3221225472 字节，超过上限 16 MiB），未读取"},
        WordingCase{"ForeignScheme",
                    {.failure = Failure::BadAddress, .cause = Cause::ForeignScheme},
                    "地址的协议不是 http 或 https"},
        WordingCase{
            "HeaderLinePastTheCap",
            {.failure = Failure::Transport,
             .cause = Cause::HeadLineTooLong,
             .httpStatus = 200,
             .curlCode = 27,
             .error = "Out of memory",
             .figure = 102399},
            "接收中断：应答头的一行（连同行尾）超过 102399 字节（HTTP 200，已收到 0 字节）"},
        WordingCase{"StatusLinePastTheCap",
                    {.failure = Failure::Transport,
                     .cause = Cause::HeadLineTooLong,
                     .curlCode = 27,
                     .error = "Out of memory",
                     .figure = 102399},
                    "接收中断：应答头的一行（连同行尾）超过 102399 字节（已收到 0 字节）"},
        WordingCase{"HeadPastTheTotal",
                    {.failure = Failure::Transport,
                     .cause = Cause::HeadTooLarge,
                     .httpStatus = 200,
                     .curlCode = 56,
                     .error = "Too large response headers: 307243 > 307200",
                     .figure = 307200},
                    "接收中断：应答头总共超过 307200 字节（HTTP 200，已收到 0 字节）"},
        WordingCase{"OtherTlsFailure",
                    {.failure = Failure::Transport,
                     .cause = Cause::TlsFailed,
                     .curlCode = 35,
                     .error = "OpenSSL SSL_connect: SSL_ERROR_SYSCALL"},
                    "连接失败：TLS 出错：OpenSSL SSL_connect: SSL_ERROR_SYSCALL"}),
    [](const auto& p) { return std::string(p.param.name); });

// The steps build on one report, adding one flag at a time, so each expectation shows what that
// flag alone changes.
TEST(TrustWarning, OnlyAfterAnUnverifiedExchange) {
  ExchangeReport r;
  r.httpStatus = 200;
  EXPECT_EQ(TrustWarning(r), "");
  // TLS by itself gives no warning; it takes unverified as well.
  r.tls = true;
  EXPECT_EQ(TrustWarning(r), "");
  r.unverified = true;
  // Calling rfind with position 0 can match only at the very start, so a result of 0 means the
  // text begins with this prefix. The rest of the warning is left open, and the full text is
  // printed on failure.
  EXPECT_EQ(TrustWarning(r).rfind("警告：未验证服务器的证书", 0), 0u) << TrustWarning(r);
}

// What went out other than asked: one line per dropped header line or row, line breaks shown
// as \r and \n so each stays one line.
TEST(Notices, NameEachChangeToTheRequest) {
  ExchangeReport report;
  // An exchange that went out as asked yields an empty list, not a list with an empty sentence.
  EXPECT_TRUE(ExchangeNotices(report).empty());
  // The two lines are dropped for different reasons. The first has a name and a colon but holds a
  // bare line feed; the second has no colon at all. The notice must work out the reason from the
  // line itself, since the report stores just the text.
  report.droppedHeaderLines = {"X-A: 1\nHost: e", Gbk("无冒号")};
  report.contentLengthLeftOut = true;
  // The order is part of the expectation: dropped lines come first, in the order they are stored,
  // then the Content-Length notice. The doubled backslash in the expected text stands for a
  // visible \n, not a real line break.
  EXPECT_EQ(ExchangeNotices(report),
            (std::vector<std::string>{"协议头行“X-A: 1\\nHost: e”未发送：含单独的回车或换行符",
                                      "协议头行“无冒号”未发送：缺少名称或冒号",
                                      "请求带有 Transfer-Encoding 行，未发送 Content-Length 行"}));
  // The first field is the row number shown after 协议头. The last one picks the blame: true says the
  // name holds the line break, false says the content does.
  EXPECT_EQ(HeaderRowNotice({2, "X\r\nY", true}), "协议头2“X\\r\\nY”未发送：名称含回车或换行符");
  EXPECT_EQ(HeaderRowNotice({3, Gbk("令牌"), false}), "协议头3“令牌”未发送：内容含回车或换行符");
}

// ---- Real exchanges, worded ----

struct ExchangeCase {
  // Becomes the test's name through the generator at the end of the suite, so it must be unique in
  // the table and made of letters, digits or underscores.
  const char* name;
  // A callable rather than a finished report, because the table is built when tests are
  // registered. The server is started and the request sent only when the test body calls this.
  std::function<ExchangeReport()> run;
  std::string start;  // what the summary must start with
};

// The row holds a std::function, which has no useful printed form, so a failure shows the name.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
  *os << c.name;
}

class WordingOfAnExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(WordingOfAnExchange, StartsWithWhatHappened) {
  // The exchange runs here, once per test, and the summary is kept so that the comparison and the
  // failure message see the same run.
  std::string summary = ExchangeSummary(GetParam().run());
  // Only the beginning is compared, because the end may hold a measured time or libcurl's own
  // wording, neither of which is fixed.
  EXPECT_EQ(summary.rfind(GetParam().start, 0), 0u) << summary;
}

// Sends one request and hands back just the report. The reply's headers and body land in locals
// and are dropped, since these tests look at the wording alone. The HttpExchange result is ignored
// too: a failed exchange is an expected outcome here and is described by the report.
ExchangeReport Run(std::string_view url, const ExchangeOptions& options = {}) {
  Text headers, raw;
  ExchangeReport report;
  HttpExchange(url, "", "", headers, "", raw, options, &report);
  return report;
}

// The server is a local, so it stays up until Run has returned and is torn down before the caller
// sees the report. Each call gets its own server and base address.
ExchangeReport RunAgainst(const CaptureReply& reply, ExchangeOptions options = {}) {
  CaptureServer server(reply);
  return Run(server.base() + "/", options);
}

// The port comes from the helper rather than a constant, so the case does not depend on some fixed
// port being free on the machine.
ExchangeReport Refused() {
  int port = test::RefusingLoopbackPort();
  return Run("http://127.0.0.1:" + std::to_string(port) + "/x");
}

ExchangeReport TooLarge() {
  ExchangeOptions options;
  // The body is 5000 bytes against a cap of 1000, so the limit is passed well before the reply
  // ends.
  options.maxReplyBytes = 1000;
  return RunAgainst(HttpReply(std::string(5000, 'z')), options);
}

// Cancels an exchange from inside its own heartbeat. The server accepts but stays silent, so the
// exchange cannot finish before the flag is raised.
ExchangeReport Cancelled() {
  CaptureReply silent;
  silent.neverAnswer = true;
  // The flag and the counter are declared before the pump, whose callback captures both by
  // reference, so they outlive it. The options hold bare pointers to the flag and the pump, which
  // must therefore stay alive until RunAgainst returns.
  std::atomic<bool> cancel{false};
  int runs = 0;
  // The first four runs store false and the fifth stores true; later runs keep it true because the
  // count only grows. At 10 ms apart the exchange has been waiting for roughly 50 ms when it is
  // cancelled, so this tests a running exchange and not one cancelled before it began.
  Heartbeat pump([&] { cancel = ++runs >= 5; }, 10ms);
  ExchangeOptions options;
  options.heartbeat = &pump;
  options.cancel = &cancel;
  return RunAgainst(silent, options);
}

// A status line of 200 KB, past libcurl's line cap.
CaptureReply HugeStatusLine() {
  CaptureReply r;
  // The 200000 filler bytes sit before the first line ending, so the 102399-byte limit on a line
  // is hit before libcurl has a complete status line. The rest is a well-formed empty reply, which
  // leaves the line's length as the one thing wrong.
  r.bytes = "HTTP/1.1 200 " + std::string(200000, 'O') + "\r\nContent-Length: 0\r\n\r\n";
  return r;
}

// Builds a row for a URL that must be turned down as an address. The lambda copies url, because it
// is called long after this function has returned and a reference would dangle.
ExchangeCase BadAddress(const char* name, std::string url) {
  return {name, [url] { return Run(url); }, "地址无法使用"};
}

// The 503 row stops right before the time: five body bytes are certain, the duration is not. An
// HTTP error status is still worded as an answer, not as a failure. The ftp row is written out in
// full because a foreign scheme has a sentence of its own instead of the 地址无法使用 that the
// BadAddress rows share.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordingOfAnExchange,
    ::testing::Values(
        ExchangeCase{"Answer503", [] { return RunAgainst(HttpReply("12345", "503 Busy")); },
                     "HTTP 503，5 字节，用时 "},
        ExchangeCase{"ConnectionRefused", Refused, "连接失败："},
        ExchangeCase{"ReplyPastTheCap", TooLarge, "回复过大"},
        ExchangeCase{"CancelledFromThePump", Cancelled, "已取消"},
        ExchangeCase{"StatusLinePastTheCap", [] { return RunAgainst(HugeStatusLine()); },
                     "接收中断：应答头的一行（连同行尾）超过 102399 字节"},
        ExchangeCase{"ForeignScheme", [] { return Run("ftp://127.0.0.1/x"); },
                     "地址的协议不是 http 或 https"},
        BadAddress("QueryInTheHost", "http://host1?x=1"),
        BadAddress("UserInfo", "http://a@127.0.0.1:8080/"),
        BadAddress("PortTooLarge", "http://127.0.0.1:70000/"),
        BadAddress("NegativePort", "http://127.0.0.1:-1/"), BadAddress("NoHost", "http:///x"),
        BadAddress("Ipv6Literal", "http://[::1]/x"), BadAddress("BlankInHost", "http://a b/x")),
    [](const auto& p) { return std::string(p.param.name); });

// The status of a whole send test names the time of each phase, rounded to milliseconds.
struct SendWordingCase {
  // Names must be unique within one suite; WordingOfASendTest and WholeTiming both use this struct
  // and may repeat one.
  const char* name;
  // Filled in by the helpers below, without running a send, so every time is an exact input.
  SendResult result;
  std::string words;
};

// Takes the result by value and returns the changed copy, so the helpers can be nested in a table
// row: Phases(Answered(404, 0), ...) keeps the status and adds the times. The times are in
// seconds.
SendResult Phases(SendResult r, double network, double decoding, double display) {
  r.networkSeconds = network;
  r.decodingSeconds = decoding;
  r.displaySeconds = display;
  return r;
}

SendResult Answered(long status, size_t bytes) {
  SendResult r;
  r.outcome = SendResult::Outcome::Completed;
  r.report.httpStatus = status;
  r.report.bytesReceived = bytes;
  return r;
}

// Starts from an answer of 200 and 4096 bytes, because these steps work on a reply that has
// already arrived. The outcome stays Completed and the report has no failure; cancelledAt alone
// makes the summary begin with 已取消.
SendResult CancelledAt(SendResult::Step step) {
  SendResult r = Answered(200, 4096);
  r.cancelledAt = step;
  return r;
}

// The outcome is Completed here as well: it does not say that the server answered. The failed
// connection is recorded in the nested report, and the summary has to look there.
SendResult FailedToConnect() {
  SendResult r;
  r.outcome = SendResult::Outcome::Completed;
  r.report.failure = ExchangeReport::Failure::Transport;
  r.report.cause = ExchangeReport::Cause::CurlError;
  r.report.error = "Couldn't connect to server";
  return r;
}

class WordingOfASendTest : public ::testing::TestWithParam<SendWordingCase> {};

TEST_P(WordingOfASendTest, NamesTheOutcomeAndEachPhase) {
  // The whole sentence is compared, which is possible because no value in the result was measured.
  EXPECT_EQ(SendSummary(GetParam().result), GetParam().words);
}

// Rounding is to the nearest millisecond: 0.1964 s gives 196, 0.0796 s gives 80, 0.0125 s gives 13
// and 0.0004 s gives 0. A phase that rounds to 0 is still named. Charset is worded as 封包解码,
// Decrypt as 封包解密 and UrlDecode as 再次对明文解码. A cancelled send puts the status, bytes and times in
// brackets; a failed one gives libcurl's message, then the times after a semicolon, with no status
// or byte count.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordingOfASendTest,
    ::testing::Values(
        SendWordingCase{"Answer", Phases(Answered(200, 19912508), 0.1964, 0.0796, 0.3),
                        "HTTP 200，19912508 字节，网络 196 ms，解码 80 ms，显示 300 ms"},
        SendWordingCase{"NotFound", Phases(Answered(404, 0), 0.0125, 0, 0.0004),
                        "HTTP 404，0 字节，网络 13 ms，解码 0 ms，显示 0 ms"},
        SendWordingCase{"CancelledWhileConverting",
                        Phases(CancelledAt(SendResult::Step::Charset), 0.02, 0.5, 0.001),
                        "已取消：停在“封包解码”一步（HTTP 200，4096 字节，网络 20 ms，解码 "
                        "500 ms，显示 1 ms）"},
        SendWordingCase{"CancelledWhileDeciphering",
                        Phases(CancelledAt(SendResult::Step::Decrypt), 0.02, 0.5, 0.001),
                        "已取消：停在“封包解密”一步（HTTP 200，4096 字节，网络 20 ms，解码 "
                        "500 ms，显示 1 ms）"},
        SendWordingCase{"CancelledWhilePercentDecoding",
                        Phases(CancelledAt(SendResult::Step::UrlDecode), 0.02, 0.5, 0.001),
                        "已取消：停在“再次对明文解码”一步（HTTP 200，4096 字节，网络 20 ms，"
                        "解码 500 ms，显示 1 ms）"},
        SendWordingCase{"ExchangeFailed", Phases(FailedToConnect(), 0.003, 0, 0.0021),
                        "连接失败：Couldn't connect to server；网络 3 ms，解码 0 ms，显示 2 ms"}),
    [](const auto& p) { return std::string(p.param.name); });

// The window's status names every phase of the exchange it knows, each as what it added to the
// one before (libcurl's marks all count from the start).
SendResult Marks(SendResult r, bool tls, double lookup, double connect, double handshake,
                 double firstByte, double total) {
  // Set apart from the handshake mark, so that a plain HTTP row can state that there was no TLS
  // phase at all.
  r.report.tls = tls;
  r.report.nameLookupSeconds = lookup;
  r.report.connectSeconds = connect;
  r.report.tlsSeconds = handshake;
  r.report.firstByteSeconds = firstByte;
  r.report.totalSeconds = total;
  // The total doubles as the network time, which the summary falls back on when no single phase is
  // known. Decoding and display are the same in every row, 4 ms and 6.2 ms, the latter shown as 6.
  return Phases(r, total, 0.004, 0.0062);
}

// Has the same parameter type as WordingOfASendTest but must be a separate suite: every TEST_P of
// a suite runs with every row given to it, and the two summaries word the same result differently.
class WholeTiming : public ::testing::TestWithParam<SendWordingCase> {};

TEST_P(WholeTiming, NamesEachPhaseOfTheExchange) {
  EXPECT_EQ(SendTimingSummary(GetParam().result), GetParam().words);
}

// The Https row has marks at 1, 3, 20, 30 and 31 ms, which become 1, 2, 17, 10 and 1 ms. Without
// TLS the first byte is counted from the connect mark, so Http gives 10 - 3 = 7 ms. In
// RefusedAfterTheLookup the marks after the lookup are 0, meaning not reached; those phases are
// left out rather than shown as negative, and the remaining 1.1 ms of the total is not assigned to
// any phase. With no marks at all, the total of 3.1 ms appears as a single 网络 3 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeTiming,
    ::testing::Values(
        SendWordingCase{"Http", Marks(Answered(200, 10), false, 0.001, 0.003, 0, 0.010, 0.015),
                        "HTTP 200，10 字节，解析 1 ms，连接 2 ms，首字节 7 ms，传输 5 ms，解码 4 "
                        "ms，显示 6 ms"},
        SendWordingCase{"Https", Marks(Answered(200, 10), true, 0.001, 0.003, 0.020, 0.030, 0.031),
                        "HTTP 200，10 字节，解析 1 ms，连接 2 ms，TLS 17 ms，首字节 10 ms，传输 1 "
                        "ms，解码 4 ms，显示 6 ms"},
        // A refused connection after the lookup: the phases it reached, nothing made up.
        SendWordingCase{"RefusedAfterTheLookup",
                        Marks(FailedToConnect(), false, 0.002, 0, 0, 0, 0.0031),
                        "连接失败：Couldn't connect to server；解析 2 ms，解码 4 ms，显示 6 ms"},
        SendWordingCase{"NoMarks", Marks(FailedToConnect(), false, 0, 0, 0, 0, 0.0031),
                        "连接失败：Couldn't connect to server；网络 3 ms，解码 4 ms，显示 6 ms"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace drelk
