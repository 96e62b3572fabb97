// drelk-mock over https: it serves with a certificate and its key, and refuses to start with a
// pair that does not belong together or with half of one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "net/http_exchange.h"
#include "tests/support/mock_server.h"
#include "tests/support/tls_certs.h"

namespace drelk {
namespace {

class MockTls : public testing::Test {
 protected:
  void SetUp() override {
    if (!certs_.Make()) GTEST_SKIP() << certs_.Problem();
  }
  test::TestCertificates certs_;
};

TEST_F(MockTls, ServesTheTestApiOverHttps) {
  test::MockServer mock(certs_.MockArgs());
  ASSERT_NE(mock.port(), 0);
  EXPECT_TRUE(mock.tls());
  EXPECT_TRUE(mock.WaitOutput("drelk-mock listening on https://127.0.0.1:"));
  Text headers, raw;
  ExchangeOptions options;
  options.tls.caFile = certs_.CaFile();
  ExchangeReport report;
  Text reply = HttpExchangeText(mock.httpsBase() + "/api.php", "POST", "", headers,
                                "&parameter=%26a%3D1", raw, options, &report);
  EXPECT_EQ(report.httpStatus, 200);
  EXPECT_NE(reply.find("%22a%22"), std::string::npos) << reply;
  EXPECT_TRUE(mock.WaitOutput("> POST /api.php"));
}

TEST_F(MockTls, RefusesAKeyOfAnotherCertificateOrHalfAPair) {
  struct Row {
    std::vector<std::string> args;
    int status;  // 0: any failure
  };
  for (const Row& row :
       {Row{{"--tls-cert", certs_.ServerCert(), "--tls-key", certs_.SelfSignedKey()}, 2},
        Row{{"--tls-cert", certs_.ServerCert()}, 0}, Row{{"--tls-key", certs_.ServerKey()}, 0}}) {
    test::MockServer mock(row.args);
    EXPECT_EQ(mock.port(), 0);
    int wait = mock.Stop();
    ASSERT_TRUE(WIFEXITED(wait));
    if (row.status) {
      EXPECT_EQ(WEXITSTATUS(wait), row.status);
    } else {
      EXPECT_NE(WEXITSTATUS(wait), 0);
    }
  }
}

}  // namespace
}  // namespace drelk
