// The recording proxy (drelk-cli proxy, recording into a throwaway history with raised limits)
// against nginx proxy_pass in front of the same drelk-mock (bench/nginx_proxy.conf):
// - the latency each adds to 1,000 sequential small exchanges on one kept-alive connection, the
//   three servers taken in turn for several rounds and the medians compared;
// - a 100 MiB reply through the proxy against the same reply straight from drelk-mock, and the
//   proxy's peak memory above idle meanwhile;
// - 64 kept-alive clients for 10 s (wrk): no failed exchange, and every exchange in the history.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/spawn.h"
#include "codec/url_codec.h"
#include "pipeline/cipher_mode.h"
#include "tests/support/cli_runner.h"

namespace {

using Clock = std::chrono::steady_clock;
using drelk::test::FreeLoopbackPort;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kWrk = "/usr/bin/wrk";
constexpr const char* kMock = DRELK_BIN_DIR "/drelk-mock";
constexpr int kSequential = 1000;
constexpr size_t kLargeReply = size_t{100} << 20;
constexpr long kHistoryMaxReply = 16 << 20;  // the default: the memory bound is drawn from it

drelk::bench::ScratchDir& Scratch() {
  static drelk::bench::ScratchDir dir("drelk-bench-proxy");
  return dir;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A child process, its streams in files and `env` added; SIGTERM (SIGKILL after 30 s) when it
// goes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& err,
          const std::vector<std::string>& env = {}, const std::string& out = "/dev/null") {
    pid_ = fork();
    if (pid_ != 0) return;
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> av;
    for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
    execv(av[0], av.data());
    _exit(127);
  }
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }
  bool WaitListening(int port) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (!Running()) return false;
      if (drelk::bench::AcceptsOnLoopback(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto deadline = Clock::now() + std::chrono::seconds(30);
      while (waitpid(pid_, &status_, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status_, 0);
          status_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      pid_ = -1;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A field of /proc/PID/status in KiB; -1 when it cannot be read.
long StatusKiB(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

// One kept-alive connection that posts a request and reads the whole answer.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    if (fd_ < 0 || setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request`, reads the answer's head and its Content-Length body; the body's size, or -1
  // for anything but a 200.
  long long Exchange(const std::string& request) {
    if (fd_ < 0 || send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
                       static_cast<ssize_t>(request.size()))
      return -1;
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return -1;
    if (in_.compare(0, 12, "HTTP/1.1 200") != 0) return -1;
    std::string head = in_.substr(0, end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t cl = head.find("content-length:");
    if (cl == std::string::npos) return -1;
    const long long length = std::stoll(head.substr(cl + 15));
    in_.erase(0, end + 4);
    long long left = length;
    for (;;) {
      const long long take = std::min<long long>(left, static_cast<long long>(in_.size()));
      in_.erase(0, static_cast<size_t>(take));
      left -= take;
      if (left == 0) return length;
      if (!Fill()) return -1;
    }
  }

 private:
  bool Fill() {
    char buf[1 << 16];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string in_;
};

std::string PostRequest(const std::string& body) {
  return "POST /api/test HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A small Drelk_rc4 request as a send test makes it.
std::string SmallBody() {
  const drelk::Text params =
      "&api=user.info&date=2026-01-01 00:00:00&md5=bench&mutualkey=bench-key&DRelkSeSsL=&maxoror="
      "bench&uid=10001&fields=nick,level,expire";
  return "&parameter=" + drelk::UrlEncodeText(drelk::EncryptForSend(drelk::CipherMode::Rc4, params,
                                                                    drelk::bench::kPassword));
}

// A throwaway settings folder for the proxy: the history may hold everything the run makes.
std::string SettingsDir(const std::string& name) {
  const std::string dir = Scratch() / name;
  std::filesystem::create_directories(dir + "/home");
  std::ofstream(dir + "/data.ini")
      << "[tester]\r\nhistory=1\r\nhistory_max_rows=100000000\r\n"
      << "history_max_mb=100000\r\nhistory_max_reply=" << kHistoryMaxReply << "\r\n";
  return dir;
}

std::vector<std::string> HomeOf(const std::string& dir) {
  return {"HOME=" + dir + "/home", "XDG_DATA_HOME=" + dir + "/home/data",
          std::string("DRELK_PASSWORD=") + drelk::bench::kPassword};
}

// drelk-cli proxy in front of `upstreamPort`, recording into `dir`'s history.
std::unique_ptr<Process> StartProxy(const std::string& dir, int port, int upstreamPort) {
  auto p = std::make_unique<Process>(
      std::vector<std::string>{drelk::bench::kCli, "proxy", "--listen",
                               "127.0.0.1:" + std::to_string(port), "--upstream",
                               "http://127.0.0.1:" + std::to_string(upstreamPort), "--settings",
                               dir, "--quiet"},
      dir + "/proxy.err", HomeOf(dir));
  if (!p->WaitListening(port)) return nullptr;
  return p;
}

// The entries of `dir`'s history.
long HistoryCount(const std::string& dir) {
  const std::string out = dir + "/list.json";
  const std::string cmd = "env HOME=" + dir + "/home XDG_DATA_HOME=" + dir + "/home/data " +
                          drelk::bench::kCli + " history list --json --limit 0 > " + out;
  if (std::system(cmd.c_str()) != 0) return -1;
  const std::string json = ReadFile(out);
  long n = 0;
  for (size_t at = json.find("\"id\":"); at != std::string::npos; at = json.find("\"id\":", at + 1))
    ++n;
  return n;
}

struct Servers {
  int mockPort = 0, largePort = 0;
  std::unique_ptr<Process> mock, large;
  std::string problem;
};

Servers& TheServers() {
  static Servers s = [] {
    Servers v;
    v.mockPort = FreeLoopbackPort();
    v.mock = std::make_unique<Process>(
        std::vector<std::string>{kMock, "--port", std::to_string(v.mockPort), "--mode", "rc4",
                                 "--password", drelk::bench::kPassword},
        Scratch() / "mock.err");
    if (!v.mock->WaitListening(v.mockPort)) v.problem = "drelk-mock did not start";
    // The large reply: plain mode, letters only, so the mock sends the file's bytes.
    {
      std::ofstream big(Scratch() / "large.txt", std::ios::binary);
      std::string block(1 << 20, 'x');
      for (size_t i = 0; i < kLargeReply / block.size(); ++i) big << block;
    }
    v.largePort = FreeLoopbackPort();
    v.large = std::make_unique<Process>(
        std::vector<std::string>{kMock, "--port", std::to_string(v.largePort), "--mode", "plain",
                                 "--reply", Scratch() / "large.txt"},
        Scratch() / "large.err");
    if (!v.large->WaitListening(v.largePort))
      v.problem = "drelk-mock with the large reply did not start";
    return v;
  }();
  return s;
}

// The seconds of 1,000 sequential exchanges over one kept-alive connection to `port` (after one
// to warm up); -1 when one failed.
double Sequential(int port, const std::string& request) {
  Client client(port);
  if (client.Exchange(request) < 0) return -1;
  const auto start = Clock::now();
  for (int i = 0; i < kSequential; ++i)
    if (client.Exchange(request) < 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The microseconds each proxy adds to an exchange (medians of the rounds).
struct Added {
  double direct = -1, proxy = -1, nginx = -1;
};
Added& AddedLatency() {
  static Added a;
  return a;
}

constexpr int kRounds = 7;

// drelk-mock direct, through our proxy and through nginx, in turn, kRounds times: the load of a
// shared machine falls on all three alike. The time is the proxy's median round.
void BM_Sequential(benchmark::State& state) {
  Servers& s = TheServers();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  const std::string dir = SettingsDir("sequential");
  const int proxyPort = FreeLoopbackPort();
  std::unique_ptr<Process> proxy = StartProxy(dir, proxyPort, s.mockPort);
  if (!proxy) return state.SkipWithError("drelk-cli proxy did not start");
  const std::string p = Scratch() / "nginx";
  std::filesystem::create_directories(p);
  const int nginxPort = FreeLoopbackPort();
  std::string conf = ReadFile(DRELK_BENCH_DIR "/nginx_proxy.conf");
  auto fill = [&conf](const std::string& key, const std::string& value) {
    for (size_t at; (at = conf.find(key)) != std::string::npos;)
      conf.replace(at, key.size(), value);
  };
  fill("@PREFIX@", p);
  fill("@PORT@", std::to_string(nginxPort));
  fill("@UPSTREAM@", std::to_string(s.mockPort));
  std::ofstream(p + "/nginx.conf") << (geteuid() == 0 ? "user root;\n" : "") << conf;
  Process nginx(
      {kNginx, "-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log", "-g", "daemon off;"},
      p + "/stderr");
  if (!nginx.WaitListening(nginxPort)) return state.SkipWithError("nginx did not start");
  const std::string request = PostRequest(SmallBody());
  for (auto _ : state) {
    std::vector<double> direct, ours, theirs;
    for (int round = 0; round < kRounds; ++round) {
      direct.push_back(Sequential(s.mockPort, request));
      ours.push_back(Sequential(proxyPort, request));
      theirs.push_back(Sequential(nginxPort, request));
      if (direct.back() < 0 || ours.back() < 0 || theirs.back() < 0)
        return state.SkipWithError("an exchange failed");
    }
    const double d = Median(direct), o = Median(ours), n = Median(theirs);
    state.SetIterationTime(o);
    Added& a = AddedLatency();
    a.direct = d * 1e6 / kSequential;
    a.proxy = (o - d) * 1e6 / kSequential;
    a.nginx = (n - d) * 1e6 / kSequential;
    state.counters["direct_us"] = a.direct;
    state.counters["proxy_added_us"] = a.proxy;
    state.counters["nginx_added_us"] = a.nginx;
  }
  proxy->Stop();
  state.counters["recorded"] = static_cast<double>(HistoryCount(dir));
}

// The time of the 100 MiB reply from `port`.
bool Large(benchmark::State& state, int port) {
  const std::string request = PostRequest("&parameter=" + drelk::UrlEncodeText("&api=big"));
  for (auto _ : state) {
    Client client(port);
    const auto start = Clock::now();
    if (client.Exchange(request) != static_cast<long long>(kLargeReply)) {
      state.SkipWithError("the large reply did not come whole");
      return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeReply));
  return true;
}

void BM_LargeDirect(benchmark::State& state) {
  Servers& s = TheServers();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  Large(state, s.largePort);
}

long& ProxyGrowthKiB() {
  static long kib = -1;
  return kib;
}

void BM_LargeProxy(benchmark::State& state) {
  Servers& s = TheServers();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  const std::string dir = SettingsDir("large");
  const int port = FreeLoopbackPort();
  std::unique_ptr<Process> proxy = StartProxy(dir, port, s.largePort);
  if (!proxy) return state.SkipWithError("drelk-cli proxy did not start");
  // The high-water mark from idle on.
  if (!(std::ofstream("/proc/" + std::to_string(proxy->pid()) + "/clear_refs") << "5"))
    return state.SkipWithError("cannot reset the proxy's peak memory");
  const long idle = StatusKiB(proxy->pid(), "VmRSS:");
  if (!Large(state, port)) return;
  // The recording of the last exchange is part of the peak: the proxy stops after it.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (HistoryCount(dir) < state.iterations() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long peak = StatusKiB(proxy->pid(), "VmHWM:");
  ProxyGrowthKiB() = idle >= 0 && peak >= 0 ? peak - idle : -1;
  state.counters["peak_above_idle_MiB"] = static_cast<double>(ProxyGrowthKiB()) / 1024;
}

struct LoadResult {
  long requests = 0, bad = 0, recorded = 0, handed = -1;
  double rate = 0;
  std::string problem;
};
LoadResult& Load() {
  static LoadResult r;
  return r;
}

void BM_Concurrent64(benchmark::State& state) {
  Servers& s = TheServers();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  const std::string dir = SettingsDir("concurrent");
  const int port = FreeLoopbackPort();
  std::unique_ptr<Process> proxy = StartProxy(dir, port, s.mockPort);
  if (!proxy) return state.SkipWithError("drelk-cli proxy did not start");
  std::ofstream(dir + "/post.lua") << "wrk.method = \"POST\"\nwrk.body = \"" << SmallBody()
                                   << "\"\nwrk.headers[\"Content-Type\"] = "
                                      "\"application/x-www-form-urlencoded\"\n";
  LoadResult& r = Load();
  for (auto _ : state) {
    const auto start = Clock::now();
    Process wrk({kWrk, "-t2", "-c64", "-d10s", "-s", dir + "/post.lua",
                 "http://127.0.0.1:" + std::to_string(port) + "/api/test"},
                dir + "/wrk.err", {}, dir + "/wrk.out");
    while (wrk.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // wrk's count of answers, and of non-2xx answers and socket errors.
  std::istringstream report(ReadFile(dir + "/wrk.out"));
  for (std::string line; std::getline(report, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (line.find("requests in") != std::string::npos)
      r.requests = std::strtol(first.c_str(), nullptr, 10);
    if (first == "Requests/sec:") words >> r.rate;
    if (first == "Non-2xx")
      r.bad += std::strtol(line.substr(line.rfind(' ') + 1).c_str(), nullptr, 10);
    if (first == "Socket")
      for (std::string word; words >> word;)
        if (std::isdigit(static_cast<unsigned char>(word[0])))
          r.bad += std::strtol(word.c_str(), nullptr, 10);
  }
  proxy->Stop();
  const std::string err = ReadFile(dir + "/proxy.err");
  if (size_t at = err.find("exchanges: "); at != std::string::npos)
    r.handed = std::strtol(err.c_str() + at + 11, nullptr, 10);
  r.recorded = HistoryCount(dir);
  state.counters["exchanges"] = static_cast<double>(r.handed);
  state.counters["wrk_answers"] = static_cast<double>(r.requests);
  state.counters["wrk_failed"] = static_cast<double>(r.bad);
  state.counters["req_per_s"] = r.rate;
  state.counters["recorded"] = static_cast<double>(r.recorded);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const char* tool : {kWrk, kNginx}) {
    if (access(tool, X_OK) != 0) {
      std::printf("bench_proxy: skipped, %s is not installed (packages wrk, nginx-light)\n", tool);
      return 0;
    }
  }
  auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(
        benchmark::kMillisecond);
  };
  add("BM_Sequential1000x7/proxy", BM_Sequential);
  add("BM_Reply100MiB/direct", BM_LargeDirect);
  add("BM_Reply100MiB/proxy", BM_LargeProxy);
  add("BM_Concurrent64For10s/proxy", BM_Concurrent64);
  drelk::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const Added& a = AddedLatency(); a.proxy > 0 && a.nginx > 0)
    std::printf(
        "added latency per exchange (median of %d rounds of %d, direct %.1f us): proxy "
        "%.1f us, nginx proxy_pass %.1f us; ratio %.3f (target <= 1.5)\n",
        kRounds, kSequential, a.direct, a.proxy, a.nginx, a.proxy / a.nginx);
  if (const double r = reporter.Ratio("BM_Reply100MiB/direct", "BM_Reply100MiB/proxy"); r > 0)
    std::printf("100 MiB reply: proxy throughput / direct %.3f (target >= 0.8)\n", r);
  if (ProxyGrowthKiB() >= 0)
    std::printf("proxy peak memory above idle: %.1f MiB (bound 64 + 4 x %ld MiB = %ld MiB)\n",
                static_cast<double>(ProxyGrowthKiB()) / 1024, kHistoryMaxReply >> 20,
                64 + 4 * (kHistoryMaxReply >> 20));
  const LoadResult& r = Load();
  if (r.handed >= 0)
    std::printf(
        "64 clients for 10 s: wrk %ld answers (%.0f/s), %ld failed; the proxy handled %ld "
        "exchanges, %ld recorded (every one: %s)\n",
        r.requests, r.rate, r.bad, r.handed, r.recorded, r.handed == r.recorded ? "yes" : "NO");
  benchmark::Shutdown();
  return 0;
}
