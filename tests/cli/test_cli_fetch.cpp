// drelk-cli fetch run as a process against a loopback capture server: the body on stdout byte
// for byte, the report on stderr, the exit status telling an answer from a transport failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

using test::CaptureServer;
using test::CliRun;
using test::HttpReply;

class CliFetch : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  CliRun RunCli(const std::vector<std::string>& args) { return test::RunCli(dir_, args); }

  drelk::test::TempDir temp_{"drelk-cli-fetch"};
  fs::path dir_;
};

TEST_F(CliFetch, AnsweredGetWritesEveryByteAndReportsTheStatus) {
  std::string body("one\0two\r\nthree", 14);
  CaptureServer server(HttpReply(body, "404 Not Found"));
  CliRun r = RunCli({"fetch", server.base() + "/接口?名=值", "--header", "X-名: 值"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, body);
  EXPECT_NE(r.err.find("HTTP 404，14 字节"), std::string::npos) << r.err;
  std::string request = server.WaitRequest();
  // Arguments arrive as UTF-8 and go out as GBK.
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET " + Gbk("/接口?名=值") + " HTTP/1.1");
  EXPECT_NE(request.find("\r\n" + Gbk("X-名: 值") + "\r\nAccept: "), std::string::npos);
}

TEST_F(CliFetch, PostSendsTheBodyFileByteForByte) {
  std::string path = (dir_ / "fetch_body.bin").string();
  std::string body = "&parameter=" + Gbk("汉字") + std::string("\0z", 2);
  std::ofstream(path, std::ios::binary) << body;
  CaptureServer server(HttpReply("done"));
  CliRun r = RunCli({"fetch", server.base() + "/p", "--method", "POST", "--body-file", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done");
  std::string request = server.WaitRequest();
  EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
            std::string::npos)
      << request;
  EXPECT_EQ(request.substr(request.size() - body.size()), body);
}

TEST_F(CliFetch, TransportFailuresExitThreeWithTheReasonOnStderr) {
  int closedPort = test::RefusingLoopbackPort();
  CliRun refused = RunCli({"fetch", "http://127.0.0.1:" + std::to_string(closedPort) + "/"});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("连接失败"), std::string::npos) << refused.err;

  CaptureServer server(HttpReply("never"));
  CliRun method = RunCli({"fetch", server.base() + "/", "--method", "PUT"});
  EXPECT_EQ(method.status, 3);
  EXPECT_EQ(method.out, "");
  EXPECT_EQ(server.connections(), 0);

  CliRun badHost = RunCli({"fetch", "http://host1?x=1"});
  EXPECT_EQ(badHost.status, 3);
  EXPECT_NE(badHost.err.find("地址无法使用"), std::string::npos) << badHost.err;
}

// An argument holding CR LF would go out as a header line of its own (a second Host here).
TEST_F(CliFetch, HeaderWithALineBreakIsLeftOutAndSaidSo) {
  CaptureServer server(HttpReply("ok"));
  CliRun r = RunCli({"fetch", server.base() + "/", "--header", "X-A: v\r\nHost: evil.example",
                     "--header", "X-B: 2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("--header 1 left out: it holds a CR or LF"), std::string::npos) << r.err;
  const std::string request = server.WaitRequest();
  EXPECT_EQ(request.find("evil"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nX-B: 2\r\n"), std::string::npos) << request;
}

TEST_F(CliFetch, UnreadableBodyFileIsAnInputThatCannotBeRead) {
  CliRun r = RunCli(
      {"fetch", "http://127.0.0.1:1/", "--method", "POST", "--body-file", "/nonexistent/body"});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("body file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace drelk
