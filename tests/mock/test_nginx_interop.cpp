// Interop with a server no one here wrote: Debian's nginx on a loopback port serves a static file
// and proxies to drelk-mock, so send-style exchanges pass through a real server's framing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "codec/charset.h"
#include "net/http_exchange.h"
#include "pipeline/report.h"
#include "tests/mock/client_steps.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk::test {
namespace {

namespace fs = std::filesystem;
constexpr const char* kNginx = "/usr/sbin/nginx";

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// nginx in the foreground with its own prefix directory: config, pid, logs and temp files all
// inside it.
class Nginx {
 public:
  Nginx(const fs::path& prefix, int upstreamPort) : prefix_(prefix) {
    fs::create_directories(prefix / "www/static");
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      int port = FreeLoopbackPort();
      WriteConfig(port, upstreamPort);
      if (Start() && WaitReady(port)) {
        port_ = port;
      } else {
        Stop();
      }
    }
  }
  ~Nginx() { Stop(); }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string ErrorLog() const {
    std::ifstream in(prefix_ / "error.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void WriteConfig(int port, int upstreamPort) {
    std::string p = prefix_.string();
    std::ofstream conf(prefix_ / "nginx.conf");
    if (geteuid() == 0) conf << "user root;\n";
    conf << "worker_processes 1;\n"
         << "pid " << p << "/nginx.pid;\n"
         << "error_log " << p << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  access_log " << p << "/access.log;\n"
         << "  client_body_temp_path " << p << "/body;\n"
         << "  proxy_temp_path " << p << "/proxy;\n"
         << "  fastcgi_temp_path " << p << "/fastcgi;\n"
         << "  uwsgi_temp_path " << p << "/uwsgi;\n"
         << "  scgi_temp_path " << p << "/scgi;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << ";\n"
         << "    location /static/ { root " << p << "/www; }\n"
         << "    location / { proxy_pass http://127.0.0.1:" << upstreamPort << "; }\n"
         << "  }\n"
         << "}\n";
  }

  bool Start() {
    std::string p = prefix_.string();
    std::string conf = p + "/nginx.conf", err = p + "/error.log";
    std::vector<std::string> args = {kNginx, "-p", p, "-c", conf, "-e", err, "-g", "daemon off;"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return posix_spawn(&pid_, kNginx, nullptr, nullptr, argv.data(), environ) == 0;
  }

  bool WaitReady(int port) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (Accepts(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  fs::path prefix_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class NginxInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kNginx, X_OK) != 0)
      GTEST_SKIP() << kNginx << " is not installed (package nginx-light)";
    dir_.emplace("drelk-nginx");
    ASSERT_FALSE(dir_->path().empty());
    prefix_ = dir_->path();
  }
  std::optional<test::TempDir> dir_;
  fs::path prefix_;
};

TEST_F(NginxInterop, SendStyleExchangesThroughTheProxyDecodeInBothCipherModes) {
  for (const char* mode : {"rc4", "des"}) {
    SCOPED_TRACE(mode);
    MockServer mock({"--mode", mode, "--password", "接口密码"});
    ASSERT_GT(mock.port(), 0);
    Nginx nginx(prefix_ / mode, mock.port());
    ASSERT_GT(nginx.port(), 0) << "nginx did not start:\n" << nginx.ErrorLog();

    Text password = Gbk("接口密码");
    Text parameters = Gbk("&api=用户登录&user=张三&memo=a b+c");
    Text expected = Gbk(
        R"({"code":0,"msg":"成功","received":{"api":"用户登录","user":"张三","memo":"a b+c"}})");
    std::string envelope = Envelope(mode, parameters, password);

    Text headers, raw;
    ExchangeReport post;
    Text reply =
        HttpExchangeText(nginx.base() + "/api/test", "POST", "", headers, envelope, raw, {}, &post);
    ASSERT_EQ(post.httpStatus, 200) << ExchangeSummary(post) << "\n" << nginx.ErrorLog();
    EXPECT_EQ(DecodeReply(mode, reply, password), expected);

    Text getHeaders, getRaw;
    ExchangeReport get;
    reply = HttpExchangeText(nginx.base() + "/api/test" + envelope, "GET", "", getHeaders, "",
                             getRaw, {}, &get);
    ASSERT_EQ(get.httpStatus, 200) << ExchangeSummary(get) << "\n" << nginx.ErrorLog();
    EXPECT_EQ(DecodeReply(mode, reply, password), expected);

    // nginx passed the request target on unchanged.
    EXPECT_TRUE(mock.WaitOutput("> GET /api/test" + envelope + "\n")) << mock.Output();
    EXPECT_TRUE(mock.WaitOutput("  user=张三\n")) << mock.Output();
  }
}

TEST_F(NginxInterop, StaticFileComesBackWhole) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  // Every byte value, zeros included, and more than fits in a few socket reads.
  std::string blob;
  for (size_t i = 0; i < 300000; ++i) blob += static_cast<char>((i * 131 + i / 256) & 0xFF);
  Nginx nginx(prefix_ / "static", mock.port());
  ASSERT_GT(nginx.port(), 0) << "nginx did not start:\n" << nginx.ErrorLog();
  std::ofstream(prefix_ / "static/www/static/blob.bin", std::ios::binary) << blob;

  Text headers, raw;
  ExchangeReport report;
  Bytes body =
      HttpExchange(nginx.base() + "/static/blob.bin", "GET", "", headers, "", raw, {}, &report);
  ASSERT_EQ(report.httpStatus, 200) << ExchangeSummary(report) << "\n" << nginx.ErrorLog();
  EXPECT_EQ(body.size(), blob.size());
  EXPECT_TRUE(body == blob);
}

}  // namespace
}  // namespace drelk::test
