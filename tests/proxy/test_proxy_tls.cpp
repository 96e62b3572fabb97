// https on both sides of the proxy: a TLS listener the client trusts through its own CA file, an
// https upstream checked against --cacert or not at all with --insecure.
#include <gtest/gtest.h>

#include "net/http_exchange.h"
#include "tests/proxy/proxy_support.h"
#include "tests/support/mock_server.h"
#include "tests/support/tls_certs.h"

namespace drelk::test {
namespace {

class ProxyTls : public testing::Test {
 protected:
  void SetUp() override {
    if (!certs_.Make()) GTEST_SKIP() << certs_.Problem();
  }

  // A POST through an https proxy at `port`, the client trusting the test CA.
  Bytes PostThrough(int port, ExchangeReport& report) {
    ExchangeOptions options;
    options.tls.caFile = certs_.CaFile();
    Text headers, raw;
    return HttpExchange("https://localhost:" + std::to_string(port) + "/api.php", "POST", "",
                        headers, "&parameter=%26api%3Dping", raw, options, &report);
  }

  TestCertificates certs_;
};

TEST_F(ProxyTls, HttpsBothSidesCarryTheExchange) {
  MockServer mock({"--tls-cert", certs_.ServerCert(), "--tls-key", certs_.ServerKey()});
  ASSERT_TRUE(mock.tls());
  proxy::ProxyOptions o = Reverse(mock.httpsBase());
  o.tlsCert = certs_.ServerCert();
  o.tlsKey = certs_.ServerKey();
  o.upstreamTls.caFile = certs_.CaFile();
  RunningProxy proxy(o);
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  ExchangeReport report;
  const Bytes reply = PostThrough(proxy.port(), report);
  EXPECT_EQ(report.httpStatus, 200) << report.error;
  EXPECT_NE(reply.find("api%22%3A%22ping"), std::string::npos) << reply;
  std::optional<proxy::Capture> c = proxy.Next();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->clientTls);
  EXPECT_TRUE(c->upstreamTls);
  EXPECT_EQ(c->end, proxy::Capture::End::Complete) << c->reason;
  EXPECT_EQ(c->replyBody, reply);
}

TEST_F(ProxyTls, AnUpstreamCertificateNotTrustedIsA502UnlessInsecure) {
  MockServer mock({"--tls-cert", certs_.SelfSignedCert(), "--tls-key", certs_.SelfSignedKey()});
  ASSERT_TRUE(mock.tls());
  for (bool insecure : {false, true}) {
    proxy::ProxyOptions o = Reverse(mock.httpsBase());
    o.tlsCert = certs_.ServerCert();
    o.tlsKey = certs_.ServerKey();
    o.upstreamTls.caFile = certs_.CaFile();
    o.upstreamTls.insecure = insecure;
    RunningProxy proxy(o);
    ASSERT_TRUE(proxy.listening()) << proxy.error();
    ExchangeReport report;
    PostThrough(proxy.port(), report);
    EXPECT_EQ(report.httpStatus, insecure ? 200 : 502) << insecure;
    std::optional<proxy::Capture> c = proxy.Next();
    ASSERT_TRUE(c);
    if (!insecure) {
      EXPECT_NE(c->reason.find("not trusted"), std::string::npos) << c->reason;
    }
  }
}

TEST_F(ProxyTls, ListenerFilesThatCannotBeUsedAreRefusedBeforeListening) {
  struct Case {
    std::string cert, key;
  } cases[] = {{certs_.ServerCert(), certs_.SelfSignedKey()},
               {certs_.ServerCert(), ""},
               {"/nonexistent.pem", certs_.ServerKey()},
               {certs_.ServerKey(), certs_.ServerKey()}};
  for (const Case& k : cases) {
    proxy::ProxyOptions o = Reverse("http://127.0.0.1:9");
    o.tlsCert = k.cert;
    o.tlsKey = k.key;
    proxy::ProxyServer server(o, {});
    std::string error;
    bool usage = false;
    EXPECT_FALSE(server.Listen(error, &usage)) << k.cert << " " << k.key;
    EXPECT_TRUE(usage);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace drelk::test
