// Every exchange decoded both ways as the decoding tool does it, and recorded in the history with
// the panes of a send test: the four modes and auto against the real drelk-mock, a parameter that
// does not decode, the GET form without "?", the password and credentials masked.
#include <gtest/gtest.h>

#include "codec/charset.h"
#include "codec/url_codec.h"
#include "model/history.h"
#include "pipeline/cipher_mode.h"
#include "proxy/capture_entry.h"
#include "proxy/recording.h"
#include "tests/proxy/proxy_support.h"
#include "tests/support/capture_server.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk::test {
namespace {

constexpr const char* kPassword = "pw-9secret";
const Text kParameters = "&api=login&date=2026-12-31&mutualkey=k&user=" + Gbk("张三");

std::string Field(CipherMode mode, const Text& parameters = kParameters) {
  return UrlEncodeText(EncryptForSend(mode, parameters, kPassword));
}

std::string Post(const std::string& target, const std::string& body, const std::string& extra = "",
                 const std::string& host = "h") {
  return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One exchange through a reverse proxy in front of `upstream`, as it was handed on.
std::optional<proxy::Capture> Through(const std::string& upstream, const std::string& request) {
  RunningProxy proxy(Reverse(upstream));
  if (!proxy.listening()) return std::nullopt;
  RawClient client(proxy.port());
  if (!client.Send(request)) return std::nullopt;
  client.ReadResponse();
  return proxy.Next();
}

struct ModeCase {
  CipherMode mode;
  bool automatic;
};

class ProxyDecoding : public testing::TestWithParam<ModeCase> {};

TEST_P(ProxyDecoding, RequestAndReplyAreDecodedInTheirMode) {
  const ModeCase k = GetParam();
  MockServer mock({"--mode", CipherModeName(k.mode), "--password", kPassword});
  ASSERT_GT(mock.port(), 0);
  std::optional<proxy::Capture> c =
      Through(mock.base(), Post("/api.php", "&parameter=" + Field(k.mode)));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->status, 200);
  const proxy::Decoded d =
      proxy::DecodeCapture(*c, {k.automatic, k.automatic ? CipherMode::Plain : k.mode}, kPassword);
  EXPECT_TRUE(d.Ok()) << d.fault;
  EXPECT_EQ(d.place, proxy::ParameterPlace::Body);
  EXPECT_EQ(d.mode, k.mode);
  EXPECT_EQ(d.automatic, k.automatic);
  EXPECT_EQ(d.parameters, kParameters);
  EXPECT_EQ(d.api, "login");
  ASSERT_EQ(d.reply.size(), 4u);
  EXPECT_NE(d.reply[3].text.find("\"code\":0"), std::string::npos) << Utf8(d.reply[3].text);
  EXPECT_NE(d.reply[3].text.find(Gbk("张三")), std::string::npos);
  const std::string line = proxy::ExchangeLine(*c, d);
  EXPECT_NE(line.find(std::string(k.automatic ? "auto:" : "") + CipherModeName(k.mode)),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" login 200 "), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 3), " ok");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ProxyDecoding,
    testing::Values(ModeCase{CipherMode::Plain, false}, ModeCase{CipherMode::Base64, false},
                    ModeCase{CipherMode::Rc4, false}, ModeCase{CipherMode::Des, false},
                    ModeCase{CipherMode::Plain, true}, ModeCase{CipherMode::Base64, true},
                    ModeCase{CipherMode::Rc4, true}, ModeCase{CipherMode::Des, true}),
    [](const testing::TestParamInfo<ModeCase>& mode) {
      return std::string(mode.param.automatic ? "Auto" : "Given") + CipherModeName(mode.param.mode);
    });

