// What the benchmark programs share for their closing lines: each run's time kept by name, and
// the peak resident memory one piece of work adds, measured in a child process.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace drelk::bench {

// Console output as usual, and the adjusted real time per iteration of every run kept by name.
class TimeKeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // The time of the run named `name`, else of the first whose name starts with it; -1 if none.
  double Time(const std::string& name) const {
    if (auto it = times_.find(name); it != times_.end()) return it->second;
    for (const auto& [run, time] : times_)
      if (run.rfind(name, 0) == 0) return time;
    return -1;
  }

  // Time(ours) / Time(reference); -1 when either did not run.
  double Ratio(const std::string& ours, const std::string& reference) const {
    const double a = Time(ours), b = Time(reference);
    return a < 0 || b <= 0 ? -1 : a / b;
  }

 private:
  std::map<std::string, double> times_;
};

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when it is not there.
inline long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

// The peak resident growth of `work` in KiB, run in a forked child whose high-water mark is reset
// first, so nothing the parent holds counts; -1 when it cannot be measured or `work` says false.
inline long PeakGrowthKiB(const std::function<bool()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    long growth = -1;
    if (std::ofstream("/proc/self/clear_refs") << "5") {
      const long before = StatusKiB("VmRSS:");
      const bool done = work();
      const long peak = StatusKiB("VmHWM:");
      if (done && before >= 0 && peak >= 0) growth = peak - before;
    }
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(0);
  }
  close(fds[1]);
  long growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return growth;
}

}  // namespace drelk::bench
