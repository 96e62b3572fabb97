// Throwaway certificates for https tests, made with the openssl command at test time: a CA, a
// server certificate it signs for the host name "localhost" only, and a self-signed one. Nothing
// secret lives in the repository; the folder is removed when the object goes.
//
//   TestCertificates certs;
//   if (!certs.Make()) GTEST_SKIP() << certs.Problem();
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace drelk::test {

class TestCertificates {
 public:
  TestCertificates() = default;
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;
  ~TestCertificates() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // True when every file was made.
  bool Make() {
    char tmpl[] = "/tmp/drelk-certs-XXXXXX";
    if (!mkdtemp(tmpl)) return Fail("no temporary folder");
    dir_ = tmpl;
    std::ofstream(dir_ / "server.ext") << "basicConstraints=critical,CA:FALSE\n"
                                          "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                          "extendedKeyUsage=serverAuth\n"
                                          "subjectAltName=DNS:localhost\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string steps[] = {
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2" +
            " -subj '/CN=Drelk throwaway test CA'" + " -addext basicConstraints=critical,CA:TRUE" +
            " -addext keyUsage=critical,keyCertSign,cRLSign",
        "openssl req -new" + ec + " -keyout server.key -out server.csr -subj /CN=localhost",
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial" +
            std::string(" -out server.pem -days 2 -extfile server.ext"),
        "openssl req -x509" + ec + " -keyout self.key -out self.pem -days 2 -subj /CN=localhost" +
            " -addext subjectAltName=DNS:localhost",
    };
    for (const std::string& step : steps) {
      std::string cmd = "cd '" + dir_.string() + "' && " + step + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) return Fail("openssl failed: " + step);
    }
    return true;
  }

  std::string CaFile() const { return (dir_ / "ca.pem").string(); }
  std::string ServerCert() const { return (dir_ / "server.pem").string(); }
  std::string ServerKey() const { return (dir_ / "server.key").string(); }
  std::string SelfSignedCert() const { return (dir_ / "self.pem").string(); }
  std::string SelfSignedKey() const { return (dir_ / "self.key").string(); }
  const std::filesystem::path& Dir() const { return dir_; }
  const std::string& Problem() const { return problem_; }

  // drelk-mock's arguments for serving https with the CA-signed certificate.
  std::vector<std::string> MockArgs() const {
    return {"--tls-cert", ServerCert(), "--tls-key", ServerKey()};
  }

 private:
  bool Fail(const std::string& why) {
    problem_ = why;
    return false;
  }

  std::filesystem::path dir_;
  std::string problem_;
};

}  // namespace drelk::test
