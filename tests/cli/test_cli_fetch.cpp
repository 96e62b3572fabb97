// drelk-cli fetch run as a process against a loopback capture server: the body on stdout byte
// for byte, the report on stderr, the exit status telling an answer from a transport failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "tests/support/capture_server.h"

extern char** environ;

namespace drelk {
namespace {

using test::CaptureServer;
using test::HttpReply;

struct ProcessResult {
  int status = -1;
  std::string out, err;
};

ProcessResult RunCli(std::vector<std::string> args) {
  ProcessResult r;
  args.insert(args.begin(), DRELK_BIN_DIR "/drelk-cli");
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc == 0) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0 && poll(fds, 2, 30000) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return r;
}

TEST(CliFetch, AnsweredGetWritesEveryByteAndReportsTheStatus) {
  std::string body("one\0two\r\nthree", 14);
  CaptureServer server(HttpReply(body, "404 Not Found"));
  ProcessResult r = RunCli({"fetch", server.base() + "/接口?名=值", "--header", "X-名: 值"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, body);
  EXPECT_NE(r.err.find("HTTP 404，14 字节"), std::string::npos) << r.err;
  std::string request = server.WaitRequest();
  // Arguments arrive as UTF-8 and go out as GBK.
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET " + Gbk("/接口?名=值") + " HTTP/1.1");
  EXPECT_NE(request.find("\r\n" + Gbk("X-名: 值") + "\r\nAccept: "), std::string::npos);
}

TEST(CliFetch, PostSendsTheBodyFileByteForByte) {
  std::string path = testing::TempDir() + "/fetch_body.bin";
  std::string body = "&parameter=" + Gbk("汉字") + std::string("\0z", 2);
  std::ofstream(path, std::ios::binary) << body;
  CaptureServer server(HttpReply("done"));
  ProcessResult r =
      RunCli({"fetch", server.base() + "/p", "--method", "POST", "--body-file", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done");
  std::string request = server.WaitRequest();
  EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
            std::string::npos)
      << request;
  EXPECT_EQ(request.substr(request.size() - body.size()), body);
  std::remove(path.c_str());
}

TEST(CliFetch, TransportFailuresExitThreeWithTheReasonOnStderr) {
  int closedPort = CaptureServer().port();  // released again: nothing listens there now
  ProcessResult refused = RunCli({"fetch", "http://127.0.0.1:" + std::to_string(closedPort) + "/"});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("连接失败"), std::string::npos) << refused.err;

  CaptureServer server(HttpReply("never"));
  ProcessResult method = RunCli({"fetch", server.base() + "/", "--method", "PUT"});
  EXPECT_EQ(method.status, 3);
  EXPECT_EQ(method.out, "");
  EXPECT_EQ(server.connections(), 0);

  ProcessResult badHost = RunCli({"fetch", "http://host1?x=1"});
  EXPECT_EQ(badHost.status, 3);
  EXPECT_NE(badHost.err.find("地址无法使用"), std::string::npos) << badHost.err;
}

TEST(CliFetch, UnreadableBodyFileIsAUsageError) {
  ProcessResult r = RunCli(
      {"fetch", "http://127.0.0.1:1/", "--method", "POST", "--body-file", "/nonexistent/body"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("body file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace drelk
