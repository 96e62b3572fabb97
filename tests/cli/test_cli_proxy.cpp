// drelk-cli proxy as a process: the first stderr line names the address bound, a stdout line per
// exchange, the history rows it records, the exit statuses (0 after SIGTERM, 2 usage, 7 cannot
// listen).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace drelk::test {
namespace {

using namespace std::chrono_literals;

// drelk-cli proxy started in the background, its streams in files of `dir`, HOME there too.
class ProxyProcess {
 public:
  ProxyProcess(const std::string& dir, std::vector<std::string> args) : dir_(dir) {
    std::vector<std::string> argv = {BinDir() + "/drelk-cli", "proxy"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = {"HOME=" + dir, "XDG_DATA_HOME=" + dir + "/data",
                                     "PATH=/usr/bin:/bin"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envp) ev.push_back(e.data());
    ev.push_back(nullptr);
    if (posix_spawn(&pid_, av[0], &actions, nullptr, av.data(), ev.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProxyProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string Err() const { return ReadFileBytes(dir_ + "/err"); }
  std::string Out() const { return ReadFileBytes(dir_ + "/out"); }

  // Waits until `text` is in the stream (`err` or not), the process ended, or 10 s passed.
  bool WaitFor(const std::string& text, bool err = true) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((err ? Err() : Out()).find(text) != std::string::npos) return true;
      if (Exited()) return (err ? Err() : Out()).find(text) != std::string::npos;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The port of the first stderr line, "... listening on http://127.0.0.1:PORT (...)".
  int Port() {
    if (!WaitFor(" (")) return 0;
    const std::string line = Err().substr(0, Err().find('\n'));
    const size_t colon = line.rfind(':', line.find(" ("));
    return std::atoi(line.c_str() + colon + 1);
  }

  bool Exited() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  // Sends `signal` and waits (up to 20 s) for the exit status; -1 when it did not exit.
  int Stop(int signal = SIGTERM) {
    if (pid_ > 0) kill(pid_, signal);
    return Wait();
  }
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!Exited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return pid_ < 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = 0;
};

std::string Get(int port, const std::string& target) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: h\r\nCookie: c=secret\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return got;
}

TEST(CliProxy, NamesItsAddressPrintsALinePerExchangeRecordsThemAndStopsOnSigterm) {
  TempDir dir("drelk-cli-proxy");
  MockServer mock({"--mode", "base64"});
  ASSERT_GT(mock.port(), 0);
  ProxyProcess proxy(dir.path(), {"--listen", "127.0.0.1:0", "--upstream", mock.base()});
  const int port = proxy.Port();
  ASSERT_GT(port, 0) << proxy.Err();
  const std::string named =
      "drelk-cli proxy: listening on http://127.0.0.1:" + std::to_string(port) + " (";
  EXPECT_EQ(proxy.Err().substr(0, named.size()), named);
  // "&api=ping" in Drelk_base64, percent-encoded, in the GET form without "?".
  const std::string field = "&parameter=JmFwaT1waW5n";
  EXPECT_EQ(Get(port, "/api.php" + field).substr(0, 15), "HTTP/1.1 200 OK");
  // The mock refuses a request without a parameter; the line says so.
  EXPECT_EQ(Get(port, "/other").substr(0, 12), "HTTP/1.1 400");
  ASSERT_TRUE(proxy.WaitFor("/other", false)) << proxy.Out();
  EXPECT_EQ(proxy.Stop(SIGTERM), 0) << proxy.Err();
  const std::string out = proxy.Out();
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  const std::string first = out.substr(0, out.find('\n'));
  EXPECT_NE(first.find(" GET /api.php ping 200 "), std::string::npos) << first;
  EXPECT_NE(first.find(" auto:base64@target ok"), std::string::npos) << first;
  EXPECT_NE(out.find(" GET /other - 400 "), std::string::npos) << out;
  EXPECT_NE(out.find("fault: 请求里没有 parameter 字段"), std::string::npos) << out;

  const CliRun list = RunCli(dir.path(), {"history", "list", "--json"}, "",
                             "HOME=" + dir.path() + " XDG_DATA_HOME=" + dir.path() + "/data");
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '{'), 2) << list.out;
  EXPECT_NE(list.out.find("\"source\": \"proxy\""), std::string::npos) << list.out;
  const CliRun show = RunCli(dir.path(), {"history", "show", "1"}, "",
                             "HOME=" + dir.path() + " XDG_DATA_HOME=" + dir.path() + "/data");
  EXPECT_NE(show.out.find("header 1: Cookie:******"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("secret"), std::string::npos) << show.out;
}

TEST(CliProxy, NoRecordAndQuietKeepNothingAndPrintNothing) {
  TempDir dir("drelk-cli-proxy");
  CaptureServer upstream(HttpReply("ok"));
  ProxyProcess proxy(dir.path(), {"--listen", "127.0.0.1:0", "--upstream", upstream.base(),
                                  "--no-record", "--quiet"});
  const int port = proxy.Port();
  ASSERT_GT(port, 0) << proxy.Err();
  EXPECT_EQ(Get(port, "/x").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(proxy.Stop(SIGINT), 0) << proxy.Err();
  EXPECT_EQ(proxy.Out(), "");
  EXPECT_NE(proxy.Err().find("stopped; exchanges: 1"), std::string::npos) << proxy.Err();
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/data/drelk-tester/history.sqlite"));
}

TEST(CliProxy, AnAddressOtherThanLoopbackWarnsAtEveryStart) {
  TempDir dir("drelk-cli-proxy");
  ProxyProcess proxy(dir.path(), {"--listen", "0.0.0.0:0", "--upstream", "http://127.0.0.1:9",
                                  "--listen-any", "--no-record"});
  ASSERT_GT(proxy.Port(), 0) << proxy.Err();
  EXPECT_TRUE(proxy.WaitFor("warning: 0.0.0.0 is not a loopback address")) << proxy.Err();
  EXPECT_EQ(proxy.Stop(), 0);
}

// Refused before anything listens: 2 for usage, 7 for an address that cannot be taken.
TEST(CliProxy, RefusedStartsExitWithTheirStatus) {
  TempDir dir("drelk-cli-proxy");
  CaptureServer taken(HttpReply(""));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--listen", "nowhere"}, 2, "--listen"},
      {{"--listen", "127.0.0.1:0", "--mode", "rot13"}, 2, "--mode"},
      {{"--listen", "0.0.0.0:0", "--upstream", "http://127.0.0.1:9"}, 2, "--listen-any"},
      {{"--listen", "0.0.0.0:0", "--listen-any"}, 2, "open relay"},
      {{"--listen", "127.0.0.1:0", "--upstream", "ftp://x"}, 2, "--upstream"},
      {{"--listen", "127.0.0.1:0", "--upstream", "http://127.0.0.1:9", "--tls-cert", "/none"},
       2,
       "--tls-key"},
      {{"--listen", "127.0.0.1:0", "--upstream", "http://127.0.0.1:9", "--tls-cert", "/none",
        "--tls-key", "/none"},
       6,
       "--tls-cert /none"},
      {{"--listen", "127.0.0.1:0", "--upstream", "https://127.0.0.1:9", "--cacert", dir.path()},
       2,
       "--cacert"},
      {{"--listen", "127.0.0.1:" + std::to_string(taken.port()), "--upstream",
        "http://127.0.0.1:9"},
       7,
       "cannot listen"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"proxy", "--no-record"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const CliRun run = RunCli(dir.path(), args, "", "HOME=" + dir.path());
    EXPECT_EQ(run.status, k.status) << k.says << ": " << run.err;
    EXPECT_NE(run.err.find(k.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace drelk::test
