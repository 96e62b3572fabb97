// The proxy's forwarding, byte for byte against a capture server: what the upstream received and
// what the client received, header order and letter case; framing refusals, limits, failures.
#include <gtest/gtest.h>

#include "tests/proxy/proxy_support.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"

namespace drelk::test {
namespace {

std::string Port(int port) {
  return std::to_string(port);
}

TEST(ProxyRelay, ReverseModeKeepsFieldsInOrderAndCaseAndDropsHopByHopOnes) {
  CaptureReply reply;
  reply.bytes =
      "HTTP/1.1 201 Created\r\nx-lower: a\r\nContent-Type: text/plain\r\nKeep-Alive: timeout=5\r\n"
      "Connection: close\r\nSet-Cookie: s=1\r\nContent-Length: 5\r\n\r\nhello";
  CaptureServer upstream(reply);
  RunningProxy proxy(Reverse(upstream.base()));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  const std::string body = "&parameter=abc";
  ASSERT_TRUE(client.Send(
      "POST /api.php?x=1 HTTP/1.1\r\nHost: client.example\r\nuser-agent: mine/1.0\r\n"
      "X-Hop: secret\r\nConnection: keep-alive, X-Hop\r\nKeep-Alive: 300\r\nTE: trailers\r\n"
      "Proxy-Connection: keep-alive\r\nUpgrade: h2c\r\nContent-type: "
      "application/x-www-form-urlencoded\r\n"
      "X-Weird-CASE:v  \r\nContent-Length: 14\r\n\r\n" +
      body));
  EXPECT_EQ(upstream.WaitRequest(),
            "POST /api.php?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + Port(upstream.port()) +
                "\r\nuser-agent: mine/1.0\r\nContent-type: application/x-www-form-urlencoded\r\n"
                "X-Weird-CASE:v  \r\nContent-Length: 14\r\n\r\n" +
                body);
  EXPECT_EQ(client.ReadResponse(),
            "HTTP/1.1 201 Created\r\nx-lower: a\r\nContent-Type: text/plain\r\nSet-Cookie: s=1\r\n"
            "Content-Length: 5\r\n\r\nhello");
  std::optional<proxy::Capture> c = proxy.Next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->end, proxy::Capture::End::Complete) << c->reason;
  EXPECT_EQ(c->status, 201);
  EXPECT_EQ(c->requestBody, body);
  EXPECT_EQ(c->replyBody, "hello");

