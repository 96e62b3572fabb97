// https through the exchange against drelk-mock serving throwaway certificates: what is trusted,
// what is refused and why, and the wire as the service saw it (the decrypted side).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>

#include "net/http_exchange.h"
#include "tests/support/mock_server.h"
#include "tests/support/tls_certs.h"

namespace drelk {

std::ostream& operator<<(std::ostream& os, const ExchangeReport& r) {
  return os << "failure " << static_cast<int>(r.failure) << ", cause " << static_cast<int>(r.cause)
            << ", HTTP " << r.httpStatus << ", curl " << r.curlCode << " \"" << r.error
            << "\", subject \"" << r.subject << "\", figure " << r.figure;
}

namespace {

using Cause = ExchangeReport::Cause;
using Failure = ExchangeReport::Failure;

constexpr const char* kList = "/drelkapitools/apilist.php";

// One set of certificates and two services for the whole program: one with a certificate the
// throwaway CA signed for "localhost", one with a self-signed certificate.
class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new test::TestCertificates;
    if (!certs_->Make()) return;
    signed_ = new test::MockServer(certs_->MockArgs());
    selfSigned_ = new test::MockServer(
        {"--tls-cert", certs_->SelfSignedCert(), "--tls-key", certs_->SelfSignedKey()});
  }
  static void TearDownTestSuite() {
    delete signed_;
    delete selfSigned_;
    delete certs_;
    signed_ = selfSigned_ = nullptr;
    certs_ = nullptr;
  }
  void SetUp() override {
    if (!certs_->Problem().empty()) GTEST_SKIP() << certs_->Problem();
    ASSERT_NE(signed_->port(), 0);
    ASSERT_TRUE(signed_->tls());
    ASSERT_NE(selfSigned_->port(), 0);
  }

  struct Outcome {
    Bytes reply;
    ExchangeReport report;
  };

  static Outcome Get(const std::string& url, const TlsOptions& tls, bool wire = false) {
    Outcome o;
    Text headers, raw;
    ExchangeOptions options;
    options.connectTimeoutMs = 5000;
    options.tls = tls;
    options.captureWire = wire;
    o.reply = HttpExchange(url, "GET", "", headers, "", raw, options, &o.report);
    return o;
  }

  static TlsOptions TrustTheCa() { return {certs_->CaFile(), false}; }
  static TlsOptions Insecure() { return {"", true}; }

  static test::TestCertificates* certs_;
  static test::MockServer* signed_;
  static test::MockServer* selfSigned_;
};

test::TestCertificates* Https::certs_ = nullptr;
test::MockServer* Https::signed_ = nullptr;
test::MockServer* Https::selfSigned_ = nullptr;

TEST_F(Https, CaFileTrustedBesidesTheSystemStore) {
  Outcome o = Get(signed_->httpsBase() + kList, TrustTheCa());
  EXPECT_TRUE(o.report.Answered()) << o.report;
  EXPECT_EQ(o.report.httpStatus, 200);
  EXPECT_FALSE(o.reply.empty());
  EXPECT_TRUE(o.report.tls);
  EXPECT_FALSE(o.report.unverified);
}

TEST_F(Https, SchemeAndHostInAnyLetterCase) {
  Outcome o = Get("HTTPS://LocalHost:" + std::to_string(signed_->port()) + kList, TrustTheCa());
  EXPECT_TRUE(o.report.Answered()) << o.report;
  EXPECT_FALSE(o.reply.empty());
}

