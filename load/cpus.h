// How many CPUs this process may run on: the affinity mask, and the cgroup v2 quota above it.
#pragma once

#include <optional>
#include <string_view>

namespace drelk {

// The CPUs of the process's affinity mask (sched_getaffinity), at most the quota of the cgroup
// (cpu.max, quota / period rounded up), at least 1.
int AvailableCpus();

// The CPUs a cpu.max text allows ("max 100000": none set; "150000 100000": 2), nothing when the
// text is not one.
std::optional<int> CpuMaxLimit(std::string_view cpuMax);

}  // namespace drelk
