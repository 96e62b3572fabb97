// How many CPUs this process may run on: its affinity mask (taskset, cpusets) and the CPU quota
// of its cgroup (cgroup v2 cpu.max, as container limits set it). The count of the machine's
// CPUs ignores both, and threads beyond these only wait for each other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelk {

// The CPUs a cpu.max file allows: its quota over its period, rounded up, at least 1. Nothing
// for "max" (no limit) or text that is not "QUOTA PERIOD" (a period given alone counts 100000).
std::optional<unsigned> CpusOfQuota(std::string_view cpuMax);

// The smallest quota on the way from the cgroup root to the process's own cgroup: `cgroupRoot`
// is where cgroup v2 is mounted, `selfCgroup` the text of /proc/self/cgroup ("0::/a/b"). Nothing
// when no cgroup on the way sets one (or the process is not in a v2 hierarchy).
std::optional<unsigned> CgroupCpuLimit(const std::string& cgroupRoot, std::string_view selfCgroup);

// The CPUs this process may use: those of its affinity mask (sched_getaffinity), no more than
// its cgroup's quota (/sys/fs/cgroup), at least 1.
unsigned AvailableCpus();

}  // namespace drelk
