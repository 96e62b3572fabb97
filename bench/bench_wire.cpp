// The wire's costs: the hex dump of a screen of a 100 MiB reply (what a view makes), the whole
// dump of 16 MiB against `hexdump -C -v` and `xxd`, and a 10 MiB exchange with the wire captured
// against the same exchange without, each ratio printed at the end from one run.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "bench/report.h"
#include "codec/hex_dump.h"
#include "net/http_exchange.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kScreenLines = 60;

const std::string& Bytes(size_t size) {
  static std::map<size_t, std::string> cache;
  std::string& s = cache[size];
  if (s.empty()) {
    std::mt19937_64 rng(size);
    s.resize(size);
    for (char& c : s) c = static_cast<char>(rng());
  }
  return s;
}

// One screen of the dump from the middle of a 100 MiB reply, as a view scrolled there makes it.
void BM_HexDumpScreenOf100MiB(benchmark::State& state) {
  const std::string& bytes = Bytes(size_t{100} << 20);
  const size_t first = drelk::HexDumpLineCount(bytes.size()) / 2;
  for (auto _ : state) {
    for (size_t i = 0; i < kScreenLines; ++i)
      benchmark::DoNotOptimize(drelk::HexDumpLine(bytes, first + i));
  }
}
BENCHMARK(BM_HexDumpScreenOf100MiB)->Unit(benchmark::kMicrosecond);

constexpr size_t kWholeBytes = size_t{16} << 20;

void BM_WriteHexDump16MiB(benchmark::State& state) {
  const std::string& bytes = Bytes(kWholeBytes);
  FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    drelk::WriteHexDump(bytes, [null](std::string_view piece) {
      std::fwrite(piece.data(), 1, piece.size(), null);
    });
  }
  std::fclose(null);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWholeBytes));
}
BENCHMARK(BM_WriteHexDump16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes through a reference tool, from a file, to /dev/null.
void ToolDump(benchmark::State& state, const char* tool) {
  const fs::path file = fs::temp_directory_path() / ("drelk-bench-hex-" + std::to_string(getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    out << Bytes(kWholeBytes);
  }
  const std::string cmd = std::string(tool) + " '" + file.string() + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("the tool failed");
      break;
    }
  }
  fs::remove(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWholeBytes));
}
void BM_HexdumpCommand16MiB(benchmark::State& state) {
  ToolDump(state, "hexdump -C -v");
}
void BM_XxdCommand16MiB(benchmark::State& state) {
  ToolDump(state, "xxd");
}
BENCHMARK(BM_HexdumpCommand16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XxdCommand16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 10 MiB body over loopback, with and without the wire captured.
struct Server {
  httplib::Server http;
  std::string body = Bytes(size_t{10} << 20);
  std::thread thread;
  int port = 0;

  Server() {
    http.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    http.stop();
    thread.join();
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

void Exchange(benchmark::State& state, bool captureWire) {
  const std::string url = "http://127.0.0.1:" + std::to_string(TheServer().port) + "/big";
  drelk::Heartbeat pump([] {});
  for (auto _ : state) {
    drelk::Text headers, raw;
    drelk::ExchangeOptions options;
    options.heartbeat = &pump;
    options.captureWire = captureWire;
    drelk::ExchangeReport report;
    drelk::Bytes reply = drelk::HttpExchange(url, "GET", "", headers, "", raw, options, &report);
    if (reply.size() != TheServer().body.size() ||
        (captureWire && report.wire.bodyBytes != reply.size())) {
      state.SkipWithError("the reply is not the body");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TheServer().body.size()));
}
void BM_Exchange10MiB(benchmark::State& state) {
  Exchange(state, false);
}
void BM_Exchange10MiBWithWire(benchmark::State& state) {
  Exchange(state, true);
}
BENCHMARK(BM_Exchange10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Exchange10MiBWithWire)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  drelk::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const double screen = reporter.Time("BM_HexDumpScreenOf100MiB"); screen >= 0)
    std::printf("one screen (%zu lines) of a 100 MiB dump: %.1f us (target < 1000)\n", kScreenLines,
                screen);
  double hexdump =
      reporter.Ratio("BM_WriteHexDump16MiB/real_time", "BM_HexdumpCommand16MiB/real_time");
  double xxd = reporter.Ratio("BM_WriteHexDump16MiB/real_time", "BM_XxdCommand16MiB/real_time");
  if (hexdump > 0) std::printf("time ratio WriteHexDump / hexdump -C -v: %.3f\n", hexdump);
  if (xxd > 0) std::printf("time ratio WriteHexDump / xxd: %.3f\n", xxd);
  double wire = reporter.Ratio("BM_Exchange10MiBWithWire/real_time", "BM_Exchange10MiB/real_time");
  if (wire > 0)
    std::printf("time ratio exchange with the wire captured / without: %.3f (target <= 1.1)\n",
                wire);
  benchmark::Shutdown();
  return 0;
}
