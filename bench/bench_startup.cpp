// What drelk-cli costs to start, as whole processes beside the tools a user would reach for:
// `--version` and `codec md5` of 3 bytes beside `md5sum` of the same bytes, and 1,000 sequential
// `send` beside 1,000 `curl` calls against drelk-mock. Each pair runs interleaved so the machine's
// other load falls on both alike; the ratio ours/tool is printed at the end with its goal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/spawn.h"
#include "tests/support/mock_server.h"

extern char** environ;

namespace {

using drelk::bench::kCli;
using drelk::bench::Median;

drelk::bench::ScratchDir& Scratch() {
  static drelk::bench::ScratchDir dir("drelk-bench-startup");
  return dir;
}

// Runs `argv` (found on PATH) with standard input from `in`, its output and errors to
// /dev/null, and waits: the wall time in seconds, or -1 when it did not exit with 0.
double TimedRun(const std::vector<std::string>& argv, const std::string& in) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> av;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, av[0], &actions, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct Row {
  std::string what;
  double oursMs, toolMs, goal;
};
std::vector<Row>& Rows() {
  static std::vector<Row> rows;
  return rows;
}

std::string ThreeBytes() {
  const std::string path = Scratch() / "abc";
  std::ofstream(path, std::ios::binary) << "abc";
  return path;
}

// `runs` interleaved runs of ours and the tool's: the median of each.
void BM_Start(benchmark::State& state, std::vector<std::string> ours, std::vector<std::string> tool,
              const std::string& what) {
  const std::string in = ThreeBytes();
  constexpr int kRuns = 300;
  for (auto _ : state) {
    std::vector<double> a, b;
    for (int r = 0; r < kRuns; ++r) {
      const double x = TimedRun(ours, in), y = TimedRun(tool, in);
      if (x < 0 || y < 0) return state.SkipWithError("a process failed");
      a.push_back(x);
      b.push_back(y);
    }
    const double o = Median(a), t = Median(b);
    state.SetIterationTime(o);
    state.counters["tool_ms"] = t * 1000;
    state.counters["ratio"] = o / t;
    Rows().push_back({what, o * 1000, t * 1000, 3.0});
  }
}

// 1,000 sends one after the other, each a new process, against a mock in plain mode; curl posts
// the same body. The sums of the two.
void BM_Sends(benchmark::State& state) {
  drelk::test::MockServer mock({"--mode", "plain"});
  if (mock.port() == 0) return state.SkipWithError("drelk-mock did not start");
  const std::string url = mock.base() + "/api.php";
  const std::vector<std::string> ours = {kCli,         "send",  "--url",  url,           "--mode",
                                         "plain",      "--api", "a.b",    "--mutualkey", "k",
                                         "--password", "pw",    "--pane", "decrypted"};
  const std::vector<std::string> tool = {"curl",
                                         "-s",
                                         "-o",
                                         "/dev/null",
                                         "--noproxy",
                                         "*",
                                         "--fail",
                                         "--data-binary",
                                         "&parameter=%26api%3Da%2Eb%26mutualkey%3Dk",
                                         url};
  const std::string in = "/dev/null";
  constexpr int kSends = 1000;
  for (auto _ : state) {
    double a = 0, b = 0;
    for (int r = 0; r < kSends; ++r) {
      const double x = TimedRun(ours, in), y = TimedRun(tool, in);
      if (x < 0 || y < 0) return state.SkipWithError("a send failed");
      a += x;
      b += y;
    }
    state.SetIterationTime(a);
    state.counters["curl_ms"] = b * 1000;
    state.counters["ratio"] = a / b;
    Rows().push_back({"1,000 sequential send vs 1,000 curl", a * 1000, b * 1000, 1.3});
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark(
      "BM_Start/version", BM_Start, std::vector<std::string>{kCli, "--version"},
      std::vector<std::string>{"md5sum"}, "drelk-cli --version vs md5sum of 3 bytes")
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      "BM_Start/codec-md5", BM_Start, std::vector<std::string>{kCli, "codec", "md5"},
      std::vector<std::string>{"md5sum"}, "drelk-cli codec md5 vs md5sum, 3 bytes")
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Sends/1000", BM_Sends)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-48s %10s %10s %7s %6s\n", "whole processes, interleaved", "ours ms", "tool ms",
              "ratio", "goal");
  for (const Row& row : Rows())
    std::printf("%-48s %10.2f %10.2f %7.2f %6.1f %s\n", row.what.c_str(), row.oursMs, row.toolMs,
                row.oursMs / row.toolMs, row.goal,
                row.oursMs / row.toolMs <= row.goal ? "ok" : "MISSED");
  return 0;
}