TEST(ProxyDecodingFaults, AParameterThatFailsToDecodeIsForwardedUnchangedAndNamesItsStage) {
  CaptureServer upstream(HttpReply("x"));
  const std::string body = "&parameter=ab%ZZcd";
  std::optional<proxy::Capture> c = Through(upstream.base(), Post("/api.php", body));
  ASSERT_TRUE(c);
  EXPECT_EQ(upstream.WaitRequest(),
            Post("/api.php", body, "", "127.0.0.1:" + std::to_string(upstream.port())));
  EXPECT_EQ(c->requestBody, body);
  const proxy::Decoded d = proxy::DecodeCapture(*c, {false, CipherMode::Rc4}, kPassword);
  EXPECT_FALSE(d.Ok());
  EXPECT_NE(d.fault.find("百分号解码"), std::string::npos) << d.fault;
  EXPECT_NE(d.fault.find("第 3 字节"), std::string::npos) << d.fault;
  const std::string line = proxy::ExchangeLine(*c, d);
  EXPECT_NE(line.find("fault: "), std::string::npos) << line;
}

TEST(ProxyDecodingFaults, AutoSaysWhenNoModeGivesAParameterString) {
  CaptureServer upstream(HttpReply("x"));
  std::optional<proxy::Capture> c =
      Through(upstream.base(), Post("/api.php", "&parameter=bm90aGluZyB1c2VmdWw"));
  ASSERT_TRUE(c);
  const proxy::Decoded d = proxy::DecodeCapture(*c, {}, kPassword);
  EXPECT_TRUE(d.undetected);
  EXPECT_NE(d.fault.find("自动"), std::string::npos) << d.fault;
}

TEST(ProxyDecodingPlaces, TheParameterIsFoundInTheBodyTheQueryOrAnywhereInTheTarget) {
  struct Case {
    std::string request;
    proxy::ParameterPlace place;
  } cases[] = {
      {"GET /api.php?&parameter=" + Field(CipherMode::Rc4) + " HTTP/1.1\r\nHost: h\r\n\r\n",
       proxy::ParameterPlace::Query},
      // The send test's GET form: the address followed directly by "&parameter=".
      {"GET /api.php&parameter=" + Field(CipherMode::Rc4) + " HTTP/1.1\r\nHost: h\r\n\r\n",
       proxy::ParameterPlace::Target},
      {"GET /a&parameter=old/b.php&parameter=" + Field(CipherMode::Rc4) +
           " HTTP/1.1\r\nHost: h\r\n\r\n",
       proxy::ParameterPlace::Target},
  };
  for (const Case& k : cases) {
    CaptureServer server(HttpReply(""));
    std::optional<proxy::Capture> c = Through(server.base(), k.request);
    ASSERT_TRUE(c);
    const proxy::Decoded d = proxy::DecodeCapture(*c, {}, kPassword);
    EXPECT_EQ(d.place, k.place) << k.request;
    EXPECT_EQ(d.mode, CipherMode::Rc4) << k.request;
    EXPECT_EQ(d.parameters, kParameters) << k.request;
  }
}

// What the history keeps of a proxied exchange: the panes a send test keeps, with the password
// and the credential headers masked.
class ProxyHistory : public testing::Test {
 protected:
  TempDir dir_{"drelk-proxy-history"};
  std::string path_ = dir_.path() + "/history.sqlite";

  HistoryEntry RecordOne(const std::string& request, bool credentials) {
    MockServer mock({"--mode", "rc4", "--password", kPassword});
    EXPECT_GT(mock.port(), 0);
    proxy::RecordingOptions options;
    options.password = kPassword;
    options.historyPath = path_;
    options.entry.recordCredentials = credentials;
    proxy::CaptureRecorder recorder(options, {});
    {
      std::optional<proxy::Capture> c = Through(mock.base(), request);
      EXPECT_TRUE(c);
      if (c) recorder.Take(std::move(*c));
    }
    recorder.Flush();
    HistoryStore store(path_);
    HistoryPage page;
    EXPECT_EQ(store.List({}, page), HistoryStatus::Ok);
    HistoryEntry e;
    if (page.rows.empty()) return e;
    EXPECT_EQ(page.rows[0].source, "proxy");
    EXPECT_EQ(store.Read(page.rows[0].id, e), HistoryStatus::Ok);
    return e;
  }
};

