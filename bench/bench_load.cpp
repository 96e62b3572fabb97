// drelk-cli load against wrk, both sending to nginx that answers every POST with the same small
// reply (`return 200`): 64 kept-alive connections for 10 s each, nginx pinned to CPU 0 and the
// client to CPU 1, so load runs one thread and wrk is given `-t 1`. The rate ratio comes from
// the one run. The same load in Drelk_rc4 gives the cost of the encryption and decryption per
// request, from the client's CPU time per request in each mode.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/spawn.h"
#include "codec/url_codec.h"
#include "collection/resolve.h"
#include "collection/test_file.h"
#include "pipeline/cipher_mode.h"
#include "pipeline/send_request.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kWrk = "/usr/bin/wrk";
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kCli = DRELK_BIN_DIR "/drelk-cli";
constexpr int kConnections = 64;
constexpr int kSeconds = 10;
constexpr const char* kPassword = "bench-password";
constexpr const char* kPlaintext = R"({"code":0,"msg":"ok","data":{"uid":10001}})";

using drelk::bench::ClientCpu;
using drelk::bench::ServerCpu;
using drelk::bench::SpawnPinned;

drelk::bench::ScratchDir& Scratch() {
  static drelk::bench::ScratchDir dir("drelk-bench-load");
  return dir;
}

struct Finished {
  int status = -1;
  double cpuSeconds = 0;  // user and system
};