  // The client's connection stays open for its next request, over a new upstream connection.
  client.Forget();
  ASSERT_TRUE(client.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(upstream.WaitRequest(),
            "GET /again HTTP/1.1\r\nHost: 127.0.0.1:" + Port(upstream.port()) + "\r\n\r\n");
  EXPECT_TRUE(RawClient::WholeResponse(client.ReadResponse()));
}

// The upstream here is a second proxy, which counts the connections it is given: the first
// proxy keeps its upstream connection alive and gives it to the next client's request.
TEST(ProxyRelay, UpstreamConnectionsAreKeptAliveAndReused) {
  CaptureServer origin(HttpReply("ok"));
  RunningProxy inner(Reverse(origin.base()));
  ASSERT_TRUE(inner.listening()) << inner.error();
  RunningProxy outer(Reverse("http://127.0.0.1:" + Port(inner.port())));
  ASSERT_TRUE(outer.listening()) << outer.error();
  for (int i = 0; i < 3; ++i) {
    RawClient client(outer.port());
    ASSERT_TRUE(client.Send("GET /n" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(inner.Next());
  }
  EXPECT_EQ(inner.server().Open(), 1);
  EXPECT_EQ(origin.connections(), 3);
}

TEST(ProxyRelay, ChunkedBodiesGoOnChunkedAsTheyCame) {
  const std::string chunkedReply = "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n";
  CaptureReply reply;
  reply.bytes =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunkedReply;
  CaptureServer upstream(reply);
  RunningProxy proxy(Reverse(upstream.base()));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  const std::string chunkedRequest = "4;ext=1\r\n&par\r\nA\r\nameter=abc\r\n0\r\n\r\n";
  ASSERT_TRUE(client.Send("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          chunkedRequest));
  EXPECT_EQ(upstream.WaitRequest(), "POST /c HTTP/1.1\r\nHost: 127.0.0.1:" + Port(upstream.port()) +
                                        "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedRequest);
  EXPECT_EQ(client.ReadResponse(),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedReply);
  std::optional<proxy::Capture> c = proxy.Next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->requestBody, "&parameter=abc");
  EXPECT_EQ(c->replyBody, "hello world");
}

TEST(ProxyRelay, ForwardModeSendsTheOriginFormAndDropsProxyCredentials) {
  CaptureServer upstream(HttpReply("ok"));
  proxy::ProxyOptions o;
  RunningProxy proxy(o);
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  ASSERT_TRUE(client.Send("GET http://127.0.0.1:" + Port(upstream.port()) +
                          "/a/b?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + Port(upstream.port()) +
                          "\r\nProxy-Authorization: Basic eDp5\r\nProxy-Connection: keep-alive\r\n"
                          "Authorization: Bearer t\r\n\r\n"));
  EXPECT_EQ(upstream.WaitRequest(),
            "GET /a/b?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + Port(upstream.port()) +
                "\r\nAuthorization: Bearer t\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");

  // A request in origin form has nowhere to go.
  RawClient other(proxy.port());
  ASSERT_TRUE(other.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(other.ReadToEnd().substr(0, 24), "HTTP/1.1 400 Bad Request");
}

TEST(ProxyRelay, ConnectIsTunnelledUntouchedAndListed) {
  CaptureServer upstream(HttpReply("tunnelled"));
  RunningProxy proxy(proxy::ProxyOptions{});
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  const std::string target = "127.0.0.1:" + Port(upstream.port());
  ASSERT_TRUE(client.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
  const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";
  EXPECT_EQ(client.ReadUntil([&](const std::string& s) { return s.size() >= established.size(); }),
            established);
  client.Forget();
  // Whatever goes through is not looked at: not even the proxy's own hop-by-hop rules apply.
  const std::string inside = "GET /in HTTP/1.1\r\nHost: a\r\nConnection: X\r\nX: 1\r\n\r\n";
  ASSERT_TRUE(client.Send(inside));
  EXPECT_EQ(upstream.WaitRequest(), inside);
  const std::string answer = client.ReadToEnd();
  EXPECT_EQ(answer, HttpReply("tunnelled").bytes);
  client.Close();
  std::optional<proxy::Capture> c = proxy.Next();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->tunnel);
  EXPECT_EQ(c->origin, target);
  EXPECT_EQ(c->bytesUp, inside.size());
  EXPECT_EQ(c->bytesDown, answer.size());
}

// Requests whose framing two servers could read two ways: answered 400, never forwarded.
struct Smuggling {
  const char* name;
  const char* head;
};

class ProxySmuggling : public testing::TestWithParam<Smuggling> {};

TEST_P(ProxySmuggling, IsRefusedAndNotForwarded) {
  CaptureServer upstream(HttpReply("never"));
  RunningProxy proxy(Reverse(upstream.base()));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  ASSERT_TRUE(client.Send(GetParam().head));
  EXPECT_EQ(client.ReadToEnd().substr(0, 24), "HTTP/1.1 400 Bad Request");
  std::optional<proxy::Capture> c = proxy.Next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->end, proxy::Capture::End::Refused);
  EXPECT_EQ(c->status, 400);
  EXPECT_EQ(upstream.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ProxySmuggling,
    testing::Values(
        Smuggling{"LengthAndChunked",
                  "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nTransfer-Encoding: "
                  "chunked\r\n\r\n0\r\n\r\n"},
        Smuggling{"TwoDifferentLengths",
                  "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n"
                  "abcde"},
        Smuggling{"ListOfDifferentLengths",
                  "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4, 5\r\n\r\nabcde"},
        Smuggling{"ObsoleteLineFolding",
                  "POST / HTTP/1.1\r\nHost: h\r\nX-A: one\r\n two\r\nContent-Length: 0\r\n\r\n"},
        Smuggling{"BlankBeforeColon",
                  "POST / HTTP/1.1\r\nHost: h\r\nContent-Length : 4\r\n\r\nabcd"},
        Smuggling{"CodingOtherThanChunked",
                  "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nabcd"},
        Smuggling{"TwoHosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
        // Not smuggling, but never passed on either: a reverse proxy opens no tunnels.
        Smuggling{"ConnectInReverseMode", "CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: x\r\n\r\n"}),
    [](const testing::TestParamInfo<Smuggling>& shape) { return shape.param.name; });

TEST(ProxyRelay, ExpectContinueIsPassedOnAndItsAnswerRelayed) {
  MockServer mock({"--mode", "plain"});
  ASSERT_GT(mock.port(), 0);
  RunningProxy proxy(Reverse(mock.base()));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  const std::string body = "&parameter=%26api%3Dping";
  ASSERT_TRUE(
      client.Send("POST /api HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n"));
  // The body is held back until the upstream's 100 has come through.
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(client.ReadUntil([&](const std::string& s) { return s.size() >= interim.size(); }),
            interim);
  ASSERT_TRUE(client.Send(body));
  const std::string all = client.ReadResponse();
  EXPECT_EQ(all.substr(interim.size(), 15), "HTTP/1.1 200 OK");
  std::optional<proxy::Capture> c = proxy.Next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->replyHeads.substr(0, interim.size()), interim);
  EXPECT_EQ(c->requestBody, body);
}

TEST(ProxyLimits, HeadPastTheLimitIsRefusedWith431) {
  CaptureServer upstream(HttpReply("never"));
  proxy::ProxyOptions o = Reverse(upstream.base());
  o.maxHeaderBytes = 2048;
  RunningProxy proxy(o);
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  ASSERT_TRUE(
      client.Send("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(4096, 'a') + "\r\n\r\n"));
  EXPECT_EQ(client.ReadToEnd().substr(0, 12), "HTTP/1.1 431");
  EXPECT_EQ(upstream.connections(), 0);
}

TEST(ProxyLimits, ConnectionsPastTheLimitAreToldBusyAndTheOthersKeepWorking) {
  CaptureServer upstream(HttpReply("ok"));
  proxy::ProxyOptions o = Reverse(upstream.base());
  o.maxConnections = 1;
  RunningProxy proxy(o);
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient first(proxy.port());
  ASSERT_TRUE(first.connected());
  // The first is being served (its thread counted) before the second comes.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (proxy.server().Open() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(proxy.server().Open(), 1);
  RawClient second(proxy.port());
  EXPECT_EQ(second.ReadToEnd().substr(0, 12), "HTTP/1.1 503");
  ASSERT_TRUE(first.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(first.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST(ProxyLimits, AnIdleConnectionIsClosed) {
  CaptureServer upstream(HttpReply("ok"));
  proxy::ProxyOptions o = Reverse(upstream.base());
  o.idleTimeoutMs = 400;
  RunningProxy proxy(o);
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  client.ReadResponse();
  client.ReadToEnd(20s);
  EXPECT_TRUE(client.closed());
}

// Listening anywhere but loopback takes --listen-any, and never in forward mode.
TEST(ProxyListen, NonLoopbackAddressesAreRefusedUnlessAllowedAndNeverInForwardMode) {
  struct Case {
    const char* upstream;
    bool listenAny;
    bool listens;
  } cases[] = {{"http://127.0.0.1:9", false, false},
               {"http://127.0.0.1:9", true, true},
               {"", true, false},
               {"", false, false}};
  for (const Case& k : cases) {
    proxy::ProxyOptions o;
    o.listenHost = "0.0.0.0";
    o.upstream = k.upstream;
    o.listenAny = k.listenAny;
    proxy::ProxyServer server(o, {});
    std::string error;
    bool usage = false;
    EXPECT_EQ(server.Listen(error, &usage), k.listens)
        << k.upstream << " listen-any " << k.listenAny << ": " << error;
    EXPECT_EQ(usage, !k.listens);
  }
}

TEST(ProxyFailures, UpstreamResetMidReplyEndsThatExchangeOnly) {
  CaptureReply reply = HttpReply(std::string(100000, 'r'));
  reply.resetAfterBytes = 30000;
  CaptureServer broken(reply);
  RunningProxy proxy(Reverse(broken.base()));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  {
    RawClient client(proxy.port());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    const std::string got = client.ReadToEnd();
    EXPECT_LT(got.size(), 100000u);
    EXPECT_TRUE(client.closed());
  }
  std::optional<proxy::Capture> c = proxy.Next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->end, proxy::Capture::End::UpstreamFailed);
  EXPECT_EQ(c->status, 200);
  EXPECT_FALSE(c->reason.empty());
  // The proxy keeps serving.
  RawClient next(proxy.port());
  ASSERT_TRUE(next.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(next.ReadToEnd().substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(ProxyFailures, UnreachableUpstreamIsA502) {
  const int port = RefusingLoopbackPort();
  RunningProxy proxy(Reverse("http://127.0.0.1:" + Port(port)));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadToEnd().substr(0, 12), "HTTP/1.1 502");
  std::optional<proxy::Capture> c = proxy.Next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->end, proxy::Capture::End::UpstreamFailed);
}

TEST(ProxyFailures, ClientHangingUpMidReplyEndsThatExchangeOnly) {
  CaptureReply reply = HttpReply(std::string(4 << 20, 'r'));
  reply.pieces = {1000, 1000};
  reply.pieceDelay = 200ms;
  CaptureServer upstream(reply);
  RunningProxy proxy(Reverse(upstream.base()));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  {
    RawClient client(proxy.port());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    client.ReadUntil([](const std::string& s) { return s.size() > 500; });
    linger hard{1, 0};
    ASSERT_EQ(setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  }
  std::optional<proxy::Capture> c = proxy.Next(30s);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->end, proxy::Capture::End::ClientGone) << c->reason;
  EXPECT_LT(c->replyBytes, uint64_t{4} << 20);
}

TEST(ProxyFailures, AClientThatReadsNothingEndsItsExchangeAfterTheIdleTime) {
  CaptureServer upstream(HttpReply(std::string(32 << 20, 's')));
  proxy::ProxyOptions o = Reverse(upstream.base());
  o.idleTimeoutMs = 500;
  RunningProxy proxy(o);
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  const int small = 4096;
  ASSERT_EQ(setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::optional<proxy::Capture> c = proxy.Next(60s);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->end, proxy::Capture::End::ClientTooSlow) << c->reason;
  // Another client is served meanwhile and after.
  RawClient other(proxy.port());
  ASSERT_TRUE(other.Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(other.ReadUntil([](const std::string& s) { return s.size() > 20; }).substr(0, 15),
            "HTTP/1.1 200 OK");
}

TEST(ProxyFailures, AClientGoneDuringItsBodyIsRecordedAsSuch) {
  CaptureServer upstream(HttpReply("ok"));
  RunningProxy proxy(Reverse(upstream.base()));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  {
    RawClient client(proxy.port());
    ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nonly-part"));
  }
  std::optional<proxy::Capture> c = proxy.Next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->end, proxy::Capture::End::ClientGone);
  EXPECT_EQ(c->requestBody, "only-part");
}

TEST(ProxyStop, AnExchangeInFlightFinishesBeforeTheStopReturns) {
  CaptureReply reply = HttpReply("late");
  reply.holdIf = [](const std::string&) { return true; };
  CaptureServer upstream(reply);
  RunningProxy proxy(Reverse(upstream.base()));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  RawClient client(proxy.port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(upstream.WaitHeld());
  std::thread stopper([&] { proxy.Stop(); });
  upstream.Release();
  stopper.join();
  const std::string got = client.ReadToEnd();
  EXPECT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(got.find("late"), std::string::npos);
}

}  // namespace
}  // namespace drelk::test
