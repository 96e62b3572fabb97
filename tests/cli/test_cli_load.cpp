// drelk-cli load against drelk-mock and small servers of the test: the run's requests, checks,
// captures and CSV rows; errors, thresholds and exit statuses; Ctrl+C; the reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using drelk::test::CliRun;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// How many of the mock's log lines are `line` (it logs each parameter on a line of its own).
size_t Lines(const std::string& log, const std::string& line) {
  return Count(log, "\n  " + line + "\n");
}

// A collection with a default environment (password from a file, mutualkey from a variable)
// and a test of the mock's echo API at `url`.
class CliLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    fs::create_directories(dir_ / "coll" / "environments");
    Write("coll/environments/default.toml",
          "password = \"file:pw.txt\"\nmutualkey = \"env:DRELK_LOAD_MK\"\n[vars]\nwho = \"ann\"\n");
    Write("coll/pw.txt", "pw");
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // A test of `url` in rc4 with the own rows `params` (TOML [[param]] blocks) and `expect`.
  std::string Test(const std::string& name, const std::string& url, const std::string& params,
                   const std::string& expect = "") {
    Write("coll/" + name, "url = \"" + url + "\"\nmode = \"rc4\"\napi = \"load.test\"\n" + params +
                              (expect.empty() ? "" : "[expect]\n" + expect));
    return (dir_ / "coll" / name).string();
  }

  CliRun Load(std::vector<std::string> args) {
    args.insert(args.begin(), "load");
    return drelk::test::RunCli(dir_, args, "", "DRELK_LOAD_MK=k");
  }

  drelk::test::TempDir tmp_;
  fs::path dir_;
};

