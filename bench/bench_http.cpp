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

#include "bench/report.h"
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

drelk::Bytes Fetch(drelk::Heartbeat* pump) {
  drelk::Text headers, raw;
  drelk::ExchangeOptions options;
  options.heartbeat = pump;
  return drelk::HttpExchange(TheServer().Url(), "GET", "", headers, "", raw, options);
}

void BM_HttpExchangeWithPump(benchmark::State& state) {
  unsigned long long events = 0;
  drelk::Heartbeat pump([&] { ++events; });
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

// Peak resident growth of one exchange as a multiple of the body, in a child process, so the
// server's body does not count. -1 when it cannot be measured.
double PeakMemoryRatio() {
  TheServer();
  const long growth = drelk::bench::PeakGrowthKiB([] {
    drelk::Heartbeat pump([] {});
    return Fetch(&pump).size() == kBodySize;
  });
  return growth < 0 ? -1 : static_cast<double>(growth) * 1024.0 / static_cast<double>(kBodySize);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Measured before any benchmark runs, so the child starts from a heap no earlier transfer used.
  double memory = PeakMemoryRatio();
  drelk::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string ours = "BM_HttpExchangeWithPump/real_time";
  if (const double r = reporter.Ratio(ours, "BM_CurlCommand/real_time"); r >= 0)
    std::printf("time ratio HttpExchange (with pump) / curl command: %.3f (target <= 1.2)\n", r);
  if (const double r = reporter.Ratio(ours, "BM_CurlEasyDiscard/real_time"); r >= 0)
    std::printf("time ratio HttpExchange (with pump) / in-process libcurl discarding: %.3f\n", r);
  if (memory >= 0) {
    std::printf("peak memory of one exchange: %.2f x the %zu-byte body (target <= 3)\n", memory,
                kBodySize);
  } else {
    std::printf("peak memory of one exchange: not measurable here (/proc/self/clear_refs)\n");
  }
  benchmark::Shutdown();
  return 0;
}
