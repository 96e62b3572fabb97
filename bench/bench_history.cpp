// The history's cost: a Drelk_rc4 send test with a 10 MiB reply from drelk-mock, without and with
// recording (the entry built on the sending thread, written by the background writer), and the
// list of a history that holds 1000 entries, through the store and as `drelk-cli history list`.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "codec/charset.h"
#include "model/field_model.h"
#include "model/history.h"
#include "pipeline/history_entry.h"
#include "pipeline/report.h"
#include "pipeline/send_run.h"
#include "tests/support/mock_server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "drelk-bench-pw16";
constexpr size_t kBodyBytes = size_t{10} << 20;

struct SendFixture {
  fs::path dir;
  std::unique_ptr<drelk::test::MockServer> mock;
  std::string url;
  size_t plaintextBytes = 0;

  SendFixture() {
    dir = fs::temp_directory_path() / ("drelk-bench-history-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string line = "{\"id\":12345,\"name\":\"Drelk user\",\"note\":\"你好\"}\r\n";
    std::string plaintext;
    // The body is base64 of the percent-encoded text: about 4/3 of twice its size.
    while (plaintext.size() * 27 / 10 < kBodyBytes) plaintext += line;
    plaintextBytes = plaintext.size();
    std::ofstream(dir / "reply", std::ios::binary) << plaintext;
    mock = std::make_unique<drelk::test::MockServer>(
        std::vector<std::string>{"--mode", "rc4", "--reply", (dir / "reply").string()},
        std::map<std::string, std::string>{{"DRELK_PASSWORD", kPassword}});
    url = mock->base() + "/api.php";
  }
  ~SendFixture() {
    mock.reset();
    fs::remove_all(dir);
  }
};

SendFixture& Send() {
  static SendFixture f;
  return f;
}

// CPU time in ms of the whole process (every thread) or of the calling thread.
double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Send tests in pairs, one plain and one recorded (the entry built on the sending thread and
// queued for the writer), in alternating order so that the machine's other load falls on both
// alike. Before each send the writer has finished, so a send pays for its own recording only;
// the time the writer then took is write_ms. CPU time is counted apart: the send's own (every
// thread of the process while it runs) and the recording's (building and queueing the entry on
// the sending thread, then the writer's work while the sending thread only waits for it).
void BM_SendTest10MiB(benchmark::State& state) {
  SendFixture& f = Send();
  if (f.mock->port() == 0) {
    state.SkipWithError("drelk-mock did not start");
    return;
  }
  const std::string history = (f.dir / "history.sqlite").string();
  std::vector<std::string> problems;
  auto recorder = std::make_unique<drelk::HistoryRecorder>(
      history, drelk::HistoryLimits{},
      [&](const drelk::HistoryProblems& p) { problems.push_back(drelk::HistoryProblemText(p)); });
  drelk::Heartbeat pump([] {});
  drelk::SendEnv env;
  env.exchange.heartbeat = &pump;
  drelk::FieldModel m;
  m.SetText("组合框_内容", f.url);
  m.SetText("编辑框_加密密码", kPassword);
  m.SetIndex("组合框_发送加密", 2);
  m.SetText(drelk::FixedValue(1), "bench");
  m.SetText(drelk::FixedValue(4), "k");
  drelk::SendRun test;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> plain, recorded, written, sendCpu, recordCpu;
  size_t replyBytes = 0;
  int pair = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool record = (turn + pair) % 2 == 1;
      const Clock::time_point start = Clock::now();
      const double cpuStart = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
      const drelk::SendRequest request = drelk::SendRequestFromFields(m);
      drelk::SendTranscript r = test.Run(request, m, env);
      const double cpuSent = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
      double threadCpu = 0, cpuQueued = 0;
      if (record) {
        const double threadStart = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        std::optional<drelk::HistoryEntry> entry = drelk::EntryFromSend(
            request, r, drelk::HistoryLimits{}.maxPaneBytes, drelk::PaneMaking::ByTheWriter);
        if (entry) recorder->Record(std::move(*entry));
        threadCpu = CpuMs(CLOCK_THREAD_CPUTIME_ID) - threadStart;
        cpuQueued = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
      }
      const Clock::time_point sent = Clock::now();
      recorder->Flush();
      (record ? recorded : plain).push_back(ms(sent - start));
      if (record) {
        written.push_back(ms(Clock::now() - sent));
        sendCpu.push_back(cpuSent - cpuStart);
        recordCpu.push_back(threadCpu + CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpuQueued);
      }
      replyBytes = r.report.bytesReceived;
      if (m.TextRef("编辑框_解密后数据").size() < f.plaintextBytes * 9 / 10) {
        state.SkipWithError("the decrypted reply is not the plaintext");
        return;
      }
    }
    ++pair;
  }
  recorder.reset();
  if (!problems.empty()) state.SkipWithError(problems.front().c_str());
  drelk::HistoryStore store(history);
  drelk::HistoryPage page;
  if (store.List({}, page) != drelk::HistoryStatus::Ok ||
      page.total != static_cast<int64_t>(recorded.size()))
    state.SkipWithError("the history does not hold every recorded send test");
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["plain_ms"] = median(plain);
  state.counters["recorded_ms"] = median(recorded);
  state.counters["write_ms"] = median(written);
  // Means, not medians: the WAL's checkpoint comes every few entries and belongs to the cost.
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
  };
  state.counters["send_cpu_ms"] = mean(sendCpu);
  state.counters["record_cpu_ms"] = mean(recordCpu);
  state.counters["record_cpu_median_ms"] = median(recordCpu);
  state.counters["reply_MiB"] = static_cast<double>(replyBytes) / (1 << 20);
  state.counters["entry_MiB"] = static_cast<double>(fs::file_size(history)) / (1 << 20) /
                                std::max<size_t>(1, recorded.size());
  fs::remove(history);
}