TEST_F(CliLoad, EveryRequestCarriesItsRowTheSetupCaptureAndIsChecked) {
  drelk::test::MockServer mock({"--mode", "rc4", "--password", "pw"});
  ASSERT_NE(mock.port(), 0);
  const std::string url = mock.base() + "/api.php";
  const std::string login =
      Test("login.drelk.toml", url, "[[param]]\nname = \"token\"\nvalue = \"S3SS10N\"\n",
           "contains = \"S3SS10N\"\n[capture]\ntoken = \"/received/token\"\n");
  Write("rows.csv", "user,note\r\nbob,1\r\n\"o,k\",\"say \"\"hi\"\"\"\r\ncy,3\r\n");
  const std::string test = Test("order.drelk.toml", url,
                                "[[param]]\nname = \"t\"\nvalue = \"{{token}}\"\n"
                                "[[param]]\nname = \"user\"\nvalue = \"{{user}}\"\n"
                                "[[param]]\nname = \"note\"\nvalue = \"{{note}}\"\n"
                                "[[param]]\nname = \"n\"\nvalue = \"{{seq}}\"\n",
                                "status = 200\ncontains = \"\\\"code\\\":0\"\n");
  CliRun r = Load({test, "--requests", "9", "--concurrency", "3", "--setup", login, "--data",
                   (dir_ / "rows.csv").string(), "--json", (dir_ / "r.json").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("requests     9 in"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("every reply decoded and checked"), std::string::npos) << r.out;
  const std::string log = mock.Output();
  // The setup ran once; its capture went out with each of the 9.
  EXPECT_EQ(Lines(log, "token=S3SS10N"), 1u);
  EXPECT_EQ(Lines(log, "t=S3SS10N"), 9u);
  // Three rows, in turn, wrapping around.
  EXPECT_EQ(Lines(log, "user=bob"), 3u);
  EXPECT_EQ(Lines(log, "user=o,k"), 3u);
  EXPECT_EQ(Lines(log, "note=say \"hi\""), 3u);
  EXPECT_EQ(Lines(log, "user=cy"), 3u);
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(Lines(log, "n=" + std::to_string(n)), 1u) << n;

  const auto doc = nlohmann::json::parse(drelk::test::ReadFileBytes(dir_ / "r.json"));
  EXPECT_EQ(doc["format"], "drelk-load");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["requests"], 9);
  EXPECT_EQ(doc["verified"], 9);
  EXPECT_EQ(doc["errors"]["check"], 0);
  uint64_t counted = 0;
  for (const auto& b : doc["histogram"]["buckets"]) counted += b[2].get<uint64_t>();
  EXPECT_EQ(counted, 9u);
}

TEST_F(CliLoad, FailedChecksAndErrorsGiveOneUnlessAllowed) {
  drelk::test::MockServer mock({"--mode", "rc4", "--password", "pw"});
  ASSERT_NE(mock.port(), 0);
  const std::string url = mock.base() + "/api.php";
  const std::string failing = Test("fail.drelk.toml", url, "", "contains = \"never there\"\n");
  CliRun r = Load({failing, "--requests", "5", "--concurrency", "2", "--verify-every", "2"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("failed check 3"), std::string::npos) << r.out;  // requests 1, 3, 5
  EXPECT_NE(r.out.find("one reply in 2 decoded and checked (--verify-every)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("errors 3 > --max-errors 0"), std::string::npos) << r.out;
  EXPECT_EQ(Load({failing, "--requests", "5", "--verify-every", "2", "--max-errors", "3"}).status,
            0);

  // A wrong password: the replies do not decrypt.
  Write("coll/pw.txt", "not-pw");
  const std::string plain = Test("plain.drelk.toml", url, "");
  r = Load({plain, "--requests", "4", "--concurrency", "2"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("decoding fault 4"), std::string::npos) << r.out;
}

TEST_F(CliLoad, ServerErrorsAndRefusedConnectionsAreCountedByCause) {
  drelk::test::CaptureServer server(drelk::test::HttpReply("oops", "500 Internal Server Error"));
  const std::string failing =
      Test("500.drelk.toml", "http://127.0.0.1:" + std::to_string(server.port()) + "/", "");
  CliRun r = Load({failing, "--requests", "3", "--concurrency", "1"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("HTTP status 3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("first HTTP status: HTTP status 500"), std::string::npos) << r.out;

  const std::string refused =
      Test("refused.drelk.toml",
           "http://127.0.0.1:" + std::to_string(drelk::test::RefusingLoopbackPort()) + "/", "");
  r = Load({refused, "--requests", "4", "--concurrency", "2"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("connect 4"), std::string::npos) << r.out;
}

TEST_F(CliLoad, ThresholdOnP99) {
  drelk::test::MockServer mock({"--mode", "rc4", "--password", "pw"});
  ASSERT_NE(mock.port(), 0);
  const std::string test = Test("ok.drelk.toml", mock.base() + "/api.php", "");
  // No exchange over a socket answers within a nanosecond; every one within ten minutes.
  CliRun r = Load({test, "--requests", "5", "--max-p99", "0.000001"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("> --max-p99 1e-06 ms"), std::string::npos) << r.out;
  EXPECT_EQ(Load({test, "--requests", "5", "--max-p99", "600000"}).status, 0);
}

struct UsageCase {
  std::string name;
  std::vector<std::string> args;  // after the test file
  int status;
  std::string says;
};

class CliLoadRefuses : public CliLoad, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliLoadRefuses, WithItsStatusAndReason) {
  const std::string test = Test("t.drelk.toml", "http://127.0.0.1:9/", "");
  Write("bad.csv", "a,b\n1\n");
  std::vector<std::string> args = {
      GetParam().name == "unreadable_test" ? (dir_ / "missing.drelk.toml").string() : test};
  for (const std::string& a : GetParam().args)
    args.push_back(a == "BAD_CSV" ? (dir_ / "bad.csv").string() : a);
  CliRun r = Load(args);
  EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliLoadRefuses,
    ::testing::Values(
        UsageCase{"neither_count_nor_time", {}, 2, "one of --duration and --requests"},
        UsageCase{"both_count_and_time",
                  {"--requests", "3", "--duration", "1s"},
                  2,
                  "one of --duration and --requests"},
        UsageCase{"bad_duration", {"--duration", "soon"}, 2, "--duration: not a time"},
        UsageCase{"zero_concurrency", {"--requests", "1", "--concurrency", "0"}, 2, "concurrency"},
        UsageCase{"unreadable_test", {"--requests", "1"}, 6, "missing.drelk.toml"},
        UsageCase{"bad_csv",
                  {"--requests", "1", "--data", "BAD_CSV"},
                  6,
                  "line 2: 1 fields where the header has 2"},
        UsageCase{"unknown_environment", {"--requests", "1", "--env", "nowhere"}, 6, "nowhere"},
        UsageCase{"report_not_writable",
                  {"--requests", "1", "--max-errors", "1", "--json", "/nonexistent/dir/r.json"},
                  4,
                  "/nonexistent/dir/r.json"}),
    [](const auto& row) { return row.param.name; });

// SIGINT ends the run cleanly: the summary so far, the reports, status 130.
TEST_F(CliLoad, CtrlCPrintsTheSummarySoFarAndExits130) {
  drelk::test::MockServer mock({"--mode", "rc4", "--password", "pw"});
  ASSERT_NE(mock.port(), 0);
  const std::string test = Test("long.drelk.toml", mock.base() + "/api.php",
                                "[[param]]\nname = \"n\"\nvalue = \"{{seq}}\"\n");
  const std::string cli = drelk::test::BinDir() + "/drelk-cli";
  const std::string out = (dir_ / "out").string(), json = (dir_ / "r.json").string();
  std::vector<std::string> argv = {cli, "load",   test, "--duration", "120s", "--concurrency",
                                   "2", "--json", json};
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::vector<std::string> envs = {"DRELK_LOAD_MK=k", "PATH=/usr/bin:/bin"};
  std::vector<char*> ev;
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, av.data(), ev.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Interrupted once the mock has answered the 50th request.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (mock.Output().find("  n=50\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string summary = drelk::test::ReadFileBytes(out);
  EXPECT_NE(summary.find("interrupted: the figures so far"), std::string::npos) << summary;
  EXPECT_NE(summary.find("latency      p50"), std::string::npos) << summary;
  const auto doc = nlohmann::json::parse(drelk::test::ReadFileBytes(json));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_GE(doc["requests"].get<int>(), 50);
  EXPECT_EQ(doc["errors"]["connect"], 0);
}

}  // namespace
