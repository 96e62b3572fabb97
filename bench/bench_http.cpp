// The HTTP exchange against the curl command on a 10 MiB loopback body, with a GUI-style event
// pump installed, and the exchange's peak memory for that body measured in a fresh child.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "net/http_exchange.h"

namespace {

constexpr size_t kBodySize = size_t{10} << 20;

struct Server {
  httplib::Server http;
  std::string body;
  std::thread thread;
  int port = 0;

  Server() : body(kBodySize, '\0') {
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    http.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 sink.write(body.data() + offset,
                                            std::min<size_t>(length, 256 * 1024));
                                 return true;
                               });
    });
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    http.stop();
    thread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/big"; }
};

Server& TheServer() {
  static Server server;
  return server;
}

drelk::Bytes Fetch(drelk::EventPump* pump) {
  drelk::Text headers, raw;
  drelk::ExchangeOptions options;
  options.pump = pump;
  return drelk::HttpExchange(TheServer().Url(), "GET", "", headers, "", raw, options);
}

void BM_HttpExchangeWithPump(benchmark::State& state) {
  unsigned long long events = 0;
  drelk::EventPump pump([&] { ++events; });
  for (auto _ : state) {
    drelk::Bytes reply = Fetch(&pump);
    if (reply.size() != kBodySize) state.SkipWithError("short reply");
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
  state.counters["pump_runs"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HttpExchangeWithPump)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCommand(benchmark::State& state) {
  std::string command = "curl -s -o /dev/null '" + TheServer().Url() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl command failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same transfer on libcurl's easy interface, discarding the body: the floor of any client.
void BM_CurlEasyDiscard(benchmark::State& state) {
  std::string url = TheServer().Url();
  for (auto _ : state) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("transfer failed");
    curl_easy_cleanup(easy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_CurlEasyDiscard)->Unit(benchmark::kMillisecond)->UseRealTime();

long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// Peak resident growth of one exchange, in a forked child whose high-water mark is reset first,
// so the server's body does not count. -1 when it cannot be measured.
double PeakMemoryRatio() {
  TheServer();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    long growth = -1;
    if (std::ofstream("/proc/self/clear_refs") << "5") {
      long before = StatusKiB("VmRSS:");
      drelk::EventPump pump([] {});
      drelk::Bytes reply = Fetch(&pump);
      long peak = StatusKiB("VmHWM:");
      if (reply.size() == kBodySize && before >= 0 && peak >= 0) growth = peak - before;
    }
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(0);
  }
  close(fds[1]);
  long growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return growth < 0 ? -1 : growth * 1024.0 / static_cast<double>(kBodySize);
}

// Keeps each benchmark's mean real time per iteration for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Measured before any benchmark runs, so the child starts from a heap no earlier transfer used.
  double memory = PeakMemoryRatio();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.times.find("BM_HttpExchangeWithPump/real_time");
  auto theirs = reporter.times.find("BM_CurlCommand/real_time");
  if (ours != reporter.times.end() && theirs != reporter.times.end() && theirs->second > 0) {
    std::printf("time ratio HttpExchange (with pump) / curl command: %.3f (target <= 1.2)\n",
                ours->second / theirs->second);
  }
  auto floor = reporter.times.find("BM_CurlEasyDiscard/real_time");
  if (ours != reporter.times.end() && floor != reporter.times.end() && floor->second > 0) {
    std::printf("time ratio HttpExchange (with pump) / in-process libcurl discarding: %.3f\n",
                ours->second / floor->second);
  }
  if (memory >= 0) {
    std::printf("peak memory of one exchange: %.2f x the %zu-byte body (target <= 3)\n", memory,
                kBodySize);
  } else {
    std::printf("peak memory of one exchange: not measurable here (/proc/self/clear_refs)\n");
  }
  benchmark::Shutdown();
  return 0;
}
