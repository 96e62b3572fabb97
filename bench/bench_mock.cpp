// drelk-mock under load against nginx answering the same bytes: wrk with 64 kept-alive
// connections posts one fixed Drelk_rc4 request (made once by drelk-cli) to each server in turn,
// the server pinned to CPU 0 and wrk to CPU 1, and the two 99th percentiles and request rates are
// compared as ratios from the one run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/spawn.h"
#include "tests/support/cli_runner.h"

namespace {

constexpr const char* kWrk = "/usr/bin/wrk";
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kMock = DRELK_BIN_DIR "/drelk-mock";
constexpr int kConnections = 64;
constexpr const char* kDuration = "4s";
constexpr const char* kPath = "/api/test";

drelk::bench::ScratchDir& Scratch() {
  static drelk::bench::ScratchDir dir("drelk-bench-mock");
  return dir;
}

using drelk::bench::ClientCpu;
using drelk::bench::ServerCpu;
using drelk::test::FreeLoopbackPort;

// A child process pinned to one CPU, standard output and error to files; stopped with SIGTERM
// (SIGKILL after 10 s) when it goes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, int cpu, const std::string& out,
          const std::string& err)
      : pid_(drelk::bench::SpawnPinned(argv, cpu, out, err)) {}
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    status_ = status;
    return false;
  }

  // Waits until the process accepts connections on `port` (true) or exits or 10 s pass.
  bool WaitListening(int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Running()) return false;
      if (drelk::bench::AcceptsOnLoopback(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The wait status; -1 when it did not start or had to be killed.
  int Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          status = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      status_ = status;
      pid_ = -1;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The request body of a Drelk_rc4 send test with every automatic value fixed, as drelk-cli's
// --as-curl prints it; nothing when it cannot be made.
std::optional<std::string> MakeRequestBody() {
  const std::string out = Scratch() / "as-curl";
  const drelk::bench::ProcessRun run = drelk::bench::RunProcess({drelk::bench::kCli,
                                                                 "send",
                                                                 "--as-curl",
                                                                 "--url",
                                                                 "http://127.0.0.1:1/api/test",
                                                                 "--mode",
                                                                 "rc4",
                                                                 "--password",
                                                                 drelk::bench::kPassword,
                                                                 "--api",
                                                                 "user.info",
                                                                 "--mutualkey",
                                                                 "bench-key",
                                                                 "--fixed",
                                                                 "date=2026-01-01 00:00:00",
                                                                 "--fixed",
                                                                 "md5=bench",
                                                                 "--fixed",
                                                                 "maxoror=bench",
                                                                 "--param",
                                                                 "uid=10001",
                                                                 "--param",
                                                                 "fields=nick,level,expire"},
                                                                "", out);
  if (run.status != 0) return std::nullopt;
  const std::string line = ReadFile(out);
  const std::string key = "--data-binary '";
  const size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  const size_t end = line.find('\'', at + key.size());
  if (end == std::string::npos) return std::nullopt;
  return line.substr(at + key.size(), end - at - key.size());
}

struct WrkResult {
  double rate = 0;    // requests per second
  double p50 = 0;     // seconds
  double p99 = 0;     // seconds
  long requests = 0;  // answered in the run
  long bad = 0;       // non-2xx answers and socket errors
  std::string problem;
};

// A wrk latency figure ("863.68ms", "46us", "1.14s") in seconds; -1 when it is not one.
double Seconds(const std::string& figure) {
  char* end = nullptr;
  const double v = std::strtod(figure.c_str(), &end);
  const std::string unit = end ? end : "";
  if (unit == "us") return v / 1e6;
  if (unit == "ms") return v / 1e3;
  if (unit == "s") return v;
  if (unit == "m") return v * 60;
  return -1;
}

WrkResult ParseWrk(const std::string& text) {
  WrkResult r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "50%" || first == "99%") {
      std::string figure;
      words >> figure;
      (first == "50%" ? r.p50 : r.p99) = Seconds(figure);
    } else if (first == "Requests/sec:") {
      words >> r.rate;
    } else if (line.find("requests in") != std::string::npos) {
      r.requests = std::strtol(first.c_str(), nullptr, 10);
    } else if (first == "Non-2xx") {
      r.bad += std::strtol(line.substr(line.rfind(' ') + 1).c_str(), nullptr, 10);
    } else if (first == "Socket") {
      for (std::string word; words >> word;)
        if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])))
          r.bad += std::strtol(word.c_str(), nullptr, 10);
    }
  }
  if (r.rate <= 0 || r.p99 <= 0) r.problem = "wrk printed no rate or 99th percentile";
  return r;
}