struct RefusalCase {
  const char* name;
  bool selfSigned;  // which service
  std::string host;
  bool trustTheCa;
  Cause cause;
  long long figure;     // the verification result, for an untrusted chain
  std::string subject;  // the host, for a name that does not match
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpsRefusal : public Https, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HttpsRefusal, SaysWhyAndReturnsNothing) {
  const RefusalCase& c = GetParam();
  const test::MockServer& server = c.selfSigned ? *selfSigned_ : *signed_;
  Outcome o = Get(server.httpsBase(c.host) + kList, c.trustTheCa ? TrustTheCa() : TlsOptions{});
  EXPECT_EQ(o.reply, "");
  EXPECT_EQ(o.report.failure, Failure::Transport) << o.report;
  EXPECT_EQ(o.report.cause, c.cause) << o.report;
  EXPECT_EQ(o.report.curlCode, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(o.report.figure, c.figure);
  EXPECT_EQ(o.report.subject, c.subject);
  EXPECT_FALSE(o.report.error.empty());
  EXPECT_EQ(o.report.httpStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpsRefusal,
    ::testing::Values(
        // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: the system store lacks the test CA
        RefusalCase{"UnknownCaNotInTheSystemStore", false, "localhost", false,
                    Cause::CertificateUntrusted, 20, ""},
        // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
        RefusalCase{"SelfSignedCertificate", true, "localhost", true, Cause::CertificateUntrusted,
                    18, ""},
        RefusalCase{"CertificateForAnotherName", false, "127.0.0.1", true,
                    Cause::CertificateHostMismatch, 0, "127.0.0.1"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Https, InsecureAcceptsWhatVerificationRefusesAndSaysSo) {
  for (const std::string& url :
       {signed_->httpsBase("127.0.0.1") + kList, selfSigned_->httpsBase() + kList}) {
    Outcome o = Get(url, Insecure());
    EXPECT_TRUE(o.report.Answered()) << url << ": " << o.report;
    EXPECT_FALSE(o.reply.empty()) << url;
    EXPECT_TRUE(o.report.unverified) << url;
  }
}

// A CA file that is not a regular file is refused without opening it for good: a FIFO without a
// writer would block the open, a device would never end.
TEST_F(Https, UnusableCaFileEndsBeforeAnyConnection) {
  const std::string dir = certs_->Dir().string();
  const std::string fifo = dir + "/fifo.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  struct Row {
    std::string file;
    long long why;  // the errno value, 0 when the file was read
  };
  for (const Row& row : {Row{certs_->ServerKey(), 0}, Row{dir + "/missing.pem", ENOENT},
                         Row{dir, EISDIR}, Row{fifo, EINVAL}, Row{"/dev/zero", EINVAL}}) {
    Outcome o = Get(signed_->httpsBase() + kList, {row.file, false});
    EXPECT_EQ(o.report.failure, Failure::Transport) << row.file << ": " << o.report;
    EXPECT_EQ(o.report.cause, Cause::CaFileUnusable) << row.file << ": " << o.report;
    EXPECT_EQ(o.report.subject, row.file);
    EXPECT_EQ(o.report.figure, row.why) << row.file;
    EXPECT_EQ(o.report.connectSeconds, 0) << row.file;
  }
  std::remove(fifo.c_str());
}

// A CA file past the cap is refused by its size before a byte of it is read. The files are
// the CA certificate followed by a hole (sparse), so nothing large is ever written.
TEST_F(Https, CaFilePastTheCapIsRefusedUnreadWithItsSize) {
  const std::filesystem::path big = certs_->Dir() / "big.pem";
  const auto cap = static_cast<std::uintmax_t>(kMaxCaFileBytes);
  for (std::uintmax_t size : {cap, cap + 1, std::uintmax_t{3} << 30}) {
    std::filesystem::copy_file(certs_->CaFile(), big,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(big, size);
    Outcome o = Get(signed_->httpsBase() + kList, {big.string(), false});
    if (size == cap) {
      // Read, and then left to libcurl (which takes no CA blob that large).
      EXPECT_NE(o.report.cause, Cause::CaFileTooLarge) << o.report;
      continue;
    }
    EXPECT_EQ(o.report.failure, Failure::Transport) << size << ": " << o.report;
    EXPECT_EQ(o.report.cause, Cause::CaFileTooLarge) << size << ": " << o.report;
    EXPECT_EQ(o.report.subject, big.string());
    EXPECT_EQ(o.report.figure, static_cast<long long>(size));
    EXPECT_EQ(o.report.connectSeconds, 0) << size;
  }
  std::filesystem::remove(big);
}

TEST_F(Https, PlainHttpToATlsPortIsNoCertificateProblem) {
  Outcome o = Get("http://localhost:" + std::to_string(signed_->port()) + kList, TrustTheCa());
  EXPECT_FALSE(o.report.Answered());
  EXPECT_EQ(o.report.cause, Cause::CurlError) << o.report;
  EXPECT_FALSE(o.report.tls);
}

TEST_F(Https, WireHoldsThePlainRequestAndResponseHead) {
  Outcome o = Get(signed_->httpsBase() + kList + std::string("?x=1"), TrustTheCa(), true);
  ASSERT_TRUE(o.report.Answered()) << o.report;
  const std::string port = std::to_string(signed_->port());
  EXPECT_EQ(
      o.report.wire.sent.rfind(std::string("GET ") + kList +
                                   "?x=1 HTTP/1.1\r\nHost: localhost:" + port + "\r\nUser-Agent: ",
                               0),
      0u)
      << o.report.wire.sent;
  EXPECT_EQ(o.report.wire.sent.substr(o.report.wire.sent.size() - 4), "\r\n\r\n");
  EXPECT_EQ(o.report.wire.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << o.report.wire.received;
  EXPECT_EQ(o.report.wire.bodyBytes, o.reply.size());
}

}  // namespace
}  // namespace drelk