// A history of 1000 send tests whose panes hold a few kilobytes each.
struct ListFixture {
  fs::path dir;
  std::string path;

  ListFixture() {
    dir = fs::temp_directory_path() / ("drelk-bench-list-" + std::to_string(getpid()));
    fs::create_directories(dir / "drelk-tester");
    path = (dir / "drelk-tester" / "history.sqlite").string();
    drelk::HistoryStore store(path);
    std::string pane;
    while (pane.size() < 4000)
      pane += drelk::Gbk("封包解密：Drelk_rc4 {\"code\":0,\"msg\":\"成功\"}\r\n");
    for (int i = 0; i < 1000; ++i) {
      drelk::HistoryEntry e;
      e.startedMs = 1714530153123 + i * 1000;
      e.address = "http://127.0.0.1:17380/drelk/api.php";
      e.method = i % 3 ? "POST" : "GET";
      e.modeName = "Drelk_rc4";
      e.modeIndex = 2;
      e.api = "user.login." + std::to_string(i);
      e.fixedRows = {{1, "api", e.api}, {4, "mutualkey", "demo-mutualkey"}};
      e.ownRows = {{1, "user", "u" + std::to_string(i)}, {2, "pwd", "x"}};
      e.httpStatus = 200;
      e.replyBytes = 1234;
      e.reason = drelk::Gbk("HTTP 200，1234 字节，用时 3 ms");
      for (drelk::HistoryPaneBytes& p : e.panes) p = {pane, pane.size()};
      store.Add(e, {});
    }
  }
  ~ListFixture() { fs::remove_all(dir); }
};

ListFixture& List() {
  static ListFixture f;
  return f;
}

// Argument: the page size (0: all 1000).
void BM_HistoryList(benchmark::State& state) {
  ListFixture& f = List();
  drelk::HistoryStore store(f.path);
  drelk::HistoryQuery query;
  query.limit = state.range(0);
  drelk::HistoryPage page;
  for (auto _ : state) {
    if (store.List(query, page) != drelk::HistoryStatus::Ok) {
      state.SkipWithError(drelk::HistoryProblemText(store.Problems()).c_str());
      return;
    }
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = static_cast<double>(page.rows.size());
}

void BM_HistoryListFiltered(benchmark::State& state) {
  ListFixture& f = List();
  drelk::HistoryStore store(f.path);
  drelk::HistoryQuery query;
  query.filter = "u99";  // a row value: every row's values are looked at
  drelk::HistoryPage page;
  for (auto _ : state) {
    if (store.List(query, page) != drelk::HistoryStatus::Ok) {
      state.SkipWithError(drelk::HistoryProblemText(store.Problems()).c_str());
      return;
    }
  }
  state.counters["rows"] = static_cast<double>(page.total);
}

// The whole program: start, open, list all 1000 as text, exit.
void BM_CliHistoryListAll(benchmark::State& state) {
  ListFixture& f = List();
  const std::string cmd = "XDG_DATA_HOME=" + f.dir.string() +
                          " " DRELK_BIN_DIR "/drelk-cli history list --limit 0 >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("drelk-cli history list failed");
      return;
    }
  }
}

BENCHMARK(BM_SendTest10MiB)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_HistoryList)->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryListFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliHistoryListAll)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Prints as usual and, at the end, what recording adds to a send test and the list times
// against their goals.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      ms_[run.benchmark_name()] = run.GetAdjustedRealTime();
      if (run.counters.count("plain_ms")) {
        plain_ = run.counters.at("plain_ms");
        recorded_ = run.counters.at("recorded_ms");
        sendCpu_ = run.counters.at("send_cpu_ms");
        recordCpu_ = run.counters.at("record_cpu_ms");
        recordCpuMedian_ = run.counters.at("record_cpu_median_ms");
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (plain_ > 0)
      std::printf("ratio recorded/plain send test, 10 MiB reply = %.3f (target <= 1.05)\n",
                  recorded_ / plain_);
    if (sendCpu_ > 0)
      std::printf(
          "ratio recording/send CPU time, 10 MiB Drelk_rc4 send test = %.3f (%.1f ms / %.1f ms; "
          "target <= 0.25)\n",
          recordCpu_ / sendCpu_, recordCpu_, sendCpu_);
    if (sendCpu_ > 0)
      std::printf("  (the recording's median %.1f ms: most entries pay no WAL checkpoint)\n",
                  recordCpuMedian_);
    for (const char* name : {"BM_HistoryList/0", "BM_CliHistoryListAll/iterations:20/real_time"})
      if (ms_.count(name))
        std::printf("%s: %.2f ms for 1000 rows (target <= 50 ms)\n", name, ms_[name]);
  }

 private:
  std::map<std::string, double> ms_;
  double plain_ = 0, recorded_ = 0, sendCpu_ = 0, recordCpu_ = 0, recordCpuMedian_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
