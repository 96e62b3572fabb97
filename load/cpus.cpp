#include "load/cpus.h"

#include <sched.h>

#include <charconv>
#include <fstream>
#include <string>

namespace drelk {

namespace {

// The cgroup v2 folder of this process, from the "0::PATH" line of /proc/self/cgroup.
std::string OwnCgroupDir() {
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
  return {};
}

}  // namespace

std::optional<int> CpuMaxLimit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = text.substr(0, space), period = text.substr(space + 1);
  long long p = 0, q = 0;
  auto [pe, pr] = std::from_chars(period.data(), period.data() + period.size(), p);
  if (pr != std::errc() || pe != period.data() + period.size() || p <= 0) return std::nullopt;
  if (quota == "max") return std::nullopt;
  auto [qe, qr] = std::from_chars(quota.data(), quota.data() + quota.size(), q);
  if (qr != std::errc() || qe != quota.data() + quota.size() || q <= 0) return std::nullopt;
  return static_cast<int>((q + p - 1) / p);
}

int AvailableCpus() {
  int cpus = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  // The quota of this cgroup and of each above it, the smallest counting.
  for (std::string dir = OwnCgroupDir(); dir.size() > std::string("/sys/fs/cgroup").size();) {
    std::ifstream in(dir + "/cpu.max");
    std::string text;
    if (in && std::getline(in, text))
      if (std::optional<int> limit = CpuMaxLimit(text); limit && *limit < cpus) cpus = *limit;
    dir.resize(dir.rfind('/'));
  }
  return cpus < 1 ? 1 : cpus;
}

}  // namespace drelk
