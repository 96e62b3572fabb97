#include "codec/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace drelk {

namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A decimal number at the start of `text`, which it leaves after the number; nothing when none.
std::optional<unsigned long long> TakeNumber(std::string_view& text) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

// The CPUs of the affinity mask; the mask may be larger than a cpu_set_t on machines with many
// CPUs, so it grows until the call takes it.
unsigned AffinityCpus() {
  for (size_t cpus = CPU_SETSIZE; cpus <= (size_t{1} << 16); cpus *= 2) {
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                         [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    CPU_ZERO_S(bytes, set.get());
    if (sched_getaffinity(0, bytes, set.get()) == 0)
      return static_cast<unsigned>(CPU_COUNT_S(bytes, set.get()));
    if (errno != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::optional<unsigned> CpusOfQuota(std::string_view cpuMax) {
  if (cpuMax.substr(0, 3) == "max") return std::nullopt;
  const std::optional<unsigned long long> quota = TakeNumber(cpuMax);
  if (!quota) return std::nullopt;
  unsigned long long period = 100000;
  if (!cpuMax.empty() && cpuMax.front() == ' ') {
    cpuMax.remove_prefix(1);
    const std::optional<unsigned long long> given = TakeNumber(cpuMax);
    if (!given || *given == 0) return std::nullopt;
    period = *given;
  }
  if (!cpuMax.empty() && cpuMax != "\n") return std::nullopt;
  const unsigned long long cpus = (*quota + period - 1) / period;
  return static_cast<unsigned>(std::clamp<unsigned long long>(cpus, 1, 1u << 20));
}

std::optional<unsigned> CgroupCpuLimit(const std::string& cgroupRoot, std::string_view selfCgroup) {
  // The v2 line is "0::PATH"; a v1 hierarchy's lines name a controller between the colons.
  std::string_view path;
  for (std::string_view rest = selfCgroup; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.substr(0, 3) == "0::") path = line.substr(3);
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::optional<unsigned> limit;
  // Every cgroup from the root down to ours: the tightest quota holds.
  for (size_t at = 0; at != std::string_view::npos;) {
    at = path.find('/', at + 1);
    const std::string_view upTo = path.substr(0, at);
    if (upTo.find("..") != std::string_view::npos) return limit;
    const std::optional<unsigned> cpus =
        CpusOfQuota(ReadSmallFile(cgroupRoot + std::string(upTo) + "/cpu.max"));
    if (cpus) limit = limit ? std::min(*limit, *cpus) : *cpus;
  }
  return limit;
}

unsigned AvailableCpus() {
  unsigned cpus = std::max(1u, AffinityCpus());
  if (const std::optional<unsigned> quota =
          CgroupCpuLimit("/sys/fs/cgroup", ReadSmallFile("/proc/self/cgroup")))
    cpus = std::min(cpus, *quota);
  return std::max(1u, cpus);
}

}  // namespace drelk