WrkResult RunWrk(int port, const std::string& name) {
  const std::string out = Scratch() / ("wrk-" + name);
  std::vector<std::string> argv = {kWrk,
                                   "-t1",
                                   "-c" + std::to_string(kConnections),
                                   std::string("-d") + kDuration,
                                   "--latency",
                                   "-s",
                                   Scratch() / "post.lua",
                                   "http://127.0.0.1:" + std::to_string(port) + kPath};
  int status = -1;
  {
    Process wrk(argv, ClientCpu(), out, Scratch() / ("wrk-" + name + ".err"));
    while (wrk.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = wrk.Stop();
  }
  WrkResult r = ParseWrk(ReadFile(out));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.problem = "wrk failed";
  return r;
}

struct Setup {
  std::string body;   // the request body
  std::string reply;  // the mock's answer to it, which nginx gives too
  std::string problem;
};

std::map<std::string, WrkResult>& Results() {
  static std::map<std::string, WrkResult> results;
  return results;
}

std::string& MockCounts() {
  static std::string line;
  return line;
}

void Report(benchmark::State& state, const std::string& name, const WrkResult& r) {
  if (!r.problem.empty()) {
    state.SkipWithError(r.problem.c_str());
    return;
  }
  if (r.bad > 0) {
    state.SkipWithError("some answers were not 2xx or a socket failed");
    return;
  }
  state.SetIterationTime(r.p99);
  state.counters["p99_ms"] = r.p99 * 1000;
  state.counters["p50_ms"] = r.p50 * 1000;
  state.counters["req_per_s"] = r.rate;
  state.counters["requests"] = static_cast<double>(r.requests);
  Results()[name] = r;
}

Setup& TheSetup() {
  static Setup setup = [] {
    Setup s;
    std::optional<std::string> body = MakeRequestBody();
    if (!body) {
      s.problem = "drelk-cli did not make the request";
      return s;
    }
    s.body = *body;
    std::ofstream(Scratch() / "post.lua")
        << "wrk.method = \"POST\"\n"
        << "wrk.body = \"" << s.body << "\"\n"
        << "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n";
    return s;
  }();
  return setup;
}

std::vector<std::string> MockArgs(int port) {
  return {kMock, "--port",     std::to_string(port),   "--mode",
          "rc4", "--password", drelk::bench::kPassword};
}

void BM_WrkMock(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  const int port = FreeLoopbackPort();
  Process mock(MockArgs(port), ServerCpu(), "/dev/null", Scratch() / "mock.err");
  if (!mock.WaitListening(port)) return state.SkipWithError("drelk-mock did not start");
  httplib::Client client("127.0.0.1", port);
  auto res = client.Post(kPath, s.body, "application/x-www-form-urlencoded");
  if (!res || res->status != 200) return state.SkipWithError("drelk-mock refused the request");
  s.reply = res->body;
  for (auto _ : state) Report(state, "mock", RunWrk(port, "mock"));
  const int status = mock.Stop();
  std::string err = ReadFile(Scratch() / "mock.err");
  if (size_t last = err.rfind("served "); last != std::string::npos)
    MockCounts() = err.substr(last, err.find('\n', last) - last);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    MockCounts() += " (drelk-mock did not exit 0 on SIGTERM)";
}

void BM_WrkNginx(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.reply.empty()) return state.SkipWithError("no reply of drelk-mock to serve");
  const int port = FreeLoopbackPort();
  const std::string p = Scratch() / "nginx";
  std::filesystem::create_directories(p);
  {
    std::ofstream conf(p + "/nginx.conf");
    if (geteuid() == 0) conf << "user root;\n";
    conf << "worker_processes 1;\n"
         << "pid " << p << "/nginx.pid;\n"
         << "error_log " << p << "/error.log;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  default_type text/plain;\n"
         << "  keepalive_requests 100000000;\n"
         << "  client_body_temp_path " << p << "/body;\n"
         << "  proxy_temp_path " << p << "/proxy;\n"
         << "  fastcgi_temp_path " << p << "/fastcgi;\n"
         << "  uwsgi_temp_path " << p << "/uwsgi;\n"
         << "  scgi_temp_path " << p << "/scgi;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << ";\n"
         << "    location / { return 200 '" << s.reply << "'; }\n"
         << "  }\n"
         << "}\n";
  }
  Process nginx(
      {kNginx, "-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log", "-g", "daemon off;"},
      ServerCpu(), "/dev/null", p + "/stderr");
  if (!nginx.WaitListening(port)) return state.SkipWithError("nginx did not start");
  for (auto _ : state) Report(state, "nginx", RunWrk(port, "nginx"));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const char* tool : {kWrk, kNginx}) {
    if (access(tool, X_OK) != 0) {
      std::printf("bench_mock: skipped, %s is not installed (packages wrk, nginx-light)\n", tool);
      return 0;
    }
  }
  benchmark::RegisterBenchmark("BM_Wrk64/drelk-mock", BM_WrkMock)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Wrk64/nginx", BM_WrkNginx)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  drelk::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("wrk -t1 -c%d -d%s, one Drelk_rc4 POST; server on CPU %d, wrk on CPU %d\n",
              kConnections, kDuration, ServerCpu(), ClientCpu());
  if (const double r = reporter.Ratio("BM_Wrk64/drelk-mock", "BM_Wrk64/nginx"); r >= 0)
    std::printf("p99 latency ratio drelk-mock / nginx: %.3f (target <= 3)\n", r);
  const auto& results = Results();
  if (results.count("mock") && results.count("nginx"))
    std::printf("request rate ratio drelk-mock / nginx: %.3f (target >= 0.5)\n",
                results.at("mock").rate / results.at("nginx").rate);
  if (!MockCounts().empty()) std::printf("drelk-mock's last line: %s\n", MockCounts().c_str());
  benchmark::Shutdown();
  return 0;
}