Finished Wait(pid_t pid) {
  Finished f;
  rusage usage{};
  int status = 0;
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  f.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return f;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// nginx on CPU 0 answering every request with `reply`, for the life of the object.
class Nginx {
 public:
  Nginx(const std::string& name, const std::string& reply) {
    port_ = drelk::test::FreeLoopbackPort();
    const std::string p = Scratch() / name;
    fs::create_directories(p);
    {
      std::ofstream conf(p + "/nginx.conf");
      if (geteuid() == 0) conf << "user root;\n";
      conf << "worker_processes 1;\npid " << p << "/nginx.pid;\nerror_log " << p
           << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
           << "  default_type text/plain;\n  keepalive_requests 100000000;\n"
           // Keep-alive for every client: by default nginx closes after each POST of the MSIE 6
           // user agent that our requests carry, which wrk does not send.
           << "  keepalive_disable none;\n"
           << "  client_body_temp_path " << p << "/body;\n  proxy_temp_path " << p
           << "/proxy;\n  fastcgi_temp_path " << p << "/fastcgi;\n  uwsgi_temp_path " << p
           << "/uwsgi;\n  scgi_temp_path " << p
           << "/scgi;\n  server {\n    listen 127.0.0.1:" << port_
           << ";\n    location / { return 200 '" << reply << "'; }\n  }\n}\n";
    }
    pid_ = SpawnPinned(
        {kNginx, "-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log", "-g", "daemon off;"},
        ServerCpu(), "/dev/null", p + "/stderr");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Accepts()) {
        up_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return up_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/test"; }

 private:
  bool Accepts() const {
    std::string probe = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port_);
    return drelk::bench::RunProcess({"/bin/bash", "-c", probe}, "", "").status == 0;
  }
  int port_ = 0;
  pid_t pid_ = -1;
  bool up_ = false;
};

// The test file and environment of one mode; the body of its first request for wrk.
struct Collection {
  std::string test, body, reply;
  std::string parameters;  // the first request's parameter string
};

Collection MakeCollection(const std::string& mode, drelk::CipherMode cipher,
                          const std::string& url) {
  Collection c;
  const fs::path dir = Scratch() / ("coll-" + mode);
  fs::create_directories(dir / "environments");
  std::ofstream(dir / "environments" / "default.toml")
      << "password = \"file:pw.txt\"\nmutualkey = \"file:mk.txt\"\n";
  std::ofstream(dir / "pw.txt") << kPassword;
  std::ofstream(dir / "mk.txt") << "bench-key";
  c.test = (dir / "user.drelk.toml").string();
  std::ofstream(c.test) << "url = \"" << url << "\"\nmode = \"" << mode
                        << "\"\napi = \"user.info\"\n[[param]]\nname = \"uid\"\nvalue = "
                           "\"10001\"\n[[param]]\nname = \"fields\"\nvalue = "
                           "\"nick,level,expire\"\n[expect]\nstatus = 200\n"
                           "contains = \"\\\"code\\\":0\"\n";
  drelk::ParsedSendTest parsed = drelk::LoadSendTest(c.test);
  if (!parsed.Ok()) return c;
  drelk::ResolveInputs in;
  drelk::Variables vars;
  in.vars = &vars;
  in.password = drelk::Secret(kPassword);
  in.mutualkey = drelk::Secret("bench-key");
  in.md5 = drelk::AutomaticDigest();
  in.maxoror = drelk::AutomaticMachineCode();
  std::string error;
  std::optional<drelk::SendRequest> request = drelk::ResolveSendTest(*parsed.test, in, &error);
  if (!request) return c;
  const drelk::RequestStages stages = drelk::BuildRequestStages(*request);
  c.body = stages.body;
  c.parameters = stages.parameters;
  c.reply = drelk::EncryptForSend(cipher, drelk::UrlEncodeText(kPlaintext), kPassword);
  return c;
}

struct Figures {
  double rate = 0, cpuPerRequestUs = 0;
  uint64_t requests = 0, errors = 0;
  std::string problem;
};

std::map<std::string, Figures>& Results() {
  static std::map<std::string, Figures> results;
  return results;
}

void Report(benchmark::State& state, const std::string& name, const Figures& f) {
  if (!f.problem.empty()) return state.SkipWithError(f.problem.c_str());
  state.SetIterationTime(f.rate > 0 ? 1.0 / f.rate : 0);
  state.counters["req_per_s"] = f.rate;
  state.counters["requests"] = static_cast<double>(f.requests);
  if (f.cpuPerRequestUs > 0) state.counters["cpu_us_per_req"] = f.cpuPerRequestUs;
  Results()[name] = f;
}

Figures RunLoadCli(const Collection& c, const std::string& name) {
  Figures f;
  const std::string json = Scratch() / (name + ".json");
  const pid_t pid =
      SpawnPinned({kCli, "load", c.test, "--duration", std::to_string(kSeconds) + "s",
                   "--concurrency", std::to_string(kConnections), "--json", json},
                  ClientCpu(), Scratch() / (name + ".out"), Scratch() / (name + ".err"));
  const Finished done = Wait(pid);
  if (done.status != 0) {
    f.problem = "drelk-cli load exited " + std::to_string(done.status) + ": " +
                ReadFile(Scratch() / (name + ".out"));
    return f;
  }
  try {
    const auto doc = nlohmann::json::parse(ReadFile(json));
    f.rate = doc["rate"];
    f.requests = doc["requests"];
    for (const auto& [key, count] : doc["errors"].items()) f.errors += count.get<uint64_t>();
  } catch (const std::exception& e) {
    f.problem = std::string("the JSON report: ") + e.what();
    return f;
  }
  if (f.requests) f.cpuPerRequestUs = done.cpuSeconds / static_cast<double>(f.requests) * 1e6;
  return f;
}

Figures RunWrk(const Collection& c, const std::string& url) {
  Figures f;
  const std::string lua = Scratch() / "post.lua";
  std::ofstream(lua) << "wrk.method = \"POST\"\nwrk.body = \"" << c.body
                     << "\"\nwrk.headers[\"Content-Type\"] = "
                        "\"application/x-www-form-urlencoded\"\n";
  const std::string out = Scratch() / "wrk.out";
  const pid_t pid = SpawnPinned({kWrk, "-t", "1", "-c", std::to_string(kConnections), "-d",
                                 std::to_string(kSeconds) + "s", "-s", lua, url},
                                ClientCpu(), out, Scratch() / "wrk.err");
  const Finished done = Wait(pid);
  const std::string text = ReadFile(out);
  if (done.status != 0) {
    f.problem = "wrk failed";
    return f;
  }
  if (size_t at = text.find("Requests/sec:"); at != std::string::npos)
    f.rate = std::strtod(text.c_str() + at + 13, nullptr);
  if (size_t at = text.find(" requests in "); at != std::string::npos) {
    size_t from = text.rfind('\n', at);
    f.requests =
        std::strtoull(text.c_str() + (from == std::string::npos ? 0 : from + 1), nullptr, 10);
  }
  if (text.find("Non-2xx") != std::string::npos || text.find("Socket errors") != std::string::npos)
    f.problem = "wrk met errors";
  if (f.rate <= 0) f.problem = "wrk printed no rate";
  if (f.requests) f.cpuPerRequestUs = done.cpuSeconds / static_cast<double>(f.requests) * 1e6;
  return f;
}

void BM_Load64(benchmark::State& state, const std::string& mode, drelk::CipherMode cipher) {
  // Made against a placeholder address first for the reply; nginx then serves that reply.
  Collection probe = MakeCollection(mode, cipher, "http://127.0.0.1:1/api/test");
  if (probe.reply.empty()) return state.SkipWithError("the test could not be resolved");
  Nginx nginx("nginx-" + mode, probe.reply);
  if (!nginx.up()) return state.SkipWithError("nginx did not start");
  Collection c = MakeCollection(mode, cipher, nginx.url());
  for (auto _ : state) {
    if (mode == "plain") Report(state, "wrk", RunWrk(c, nginx.url()));
    Report(state, "load-" + mode, RunLoadCli(c, "load-" + mode));
  }
}

// The transforms a Drelk_rc4 request adds to a plain one, measured in this process: the
// parameter string encrypted and base64-encoded, the reply base64-decoded and decrypted.
void BM_Rc4PerRequest(benchmark::State& state) {
  const Collection c = MakeCollection("rc4", drelk::CipherMode::Rc4, "http://127.0.0.1:1/api/test");
  if (c.parameters.empty()) return state.SkipWithError("the test could not be resolved");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        drelk::EncryptForSend(drelk::CipherMode::Rc4, c.parameters, kPassword));
    benchmark::DoNotOptimize(drelk::DecryptReply(drelk::CipherMode::Rc4, c.reply, kPassword));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const char* tool : {kWrk, kNginx}) {
    if (access(tool, X_OK) != 0) {
      std::printf("bench_load: skipped, %s is not installed (packages wrk, nginx-light)\n", tool);
      return 0;
    }
  }
  benchmark::RegisterBenchmark("BM_Load64/plain", BM_Load64, "plain", drelk::CipherMode::Plain)
      ->Iterations(1)
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_Load64/rc4", BM_Load64, "rc4", drelk::CipherMode::Rc4)
      ->Iterations(1)
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_Rc4PerRequest", BM_Rc4PerRequest)->Unit(benchmark::kMicrosecond);
  drelk::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& r = Results();
  std::printf(
      "64 connections, %d s each, nginx on CPU %d, the client on CPU %d (load: 1 thread, "
      "wrk -t 1)\n",
      kSeconds, ServerCpu(), ClientCpu());
  if (r.count("wrk") && r.count("load-plain")) {
    std::printf("wrk %.0f/s, drelk-cli load plain %.0f/s (%llu errors)\n", r.at("wrk").rate,
                r.at("load-plain").rate,
                static_cast<unsigned long long>(r.at("load-plain").errors));
    std::printf("request rate ratio drelk-cli load / wrk: %.3f (target >= 0.7)\n",
                r.at("load-plain").rate / r.at("wrk").rate);
  }
  if (r.count("load-plain") && r.count("load-rc4"))
    std::printf("Drelk_rc4 load: %.0f/s, client CPU %.1f µs a request (plain: %.1f µs)\n",
                r.at("load-rc4").rate, r.at("load-rc4").cpuPerRequestUs,
                r.at("load-plain").cpuPerRequestUs);
  if (const double t = reporter.Time("BM_Rc4PerRequest"); t > 0)
    std::printf("Drelk_rc4 encryption and decryption: %.2f µs a request\n", t);
  benchmark::Shutdown();
  return 0;
}
