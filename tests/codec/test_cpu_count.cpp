// The CPUs a process may use: cgroup v2 quotas read from a tree of files, and the affinity mask
// of a child process pinned as taskset pins it, which the parallel codecs' thread count follows.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "codec/cpu_count.h"
#include "codec/parallel.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

struct QuotaCase {
  const char* text;
  std::optional<unsigned> cpus;
};

class CpuQuota : public testing::TestWithParam<QuotaCase> {};

TEST_P(CpuQuota, IsTheQuotaOverThePeriodRoundedUp) {
  EXPECT_EQ(CpusOfQuota(GetParam().text), GetParam().cpus) << GetParam().text;
}

// The file's form: "$MAX $PERIOD", "max" for no limit (cgroup-v2.rst, cpu.max).
INSTANTIATE_TEST_SUITE_P(
    CpuMax, CpuQuota,
    testing::Values(QuotaCase{"max 100000\n", std::nullopt}, QuotaCase{"max\n", std::nullopt},
                    QuotaCase{"200000 100000\n", 2u}, QuotaCase{"150000 100000\n", 2u},
                    QuotaCase{"50000 100000\n", 1u}, QuotaCase{"0 100000\n", 1u},
                    QuotaCase{"400000 50000", 8u}, QuotaCase{"300000\n", 3u},
                    QuotaCase{"", std::nullopt}, QuotaCase{"2 cpus\n", std::nullopt},
                    QuotaCase{"100000 0\n", std::nullopt}, QuotaCase{"-1 100000\n", std::nullopt}));

class CgroupLimit : public testing::Test {
 protected:
  void Quota(const std::string& cgroup, const std::string& text) {
    fs::create_directories(root() / cgroup);
    std::ofstream(root() / cgroup / "cpu.max") << text;
  }
  fs::path root() const { return temp_.path(); }
  test::TempDir temp_{"drelk-cgroup"};
};

TEST_F(CgroupLimit, TheTightestQuotaOnTheWayDownHolds) {
  Quota("a", "300000 100000\n");
  Quota("a/b", "max 100000\n");
  EXPECT_EQ(CgroupCpuLimit(root(), "0::/a/b\n"), 3u);
  Quota("a/b", "150000 100000\n");
  EXPECT_EQ(CgroupCpuLimit(root(), "0::/a/b\n"), 2u);
  Quota("a", "max 100000\n");
  Quota("a/b/c", "max 100000\n");
  EXPECT_EQ(CgroupCpuLimit(root(), "0::/a/b/c\n"), 2u);
}

TEST_F(CgroupLimit, NoV2QuotaGivesNothing) {
  Quota("a", "max 100000\n");
  EXPECT_EQ(CgroupCpuLimit(root(), "0::/a\n"), std::nullopt);
  EXPECT_EQ(CgroupCpuLimit(root(), "0::/nowhere\n"), std::nullopt);
  // A v1 hierarchy only: the controllers' lines carry no v2 path.
  Quota("v1", "100000 100000\n");
  EXPECT_EQ(CgroupCpuLimit(root(), "4:memory:/v1\n1:cpu:/v1\n"), std::nullopt);
  EXPECT_EQ(CgroupCpuLimit(root(), ""), std::nullopt);
}

// In a child pinned to two CPUs (what `taskset -c A,B` does): the count is 2 (or the cgroup's
// smaller quota), and the parallel codecs run no more than that many blocks at once. Each block
// waits, up to a deadline, for a third one to run beside it: with more threads than CPUs one
// soon does.
TEST(AvailableCpus, FollowTheAffinityMaskOfAChild) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < 3) GTEST_SKIP() << "fewer than 3 CPUs to choose 2 of";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu)
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &two);
      ++chosen;
    }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    unsigned result[2] = {0, 0};
    if (sched_setaffinity(0, sizeof two, &two) == 0) {
      result[0] = AvailableCpus();
      std::atomic<unsigned> running{0}, most{0};
      RunBlocksInParallel(
          6,
          [&](size_t) {
            const unsigned now = ++running;
            for (unsigned seen = most.load();
                 now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
            while (most.load() < 3 && std::chrono::steady_clock::now() < deadline) {
            }
            --running;
          },
          nullptr);
      result[1] = most.load();
    }
    const bool wrote = write(fds[1], result, sizeof result) == sizeof result;
    _exit(wrote ? 0 : 1);
  }
  close(fds[1]);
  unsigned result[2] = {0, 0};
  const bool read_all = read(fds[0], result, sizeof result) == sizeof result;
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(result[0], 1u);
  EXPECT_LE(result[0], 2u);
  EXPECT_LE(result[1], 2u) << "blocks ran at once on 2 CPUs";
}

}  // namespace
}  // namespace drelk
