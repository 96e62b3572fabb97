// Whole processes for the benchmarks that compare drelk-cli with the tools a user would run: one
// run's wall time and peak memory, and the median of several.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/cpu_count.h"

extern char** environ;

namespace drelk::bench {

// The CPU a benchmark's server runs on and the one its client runs on, when the process may use
// two; -1 leaves a process unpinned.
inline int ServerCpu() {
  return AvailableCpus() >= 2 ? 0 : -1;
}
inline int ClientCpu() {
  return AvailableCpus() >= 2 ? 1 : -1;
}

// True when something accepts TCP connections on the loopback `port`.
inline bool AcceptsOnLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A child on one CPU (-1: anywhere), its standard output and error to files; its pid.
inline pid_t SpawnPinned(const std::vector<std::string>& argv, int cpu, const std::string& out,
                         const std::string& err) {
  std::vector<char*> av;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
  }
  const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
  execv(av[0], av.data());
  _exit(127);
}

struct ProcessRun {
  double seconds = 0;
  double peakMiB = 0;  // the largest resident set of the process and the children it waited for
  int status = -1;     // exit status, -1 when it did not exit normally or did not start
};

// GNU time's report of the peak resident set: a process started straight from a large parent
// would carry the parent's peak in its own (the figure survives exec), so the peak is measured
// by a small process in between.
constexpr const char* kTime = "/usr/bin/time";

// Runs `argv` with standard input from `in` and standard output to `out` (files; empty: none),
// standard error to /dev/null, and waits for it.
inline ProcessRun RunProcess(std::vector<std::string> argv, const std::string& in,
                             const std::string& out) {
  ProcessRun run;
  const std::string peakFile =
      (std::filesystem::temp_directory_path() / ("drelk-bench-peak-" + std::to_string(getpid())))
          .string();
  const bool timed = access(kTime, X_OK) == 0;
  if (timed) argv.insert(argv.begin(), {kTime, "-f", "%M", "-o", peakFile});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> av;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, av[0], &actions, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;  // KiB on Linux
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (timed) {
    if (std::FILE* f = std::fopen(peakFile.c_str(), "r")) {
      long kib = 0;
      if (std::fscanf(f, "%ld", &kib) == 1) run.peakMiB = static_cast<double>(kib) / 1024;
      std::fclose(f);
    }
    std::remove(peakFile.c_str());
  }
  return run;
}

// A shell command line (a pipeline of the tools), as RunProcess.
inline ProcessRun RunShell(const std::string& command) {
  return RunProcess({"/bin/sh", "-c", command}, "", "");
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A folder in memory when there is one (/dev/shm), else the temporary folder; removed on exit.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    std::filesystem::path base = "/dev/shm";
    std::error_code ec;
    if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
    path_ = base / (name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string operator/(const std::string& file) const { return (path_ / file).string(); }

 private:
  std::filesystem::path path_;
};

// The program the process benchmarks run, and what they hand the reference tools.
inline constexpr const char* kCli = DRELK_BIN_DIR "/drelk-cli";
inline constexpr const char* kPassword = "drelk-bench-pw16";  // 16 bytes: openssl's RC4 key length
// OpenSSL 3 has RC4 and DES only in its legacy provider.
inline constexpr const char* kLegacy = " -provider legacy -provider default";

// Bytes as the hexadecimal digits openssl's -K takes.
inline std::string HexOf(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

}  // namespace drelk::bench
