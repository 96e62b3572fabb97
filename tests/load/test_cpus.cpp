// The CPUs a load run may use: the cgroup quota read, and never more than the affinity mask.
#include <gtest/gtest.h>
#include <sched.h>

#include "load/cpus.h"

namespace drelk {
namespace {

struct CpuMaxCase {
  const char* text;
  std::optional<int> cpus;
};

class CpuMax : public ::testing::TestWithParam<CpuMaxCase> {};

TEST_P(CpuMax, QuotaOverPeriodRoundedUp) {
  EXPECT_EQ(CpuMaxLimit(GetParam().text), GetParam().cpus) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CpuMax,
    ::testing::Values(CpuMaxCase{"max 100000\n", std::nullopt}, CpuMaxCase{"200000 100000\n", 2},
                      CpuMaxCase{"150000 100000", 2}, CpuMaxCase{"50000 100000", 1},
                      CpuMaxCase{"", std::nullopt}, CpuMaxCase{"abc 100000", std::nullopt},
                      CpuMaxCase{"100000 0", std::nullopt}));

TEST(AvailableCpus, NeverMoreThanTheAffinityMaskAllows) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int mask = CPU_COUNT(&set);
  EXPECT_GE(AvailableCpus(), 1);
  EXPECT_LE(AvailableCpus(), mask);
  // Narrowed to one CPU, the count follows.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(AvailableCpus(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

}  // namespace
}  // namespace drelk