TEST_F(ProxyHistory, AnExchangeIsRecordedWithItsRowsAndPanesPasswordAndCredentialsMasked) {
  const std::string request =
      Post("/api.php", "&parameter=" + Field(CipherMode::Rc4),
           "Authorization: Bearer tok-1\r\nCookie: sid=abc\r\nX-Client: mine\r\n");
  const HistoryEntry e = RecordOne(request, false);
  EXPECT_EQ(e.source, "proxy");
  EXPECT_EQ(e.method, "POST");
  EXPECT_EQ(e.api, "login");
  EXPECT_EQ(e.modeName, "Drelk_rc4");
  EXPECT_EQ(e.httpStatus, 200);
  ASSERT_GE(e.fixedRows.size(), 3u);
  EXPECT_EQ(e.fixedRows[0], (HistoryRow{1, "api", "login"}));
  ASSERT_EQ(e.ownRows.size(), 1u);
  EXPECT_EQ(e.ownRows[0], (HistoryRow{1, "user", Gbk("张三")}));
  ASSERT_EQ(e.headerRows.size(), 3u);
  EXPECT_EQ(e.headerRows[0], (HistoryRow{1, "Authorization", "******"}));
  EXPECT_EQ(e.headerRows[1], (HistoryRow{2, "Cookie", "******"}));
  EXPECT_EQ(e.headerRows[2], (HistoryRow{3, "X-Client", "mine"}));
  for (const HistoryPaneBytes& pane : e.panes) {
    EXPECT_EQ(pane.bytes.find(kPassword), std::string::npos);
    EXPECT_EQ(pane.bytes.find("tok-1"), std::string::npos);
    EXPECT_EQ(pane.bytes.find("sid=abc"), std::string::npos);
  }
  const Bytes& send = e.Pane(HistoryPane::Send).bytes;
  EXPECT_NE(send.find(Gbk("2.参数包加密:Drelk_rc4方式加密-密码:******")), std::string::npos);
  EXPECT_NE(send.find(kParameters), std::string::npos);
  EXPECT_NE(e.Pane(HistoryPane::Decrypted).bytes.find("\"code\":0"), std::string::npos);
  const Bytes& wire = e.Pane(HistoryPane::Wire).bytes;
  EXPECT_NE(wire.find("Authorization: ******\r\nCookie: ******\r\nX-Client: mine\r\n"),
            std::string::npos);
  EXPECT_NE(wire.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
}

TEST_F(ProxyHistory, CredentialsAreKeptWhenAskedFor) {
  const std::string request = Post("/api.php", "&parameter=" + Field(CipherMode::Rc4),
                                   "Authorization: Bearer tok-1\r\nCookie: sid=abc\r\n");
  const HistoryEntry e = RecordOne(request, true);
  ASSERT_EQ(e.headerRows.size(), 2u);
  EXPECT_EQ(e.headerRows[0].value, "Bearer tok-1");
  EXPECT_EQ(e.headerRows[1].value, "sid=abc");
  EXPECT_NE(e.Pane(HistoryPane::Wire).bytes.find("Authorization: Bearer tok-1"), std::string::npos);
  // The password stays masked all the same.
  for (const HistoryPaneBytes& pane : e.panes)
    EXPECT_EQ(pane.bytes.find(kPassword), std::string::npos);
}

TEST_F(ProxyHistory, AGetIsRecordedWithTheAddressASendTestWouldBeGiven) {
  const HistoryEntry e = RecordOne(
      "GET /api.php&parameter=" + Field(CipherMode::Rc4) + " HTTP/1.1\r\nHost: h\r\n\r\n", false);
  EXPECT_EQ(e.method, "GET");
  EXPECT_EQ(e.address.substr(0, 7), "http://");
  EXPECT_EQ(e.address.substr(e.address.size() - 8), "/api.php");
  const Bytes& send = e.Pane(HistoryPane::Send).bytes;
  EXPECT_NE(send.find(Gbk("5.Send发包：\r\n") + e.address + "&parameter="), std::string::npos);
}

}  // namespace
}  // namespace drelk::test
