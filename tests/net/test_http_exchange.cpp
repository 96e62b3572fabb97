// The HTTP exchange against real loopback servers: the exact request bytes, reading the reply
// however it is framed, and every failure with its result and report.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "codec/charset.h"
#include "net/http_exchange.h"
#include "tests/support/build_paths.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;
using test::CaptureReply;
using test::CaptureServer;
using test::HttpReply;
using Failure = ExchangeReport::Failure;
using Cause = ExchangeReport::Cause;

}  // namespace

// The report's codes and figures, for failure messages.
std::ostream& operator<<(std::ostream& os, const ExchangeReport& r) {
  return os << "failure " << static_cast<int>(r.failure) << ", cause " << static_cast<int>(r.cause)
            << ", HTTP " << r.httpStatus << ", curl " << r.curlCode << " \"" << r.error
            << "\", subject \"" << r.subject << "\", figure " << r.figure << ", " << r.bytesReceived
            << " bytes";
}

namespace {

constexpr std::string_view kAgentLine =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n";

// Lines 1 to 5 of the routine's own block for a given Referer value.
std::string FixedLines(std::string_view referer) {
  return "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
         "application/x-shockwave-flash, application/vnd.ms-excel, "
         "application/vnd.ms-powerpoint, application/msword, */*\r\n"
         "MAXOROR: drelk\r\nReferer: " +
         std::string(referer) + "\r\nAccept-Language: zh-cn\r\nAccept-tovqa: utf8\r\n";
}

// A wire fixture: LF becomes CR LF, the last newline is dropped, {PORT} is filled in.
std::string WireFixture(const std::string& name, int port) {
  std::ifstream in(drelk::test::DataDir() + "/net/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  for (size_t at; (at = out.find("{PORT}")) != std::string::npos;) {
    out.replace(at, 6, std::to_string(port));
  }
  return out;
}

struct Outcome {
  Bytes reply;
  Text headers;
  Text rawHeaders;
  ExchangeReport report;
};

Outcome Exchange(std::string_view url, std::string_view method = "", Text headers = "",
                 std::string_view body = "", const ExchangeOptions& options = {},
                 std::string_view proxy = "") {
  Outcome o;
  o.headers = std::move(headers);
  o.reply = HttpExchange(url, method, proxy, o.headers, body, o.rawHeaders, options, &o.report);
  return o;
}

// ---- The request on the wire ----

TEST(RequestOnWire, ExamplePostMatchesFixtureByteForByte) {
  CaptureServer server(HttpReply("OK"));
  std::string url = server.base() + "/drelk/api.php";
  Outcome o = Exchange(url, "POST", "", "&parameter=XYZ");
  EXPECT_EQ(server.WaitRequest(), WireFixture("post_example.http", server.port()));
  EXPECT_TRUE(o.report.Answered()) << o.report;
  EXPECT_EQ(o.reply, "OK");
  EXPECT_EQ(o.headers, FixedLines(url) +
                           "Content-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: 14\r\n");
}

TEST(RequestOnWire, ExampleGetCarriesTheQueryInPathAndReferer) {
  CaptureServer server(HttpReply("OK"));
  Outcome o = Exchange(server.base() + "/drelk/api.php&parameter=XYZ", "GET");
  EXPECT_EQ(server.WaitRequest(), WireFixture("get_example.http", server.port()));
  EXPECT_EQ(o.reply, "OK");
}

struct WireCase {
  const char* name;
  std::string path;  // appended to the server's base address
  std::string method;
  std::string callerHeaders;
  std::string body;
  std::string requestLine;  // what the request line must be
  std::string before;       // caller lines as they must arrive, before line 1
  std::string referer;      // the Referer value's path part as it must arrive
  std::string after;        // lines after line 5
  std::string sentBody;
};

class RequestBlock : public ::testing::TestWithParam<WireCase> {};

TEST_P(RequestBlock, ArrivesExactlyAsBuilt) {
  const WireCase& c = GetParam();
  CaptureServer server(HttpReply("r"));
  Outcome o = Exchange(server.base() + c.path, c.method, c.callerHeaders, c.body);
  std::string expected = c.requestLine + "\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                         "\r\n" + std::string(kAgentLine) + c.before +
                         FixedLines(server.base() + c.referer) + c.after + "\r\n" + c.sentBody;
  EXPECT_EQ(server.WaitRequest(), expected);
  EXPECT_TRUE(o.report.Answered()) << o.report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestBlock,
    ::testing::Values(
        WireCase{"CallerContentTypeWithBlankSuppressesOurs", "/x", "POST",
                 "content-type: text/plain\r\n", "a=1", "POST /x HTTP/1.1",
                 "content-type: text/plain\r\n", "/x", "Content-Length: 3\r\n", "a=1"},
        WireCase{"CallerContentTypeWithoutBlankKeepsOurs", "/x", "POST",
                 "Content-Type:text/plain\r\n", "a=1", "POST /x HTTP/1.1",
                 "Content-Type:text/plain\r\n", "/x",
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n", "a=1"},
        WireCase{"LowerCasePostIsPostSentAsGiven", "/x", "post", "", "b", "post /x HTTP/1.1", "",
                 "/x", "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1\r\n",
                 "b"},
        WireCase{"EmptyMethodIsGet", "/x?q=1", "", "", "ignored", "GET /x?q=1 HTTP/1.1", "",
                 "/x?q=1", "", ""},
        WireCase{"GetSendsNoBody", "/x", "get", "", "ignored", "get /x HTTP/1.1", "", "/x", "", ""},
        // libcurl announces the zero length of an empty POST; no Content-Type goes out
        WireCase{"PostWithEmptyBodyHasNoContentType", "/x", "POST", "", "", "POST /x HTTP/1.1", "",
                 "/x", "Content-Length: 0\r\n", ""},
        WireCase{"ContentLengthCountsGbkBytes", "/x", "POST", "", Gbk("四个汉字"),
                 "POST /x HTTP/1.1", "", "/x",
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n",
                 Gbk("四个汉字")},
        WireCase{"GbkBytesInPathGoOutAsTheyStand", "/" + Gbk("接口") + "?v=" + Gbk("值"), "", "",
                 "", "GET /" + Gbk("接口") + "?v=" + Gbk("值") + " HTTP/1.1", "",
                 "/" + Gbk("接口") + "?v=" + Gbk("值"), "", ""},
        // Control bytes and DEL are escaped in the request line and in the Referer; the blank
        // only in the request line; "%" and GBK bytes nowhere.
        WireCase{"CrLfInPathIsEncodedNotInjected", "/a\r\nX-Evil: 1 \x7F", "", "", "",
                 "GET /a%0D%0AX-Evil:%201%20%7F HTTP/1.1", "", "/a%0D%0AX-Evil: 1 %7F", "", ""},
        WireCase{"BlankAndTabStayInTheReferer", "/a b\tc%41\x01" + Gbk("值") + "?q= ", "", "", "",
                 "GET /a%20b%09c%41%01" + Gbk("值") + "?q=%20 HTTP/1.1", "",
                 "/a b\tc%41%01" + Gbk("值") + "?q= ", "", ""},
        WireCase{"ZeroByteIsEscapedInBoth", std::string("/n\0u\x1F", 5), "", "", "",
                 "GET /n%00u%1F HTTP/1.1", "", "/n%00u%1F", "", ""},
        WireCase{"EmptyValueLineIsStillSent", "/x", "", "X-A:\r\nX-B: \r\nX-C: 3\r\n", "",
                 "GET /x HTTP/1.1", "X-A:\r\nX-B:\r\nX-C: 3\r\n", "/x", "", ""},
        WireCase{"LineWithBareLineBreakIsDropped", "/x", "", "X-A: 1\nX-Evil: 2\r\nX-B: 3\r\n", "",
                 "GET /x HTTP/1.1", "X-B: 3\r\n", "/x", "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A request must not carry both framings: beside a Transfer-Encoding line of the caller's no
// Content-Length line goes out, neither ours nor libcurl's; libcurl chunks the body itself when
// the line says chunked.
struct TransferEncodingCase {
  const char* name;
  std::string line;                     // the caller's line, without CR LF
  std::optional<std::string> wireBody;  // the body as it must arrive; none: not looked at
};

class CallerTransferEncoding : public ::testing::TestWithParam<TransferEncodingCase> {};

TEST_P(CallerTransferEncoding, LeavesEveryContentLengthOutAndSaysSo) {
  const TransferEncodingCase& c = GetParam();
  CaptureServer server(HttpReply("r"));
  const std::string url = server.base() + "/x";
  Outcome o = Exchange(url, "POST", c.line + "\r\n", "a=1");
  const std::string request = server.WaitRequest();
  const size_t end = request.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << request;
  EXPECT_EQ(request.substr(0, end + 4),
            "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" +
                std::string(kAgentLine) + c.line + "\r\n" + FixedLines(url) +
                "Content-Type: application/x-www-form-urlencoded\r\n\r\n");
  if (c.wireBody) {
    EXPECT_EQ(request.substr(end + 4), *c.wireBody);
  }
  EXPECT_TRUE(o.report.contentLengthLeftOut);
  EXPECT_EQ(o.headers.find("Content-Length"), std::string::npos) << o.headers;
  EXPECT_EQ(o.reply, "r");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CallerTransferEncoding,
    ::testing::Values(
        TransferEncodingCase{"Chunked", "Transfer-Encoding: chunked", "3\r\na=1\r\n0\r\n\r\n"},
        TransferEncodingCase{"OtherCodingAnyCase", "transfer-encoding: gzip", std::nullopt},
        // The blank before the colon hides the line from libcurl, not from us.
        TransferEncodingCase{"BlankBeforeTheColon", "Transfer-Encoding : chunked", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// Without a scheme at the start, the port comes from after the first "http://" and the object
// path from the host's first occurrence; the Referer is the whole address.
TEST(RequestOnWire, AddressWithoutSchemeTakesThePortAfterTheLaterHttp) {
  CaptureServer server(HttpReply("r"));
  const std::string port = std::to_string(server.port());
  const std::string url = "127.0.0.1:18499/a?u=http://127.0.0.1:" + port + "/b";
  Outcome o = Exchange(url, "GET");
  EXPECT_EQ(server.WaitRequest(), "GET /a?u=http://127.0.0.1:" + port +
                                      "/b HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" +
                                      std::string(kAgentLine) + FixedLines(url) + "\r\n");
  EXPECT_TRUE(o.report.Answered()) << o.report;
}

TEST(RequestOnWire, ALookAlikeNameKeepsOurContentLength) {
  CaptureServer server(HttpReply("r"));
  Outcome o = Exchange(server.base() + "/x", "POST", "X-Transfer-Encoding: chunked\r\n", "a=1");
  EXPECT_FALSE(o.report.contentLengthLeftOut);
  EXPECT_NE(server.WaitRequest().find("\r\nContent-Length: 3\r\n\r\na=1"), std::string::npos);
}

TEST(RequestOnWire, DroppedLinesAreListedInTheReport) {
  CaptureServer server(HttpReply("r"));
  Outcome o =
      Exchange(server.base() + "/x", "", "X-A: 1\nHost: evil\r\nno colon\r\n:v\r\nX-B: 2\r\n");
  EXPECT_EQ(o.report.droppedHeaderLines,
            (std::vector<Text>{"X-A: 1\nHost: evil", "no colon", ":v"}));
  const std::string request = server.WaitRequest();
  EXPECT_EQ(request.find("evil"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nX-B: 2\r\n"), std::string::npos) << request;
}

TEST(RequestOnWire, CallerHostAndAgentLinesReplaceTheTransportLines) {
  CaptureServer server(HttpReply("r"));
  Exchange(server.base() + "/x", "", "Host: h\r\nUser-Agent: u\r\n");
  EXPECT_EQ(server.WaitRequest(), "GET /x HTTP/1.1\r\nHost: h\r\nUser-Agent: u\r\n" +
                                      FixedLines(server.base() + "/x") + "\r\n");
}

TEST(RequestOnWire, UnknownMethodSendsNothingButAppendsTheFixedLines) {
  CaptureServer server(HttpReply("never"));
  std::string url = server.base() + "/x";
  for (const char* method : {"PUT", "DELETE", "GET "}) {
    Outcome o = Exchange(url, method, "X-A: 1\r\n", "body");
    EXPECT_EQ(o.reply, "");
    EXPECT_EQ(o.report.failure, Failure::RefusedMethod) << method;
    EXPECT_EQ(o.headers, "X-A: 1\r\n" + FixedLines(url));
  }
  EXPECT_EQ(server.WaitRequest(200ms), "");
  EXPECT_EQ(server.connections(), 0);
}

TEST(RequestOnWire, ProxyGetsTheAbsoluteAddressAndBlankProxyIsDirect) {
  CaptureServer proxy(HttpReply("via proxy"));
  Outcome o = Exchange("http://host1.example/a?b=1", "GET", "", "", {},
                       "  127.0.0.1:" + std::to_string(proxy.port()) + " ");
  std::string request = proxy.WaitRequest();
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET http://host1.example/a?b=1 HTTP/1.1");
  EXPECT_NE(request.find("\r\nHost: host1.example\r\n"), std::string::npos) << request;
  EXPECT_EQ(o.reply, "via proxy");

  // Proxy settings of the environment are never used.
  const char* saved = getenv("http_proxy");
  std::string savedValue = saved ? saved : "";
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  CaptureServer direct(HttpReply("direct"));
  Outcome d = Exchange(direct.base() + "/x", "GET", "", "", {}, " " + Gbk("　") + " ");
  if (saved) {
    setenv("http_proxy", savedValue.c_str(), 1);
  } else {
    unsetenv("http_proxy");
  }
  EXPECT_EQ(d.reply, "direct");
  EXPECT_EQ(direct.WaitRequest().substr(0, 16), "GET /x HTTP/1.1\r");
  EXPECT_EQ(proxy.connections(), 1);
}

// ---- Reading the reply ----

std::string Body1300() {
  std::string body;
  for (int i = 0; i < 1300; ++i) body += static_cast<char>('a' + i % 26);
  return body;
}

TEST(ReplyReading, OddPiecesComeBackWhole) {
  CaptureReply reply = HttpReply(Body1300());
  reply.pieces = {1, 17, 40, 511, 1, 513, 3};
  reply.pieceDelay = 5ms;
  CaptureServer server(reply);
  size_t lastProgress = 0;
  ExchangeOptions options;
  options.progress = [&](size_t n) {
    EXPECT_GE(n, lastProgress);
    lastProgress = n;
  };
  Outcome o = Exchange(server.base() + "/", "GET", "", "", options);
  EXPECT_EQ(o.reply, Body1300());
  EXPECT_EQ(lastProgress, 1300u);
  EXPECT_EQ(o.rawHeaders, "HTTP/1.1 200 OK\r\nContent-Length: 1300\r\nConnection: close\r\n");
  EXPECT_EQ(o.report.httpStatus, 200);
  EXPECT_EQ(o.report.bytesReceived, 1300u);
  EXPECT_GT(o.report.totalSeconds, 0);
  EXPECT_GE(o.report.firstByteSeconds, o.report.connectSeconds);
}

struct FramingCase {
  const char* name;
  std::string reply;
  std::string body;
  std::string rawHeaders;
};

class ReplyFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ReplyFraming, BodyIsReadToItsEnd) {
  CaptureReply reply;
  reply.bytes = GetParam().reply;
  reply.pieces = {7, 30, 2};
  reply.pieceDelay = 2ms;
  CaptureServer server(reply);
  Outcome o = Exchange(server.base() + "/", "", "", "");
  EXPECT_TRUE(o.report.Answered()) << o.report;
  EXPECT_EQ(o.reply, GetParam().body);
  EXPECT_EQ(o.rawHeaders, GetParam().rawHeaders);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFraming,
    ::testing::Values(
        FramingCase{"Chunked",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5\r\nhello\r\n19\r\n, chunked world in pieces\r\n0\r\n\r\n",
                    "hello, chunked world in pieces",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"},
        FramingCase{"NoLengthUntilClose", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end",
                    "to the end", "HTTP/1.1 200 OK\r\nConnection: close\r\n"},
        FramingCase{"FinalResponseAfterContinue",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: "
                    "2\r\n\r\nok",
                    "ok", "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n"},
        FramingCase{"ErrorStatusStillAnswered",
                    "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnone", "none",
                    "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n"},
        FramingCase{"EmptyBody", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "",
                    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// A response head past libcurl's caps ends the exchange with the cap named, not as a lack of
// memory: one line (status or header line, with its line end) past the line cap, or all the
// head lines together past the total.
struct HeadCapCase {
  const char* name;
  std::string head;  // everything before the blank line that ends the head
  Cause cause;
  long status;
  long long figure;
};

// A header line of `total` bytes with its CR LF.
std::string HeaderLineOf(size_t total) {
  return "X-Big: " + std::string(total - 9, 'v') + "\r\n";
}

std::string ManyHeaderLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i)
    lines += "X-Many-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
  return lines;
}

class HeadCap : public ::testing::TestWithParam<HeadCapCase> {};

TEST_P(HeadCap, EndsTheExchangeNamingTheCap) {
  const HeadCapCase& c = GetParam();
  CaptureReply reply;
  reply.bytes = c.head + "Content-Length: 2\r\n\r\nok";
  CaptureServer server(reply);
  Outcome o = Exchange(server.base() + "/", "GET");
  if (c.cause == Cause::None) {
    EXPECT_TRUE(o.report.Answered()) << o.report;
    EXPECT_EQ(o.reply, "ok");
    return;
  }
  EXPECT_EQ(o.reply, "");
  EXPECT_EQ(o.report.failure, Failure::Transport) << o.report;
  EXPECT_EQ(o.report.cause, c.cause) << o.report;
  EXPECT_EQ(o.report.httpStatus, c.status);
  EXPECT_EQ(o.report.figure, c.figure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadCap,
    ::testing::Values(
        HeadCapCase{"LongestHeaderLineIsTaken", "HTTP/1.1 200 OK\r\n" + HeaderLineOf(102399),
                    Cause::None, 200, 0},
        HeadCapCase{"HeaderLineOneByteOver", "HTTP/1.1 200 OK\r\n" + HeaderLineOf(102400),
                    Cause::HeadLineTooLong, 200, 102399},
        HeadCapCase{"StatusLineOver", "HTTP/1.1 200 " + std::string(200000, 'O') + "\r\n",
                    Cause::HeadLineTooLong, 0, 102399},
        HeadCapCase{"HeaderLineOverAfterAnInterimHead",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + HeaderLineOf(150000),
                    Cause::HeadLineTooLong, 200, 102399},
        HeadCapCase{"HeadLinesPastTheTotal", "HTTP/1.1 200 OK\r\n" + ManyHeaderLines(8000),
                    Cause::HeadTooLarge, 200, 307200}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReplyReading, ZeroByteIsKeptInBytesAndEndsTheText) {
  std::string body("before\0after", 12);
  CaptureServer server(HttpReply(body));
  Text headers, raw;
  Bytes bytes = HttpExchange(server.base() + "/", "", "", headers, "", raw);
  EXPECT_EQ(bytes, body);
  headers.clear();
  EXPECT_EQ(HttpExchangeText(server.base() + "/", "", "", headers, "", raw), "before");
}

TEST(ReplyReading, ReplyPastTheCapEndsWithTheBytesUpToIt) {
  CaptureServer server(HttpReply(std::string(5000, 'z')));
  ExchangeOptions options;
  options.maxReplyBytes = 1000;
  Outcome o = Exchange(server.base() + "/", "", "", "", options);
  EXPECT_EQ(o.report.failure, Failure::TooLarge);
  EXPECT_EQ(o.reply, std::string(1000, 'z'));
  EXPECT_EQ(o.report.bytesReceived, 1000u);
  EXPECT_EQ(o.report.httpStatus, 200);
  EXPECT_EQ(o.report.cause, Cause::ReplyCap);
  EXPECT_EQ(o.report.figure, 1000);
}

TEST(ReplyReading, PumpRunsWhileWaitingForTheFirstByte) {
  CaptureReply reply = HttpReply("late");
  reply.answerDelay = 300ms;
  CaptureServer server(reply);
  int runs = 0;
  Heartbeat pump([&] { ++runs; }, 10ms);
  ExchangeOptions options;
  options.heartbeat = &pump;
  Outcome o = Exchange(server.base() + "/", "", "", "", options);
  EXPECT_EQ(o.reply, "late");
  // 300 ms at one run per 10 ms; leave room for a slow machine.
  EXPECT_GE(runs, 10);
}

TEST(ReplyReading, NestedExchangeFromThePumpCompletesFirst) {
  CaptureReply outerReply = HttpReply("outer");
  outerReply.answerDelay = 200ms;
  CaptureServer outer(outerReply);
  CaptureServer inner(HttpReply("inner"));
  std::string innerResult;
  bool started = false;
  Heartbeat pump(
      [&] {
        if (started) return;
        started = true;
        Text h, raw;
        innerResult = HttpExchangeText(inner.base() + "/", "", "", h, "", raw);
      },
      10ms);
  ExchangeOptions options;
  options.heartbeat = &pump;
  Outcome o = Exchange(outer.base() + "/", "", "", "", options);
  EXPECT_EQ(innerResult, "inner");
  EXPECT_EQ(o.reply, "outer");
}

// ---- The wire capture ----

ExchangeOptions CaptureWire() {
  ExchangeOptions options;
  options.captureWire = true;
  return options;
}

struct WireCaptureCase {
  const char* name;
  std::string path;
  std::string method;
  std::string headers;
  std::string body;
  std::string reply;     // the server's bytes
  std::string received;  // the heads the capture must hold
  size_t bodyBytes;
};

class WireCaptured : public ::testing::TestWithParam<WireCaptureCase> {};

TEST_P(WireCaptured, RequestAsTheServerGotItAndEveryResponseHead) {
  const WireCaptureCase& c = GetParam();
  CaptureReply reply;
  reply.bytes = c.reply;
  reply.pieces = {5, 40, 3};
  CaptureServer server(reply);
  Outcome o = Exchange(server.base() + c.path, c.method, c.headers, c.body, CaptureWire());
  EXPECT_TRUE(o.report.Answered()) << o.report;
  const std::string request = server.WaitRequest();
  ASSERT_FALSE(request.empty());
  EXPECT_EQ(o.report.wire.sent, request);
  EXPECT_EQ(o.report.wire.received, c.received);
  EXPECT_EQ(o.report.wire.bodyBytes, c.bodyBytes);
  EXPECT_TRUE(o.report.wire.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WireCaptured,
    ::testing::Values(
        WireCaptureCase{"PostWithBody", "/drelk/api.php", "POST",
                        "X-A:\r\nX-B: " + Gbk("值") + "\r\n", "&parameter=" + Gbk("汉字"),
                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", 2},
        WireCaptureCase{"GetWithQuery", "/a?b=1&parameter=Q", "GET", "", "",
                        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nX-Z: z\r\n\r\n",
                        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nX-Z: z\r\n\r\n", 0},
        WireCaptureCase{"ContinueBeforeTheFinalResponse", "/x", "POST", "", "a=1",
                        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: "
                        "3\r\n\r\nabc",
                        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: "
                        "3\r\n\r\n",
                        3},
        // the body's size is what was delivered, without the chunk framing
        WireCaptureCase{
            "ChunkedBodyCountedDecoded", "/", "", "", "",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 5}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WireCapture, NothingIsKeptUnlessAskedFor) {
  CaptureServer server(HttpReply("ok"));
  Outcome o = Exchange(server.base() + "/", "GET");
  EXPECT_EQ(o.reply, "ok");
  EXPECT_TRUE(o.report.wire.sent.empty());
  EXPECT_TRUE(o.report.wire.received.empty());
}

// ---- Failures ----

int RefusingPort() {
  return test::RefusingLoopbackPort();
}

TEST(FailedExchange, ConnectionRefusedGivesEmptyReplyAndSaysSo) {
  int port = RefusingPort();
  Outcome o = Exchange("http://127.0.0.1:" + std::to_string(port) + "/x", "POST", "", "a");
  EXPECT_EQ(o.reply, "");
  EXPECT_EQ(o.report.failure, Failure::Transport);
  EXPECT_EQ(o.report.httpStatus, 0);
  EXPECT_EQ(o.report.cause, Cause::CurlError);
  EXPECT_EQ(o.report.curlCode, CURLE_COULDNT_CONNECT);
  EXPECT_FALSE(o.report.error.empty());
}

TEST(FailedExchange, UnresolvableHostGivesEmptyReply) {
  ExchangeOptions options;
  options.connectTimeoutMs = 5000;
  Outcome o = Exchange("http://no-such-host.invalid/x", "", "", "", options);
  EXPECT_EQ(o.reply, "");
  EXPECT_FALSE(o.report.Answered());
  EXPECT_FALSE(o.report.error.empty());
}

TEST(FailedExchange, UnusableAddressesAreRefusedBeforeAnyConnection) {
  CaptureServer server;
  std::string port = std::to_string(server.port());
  struct Row {
    std::string url;
    Cause cause;
    std::string host;  // as reported for an unusable host
    long long port;    // as reported for an unusable port
  };
  for (const Row& row :
       std::vector<Row>{{"http://host1?x=1", Cause::InvalidHost, "host1?x=1", 0},
                        {"http://a@127.0.0.1:" + port + "/", Cause::InvalidHost, "a@127.0.0.1", 0},
                        {"http://127.0.0.1:70000/", Cause::InvalidPort, "", 70000},
                        {"http://127.0.0.1:-1/", Cause::InvalidPort, "", -1},
                        {"http:///x", Cause::InvalidHost, "", 0},
                        {"http://[::1]/x", Cause::InvalidHost, "[", 0},
                        {"http://a b/x", Cause::InvalidHost, "a b", 0}}) {
    Outcome o = Exchange(row.url, "GET");
    EXPECT_EQ(o.reply, "") << row.url;
    EXPECT_EQ(o.report.failure, Failure::BadAddress) << row.url;
    EXPECT_EQ(o.report.cause, row.cause) << row.url;
    EXPECT_EQ(o.report.subject, row.host) << row.url;
    EXPECT_EQ(o.report.figure, row.port) << row.url;
  }
  EXPECT_EQ(server.connections(), 0);
}

// An address that starts with a scheme other than http or https ends before any lookup; each
// row would otherwise reach the server through the "http://" later in it.
TEST(FailedExchange, ForeignSchemeIsRefusedBeforeAnyLookup) {
  CaptureServer server(HttpReply("r"));
  const std::string later = "/?u=" + server.base() + "/";
  for (const std::string prefix :
       {"ftp://x", "FILE://x", "git+ssh://x", "http//x", "HTTPS//x", "http:/x", "https:/x"}) {
    Outcome o = Exchange(prefix + later, "GET", "X-A: 1\r\n");
    EXPECT_EQ(o.reply, "") << prefix;
    EXPECT_EQ(o.report.failure, Failure::BadAddress) << prefix << ": " << o.report;
    EXPECT_EQ(o.report.cause, Cause::ForeignScheme) << prefix << ": " << o.report;
    EXPECT_EQ(o.headers, "X-A: 1\r\n") << prefix;
    EXPECT_EQ(o.report.nameLookupSeconds, 0) << prefix;
  }
  EXPECT_EQ(server.connections(), 0);
  // Without a scheme at the start the address is split as ever: the later "http://" decides.
  Outcome o = Exchange("x" + later, "GET");
  EXPECT_TRUE(o.report.Answered()) << o.report;
  EXPECT_EQ(o.reply, "r");
}

TEST(FailedExchange, PortZeroGoesToPortEighty) {
  // Whatever listens on loopback port 80 here, the attempt must go there rather than be refused
  // as an address.
  Outcome o = Exchange("http://127.0.0.1:abc/x", "GET");
  EXPECT_NE(o.report.failure, Failure::BadAddress) << o.report;
  if (!o.report.Answered()) {
    EXPECT_NE(o.report.error.find("port 80 "), std::string::npos) << o.report.error;
  }
}

TEST(FailedExchange, CloseMidBodyKeepsTheBytesBefore) {
  CaptureReply reply = HttpReply(std::string(1000, 'q'));
  reply.closeAfterBytes = reply.bytes.size() - 600;
  CaptureServer server(reply);
  Outcome o = Exchange(server.base() + "/", "", "", "");
  EXPECT_EQ(o.reply, std::string(400, 'q'));
  EXPECT_EQ(o.report.failure, Failure::Transport);
  EXPECT_EQ(o.report.httpStatus, 200);
  EXPECT_EQ(o.report.bytesReceived, 400u);
}

// The peak resident memory of this process since the call before, in MiB (Linux resets it
// through clear_refs); -1 where it cannot be read.
double PeakMiBSinceLastCall() {
  double peak = -1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak;
}

// A server may announce far more than it sends: the buffer is taken for the announced length,
// but only memory near the bytes that came is made resident.
TEST(FailedExchange, AnAnnouncedLengthFarBeyondTheBodyCostsLittleMemory) {
  // A mebibyte, a pause that leaves time to take memory ahead, one byte more, then the close.
  CaptureReply reply;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n\r\n";
  reply.bytes = head + std::string((1 << 20) + 1, 'q');
  reply.pieces = {head.size() + (1 << 20)};
  reply.pieceDelay = std::chrono::milliseconds(300);
  CaptureServer server(reply);
  PeakMiBSinceLastCall();
  const double before = PeakMiBSinceLastCall();
  Outcome o = Exchange(server.base() + "/", "GET");
  const double peak = PeakMiBSinceLastCall();
  EXPECT_EQ(o.report.failure, Failure::Transport);
  EXPECT_EQ(o.report.bytesReceived, (size_t{1} << 20) + 1);
  if (before < 0 || peak < 0) GTEST_SKIP() << "no VmHWM in /proc/self/status";
  EXPECT_LT(peak - before, 64) << "MiB made resident for a reply of 1 MiB";
}

TEST(FailedExchange, SilentServerEndsWithIdleTimeout) {
  CaptureReply silent;
  silent.neverAnswer = true;
  CaptureReply backlog;
  backlog.acceptNothing = true;
  for (const CaptureReply& reply : {silent, backlog}) {
    CaptureServer server(reply);
    ExchangeOptions options;
    options.idleTimeoutMs = 300;
    auto start = std::chrono::steady_clock::now();
    Outcome o = Exchange(server.base() + "/", "POST", "", "x", options);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.reply, "");
    EXPECT_EQ(o.report.failure, Failure::Timeout) << o.report;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
  }
}

TEST(FailedExchange, IdleTimeoutAfterSomeBytesKeepsThem) {
  CaptureReply reply = HttpReply(std::string(100, 'k'));
  reply.pieces = {reply.bytes.size() - 50, 50};
  reply.pieceDelay = 3000ms;
  CaptureServer server(reply);
  ExchangeOptions options;
  options.idleTimeoutMs = 300;
  Outcome o = Exchange(server.base() + "/", "", "", "", options);
  EXPECT_EQ(o.report.failure, Failure::Timeout);
  EXPECT_EQ(o.reply, std::string(50, 'k'));
}

TEST(FailedExchange, CancelFromThePumpEndsTheExchange) {
  CaptureReply silent;
  silent.neverAnswer = true;
  CaptureServer server(silent);
  std::atomic<bool> cancel{false};
  int runs = 0;
  Heartbeat pump([&] { cancel = ++runs >= 5; }, 10ms);
  ExchangeOptions options;
  options.heartbeat = &pump;
  options.cancel = &cancel;
  Outcome o = Exchange(server.base() + "/", "", "", "", options);
  EXPECT_EQ(o.report.failure, Failure::Cancelled);
  EXPECT_EQ(o.reply, "");
  EXPECT_EQ(runs, 5);
}

TEST(FailedExchange, AnErrorStatusIsAnAnswerWithItsFigures) {
  CaptureServer server(HttpReply("12345", "503 Busy"));
  Outcome o = Exchange(server.base() + "/", "", "", "");
  EXPECT_TRUE(o.report.Answered()) << o.report;
  EXPECT_EQ(o.report.cause, Cause::None);
  EXPECT_EQ(o.report.httpStatus, 503);
  EXPECT_EQ(o.report.bytesReceived, 5u);
  EXPECT_EQ(o.report.curlCode, 0);
}

// libcurl refuses string options past its input limit of 8,000,000 bytes. The refusal must end
// the exchange with the option named: carrying on would send some other request.
struct RefusedOptionCase {
  const char* name;
  size_t pathBytes;   // the object path's length; "/x" when 0
  size_t proxyBytes;  // the proxy text's length; none when 0
  const char* option;
};

void PrintTo(const RefusedOptionCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedOption : public ::testing::TestWithParam<RefusedOptionCase> {};

TEST_P(RefusedOption, EndsTheExchangeNamingTheOptionAndSendsNothing) {
  const RefusedOptionCase& c = GetParam();
  CaptureServer server(HttpReply("never"));
  std::string path = c.pathBytes ? "/" + std::string(c.pathBytes - 1, 'p') : "/x";
  Outcome o = Exchange(server.base() + path, "GET", "", "", {}, std::string(c.proxyBytes, 'p'));
  EXPECT_EQ(o.reply, "");
  EXPECT_EQ(o.report.failure, Failure::Transport) << o.report;
  EXPECT_EQ(o.report.cause, Cause::CurlCallFailed) << o.report;
  EXPECT_EQ(o.report.subject, c.option);
  EXPECT_EQ(o.report.curlCode, CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_FALSE(o.report.error.empty());
  EXPECT_EQ(server.WaitRequest(200ms), "");
  EXPECT_EQ(server.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOption,
                         ::testing::Values(RefusedOptionCase{"ObjectPathPastTheLimit", 8000001, 0,
                                                             "CURLOPT_REQUEST_TARGET"},
                                           RefusedOptionCase{"ProxyPastTheLimit", 0, 8000001,
                                                             "CURLOPT_PROXY"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The idle time-out reads the clock it is given, not the wall clock: a frozen clock never lets
// it pass, however long the server takes, and a racing one ends a silent exchange in real
// milliseconds however long the limit.
struct IdleClockCase {
  const char* name;
  CaptureReply reply;
  std::chrono::seconds step;  // how far the clock moves at each reading
  long idleTimeoutMs;
  Failure failure;
};

void PrintTo(const IdleClockCase& c, std::ostream* os) {
  *os << c.name;
}

class IdleClock : public ::testing::TestWithParam<IdleClockCase> {};

TEST_P(IdleClock, DecidesTheIdleTimeout) {
  const IdleClockCase& c = GetParam();
  CaptureServer server(c.reply);
  std::chrono::steady_clock::time_point fake{};
  ExchangeOptions options;
  options.idleTimeoutMs = c.idleTimeoutMs;
  options.now = [&] { return fake += c.step; };
  auto start = std::chrono::steady_clock::now();
  Outcome o = Exchange(server.base() + "/", "POST", "", "x", options);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.report.failure, c.failure) << o.report;
  if (c.failure == Failure::Timeout) {
    EXPECT_EQ(o.report.cause, Cause::IdleTimeout);
    EXPECT_EQ(o.report.figure, c.idleTimeoutMs);
    EXPECT_GE(o.report.totalSeconds, c.idleTimeoutMs / 1000.0);
  } else {
    EXPECT_EQ(o.reply, "late");
  }
  EXPECT_LT(took, 5s);
}

CaptureReply Silent() {
  CaptureReply r;
  r.neverAnswer = true;
  return r;
}

CaptureReply Backlogged() {
  CaptureReply r;
  r.acceptNothing = true;
  return r;
}

CaptureReply Late() {
  CaptureReply r = HttpReply("late");
  r.answerDelay = 400ms;
  return r;
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleClock,
                         ::testing::Values(IdleClockCase{"FrozenClockOutlastsASlowAnswer", Late(),
                                                         0s, 100, Failure::None},
                                           IdleClockCase{"RacingClockEndsASilentServer", Silent(),
                                                         1s, 60000, Failure::Timeout},
                                           IdleClockCase{"RacingClockEndsABackloggedServer",
                                                         Backlogged(), 1s, 60000,
                                                         Failure::Timeout}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(WireCapture, RefusedConnectionSendsNothingAndReceivesNothing) {
  Outcome o = Exchange("http://127.0.0.1:" + std::to_string(RefusingPort()) + "/x", "POST", "", "a",
                       CaptureWire());
  EXPECT_FALSE(o.report.Answered());
  EXPECT_EQ(o.report.wire.sent, "");
  EXPECT_EQ(o.report.wire.received, "");
}

// ---- The plan of an exchange ----

struct PlanCase {
  const char* name;
  std::string url;
  std::string method;
  std::string proxy;
  std::string planUrl;
  std::string requestTarget;
};

class PlannedRequest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlannedRequest, NamesTheAddressAndTargetLibcurlIsGiven) {
  const PlanCase& c = GetParam();
  Text headers = "X-A:\r\n";
  ExchangeReport report;
  std::optional<RequestPlan> plan =
      PlanExchange(c.url, c.method, c.proxy, headers, "b=1", {}, &report);
  ASSERT_TRUE(plan) << report;
  EXPECT_EQ(plan->url, c.planUrl);
  EXPECT_EQ(plan->requestTarget, c.requestTarget);
  EXPECT_EQ(plan->https, c.planUrl.rfind("https://", 0) == 0);
  EXPECT_EQ(plan->method, c.method);
  EXPECT_EQ(plan->userAgent, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
  // The routine's own lines were appended, and the list is what libcurl gets.
  EXPECT_EQ(headers.rfind("X-A:\r\nAccept: ", 0), 0u) << headers;
  ASSERT_FALSE(plan->headerList.empty());
  EXPECT_EQ(plan->headerList.front(), "X-A;");
  EXPECT_EQ(plan->headerList[plan->headerList.size() - (plan->post ? 2 : 1)], "Expect:");
  EXPECT_EQ(plan->body, plan->post ? "b=1" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannedRequest,
    ::testing::Values(
        PlanCase{"HttpDefaultPortLeftOut", "http://H:80/a?b", "POST", "", "http://h/", "/a?b"},
        PlanCase{"HttpsDefaultPortLeftOut", "https://h:443/a", "GET", "", "https://h/", "/a"},
        PlanCase{"HttpsOtherPortKept", "HTTPS://h:8443", "", "", "https://h:8443/", "/"},
        PlanCase{"Port443OfHttpKept", "http://h:443/", "post", "", "http://h:443/", "/"},
        PlanCase{"PlainProxyGetsTheAbsoluteAddress", "http://h:81/a", "GET", "p:3128",
                 "http://h:81/", "http://h:81/a"},
        PlanCase{"HttpsThroughAProxyKeepsThePath", "https://h/a", "GET", "p:3128", "https://h/",
                 "/a"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PlannedRequest, NothingForWhatTheExchangeWouldRefuse) {
  Text headers;
  ExchangeReport report;
  EXPECT_FALSE(PlanExchange("http://host1?x=1", "GET", "", headers, "", {}, &report));
  EXPECT_EQ(report.cause, Cause::InvalidHost);
  headers.clear();
  EXPECT_FALSE(PlanExchange("http://h/", "PUT", "", headers, "", {}, &report));
  EXPECT_EQ(report.failure, Failure::RefusedMethod);
}

// The whole-exchange limit counts from the start, connecting included, on the exchange's clock:
// a server that trickles bytes, or never accepts, cannot hold the caller past it.
struct MaxTimeCase {
  const char* name;
  CaptureReply reply;
  std::optional<std::chrono::milliseconds> step;  // the clock's move per reading; none: real
  long maxTimeMs;
  Failure failure;
};

void PrintTo(const MaxTimeCase& c, std::ostream* os) {
  *os << c.name;
}

class WholeExchangeLimit : public ::testing::TestWithParam<MaxTimeCase> {};

TEST_P(WholeExchangeLimit, EndsTheExchangeWithTheBytesReceived) {
  const MaxTimeCase& c = GetParam();
  CaptureServer server(c.reply);
  std::chrono::steady_clock::time_point fake{};
  ExchangeOptions options;
  options.maxTimeMs = c.maxTimeMs;
  if (c.step) options.now = [&] { return fake += *c.step; };
  auto start = std::chrono::steady_clock::now();
  Outcome o = Exchange(server.base() + "/", "", "", "", options);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.report.failure, c.failure) << o.report;
  EXPECT_EQ(o.report.bytesReceived, o.reply.size());
  if (c.failure == Failure::Timeout) {
    EXPECT_EQ(o.report.cause, Cause::MaxTime);
    EXPECT_EQ(o.report.figure, c.maxTimeMs);
    EXPECT_GE(o.report.totalSeconds, c.maxTimeMs / 1000.0);
  } else {
    EXPECT_EQ(o.reply, "late");
  }
  EXPECT_LT(took, 5s);
}

// The status and header lines at once, then the body one byte every 20 ms: 4 s in all.
CaptureReply Trickle() {
  CaptureReply r = HttpReply(std::string(200, 't'));
  r.pieces.assign(201, 1);
  r.pieces[0] = r.bytes.size() - 200;
  r.pieceDelay = 20ms;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeExchangeLimit,
    ::testing::Values(
        MaxTimeCase{"TrickleEndsAtTheLimit", Trickle(), std::nullopt, 600, Failure::Timeout},
        MaxTimeCase{"RacingClockEndsALateAnswer", Late(), 100ms, 1000, Failure::Timeout},
        MaxTimeCase{"RacingClockEndsAConnectThatHangs", Backlogged(), 1s, 5000, Failure::Timeout},
        MaxTimeCase{"ZeroIsNoLimit", Late(), 100ms, 0, Failure::None}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WholeExchangeLimitTrickle, KeepsWhatArrivedBeforeTheLimit) {
  CaptureServer server(Trickle());
  ExchangeOptions options;
  options.maxTimeMs = 600;
  Outcome o = Exchange(server.base() + "/", "", "", "", options);
  EXPECT_EQ(o.report.httpStatus, 200) << o.report;
  EXPECT_GT(o.reply.size(), 0u);
  EXPECT_LT(o.reply.size(), 200u);
  EXPECT_EQ(o.reply, std::string(o.reply.size(), 't'));
}

}  // namespace
}  // namespace drelk
