// The event-pump hook on a clock moved by hand: when it runs events, and how seldom the cheap
// path looks at the time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "codec/heartbeat.h"

namespace drelk {
namespace {

using std::chrono::milliseconds;

// A steady clock that moves only when told to, and counts how often it was read.
class FakeClock {
 public:
  Heartbeat::ClockSource Source() {
    return [this] {
      ++reads_;
      return now_;
    };
  }
  // Sets the time to `ms` after the clock's start.
  void At(int ms) { now_ = start_ + milliseconds(ms); }
  void Advance(int ms) { now_ += milliseconds(ms); }
  int reads() const { return reads_; }

 private:
  // Well after the clock's epoch, where a fresh hook's "last run" lies.
  const Heartbeat::Clock::time_point start_ =
      Heartbeat::Clock::time_point() + std::chrono::hours(1);
  Heartbeat::Clock::time_point now_ = start_;
  int reads_ = 0;
};

struct Schedule {
  const char* name;
  int intervalMs;
  std::vector<std::pair<int, bool>> polls;  // when Poll is called, and whether events run then
};
void PrintTo(const Schedule& s, std::ostream* os) {
  *os << s.name;
}

class PollSchedule : public testing::TestWithParam<Schedule> {};

TEST_P(PollSchedule, RunsEventsOncePerIntervalSinceTheLastRun) {
  const Schedule& s = GetParam();
  FakeClock clock;
  int runs = 0;
  Heartbeat pump([&] { ++runs; }, milliseconds(s.intervalMs), 2048, clock.Source());
  int expected = 0;
  for (const auto& [at, runsNow] : s.polls) {
    clock.At(at);
    pump.Poll();
    if (runsNow) ++expected;
    EXPECT_EQ(runs, expected) << "poll at " << at << " ms";
  }
  EXPECT_EQ(clock.reads(), static_cast<int>(s.polls.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, PollSchedule,
    testing::Values(
        // The first poll runs at once; a whole interval after the last run runs again.
        Schedule{"TenMs",
                 10,
                 {{0, true},
                  {5, false},
                  {9, false},
                  {10, true},
                  {15, false},
                  {25, true},
                  {34, false},
                  {35, true}}},
        // After a long gap one run, and the next interval counts from it, not from the plan.
        Schedule{"NoCatchingUpAfterAGap", 10, {{0, true}, {100, true}, {101, false}, {110, true}}},
        Schedule{"ZeroRunsOnEveryPoll", 0, {{0, true}, {0, true}, {1, true}, {1, true}}},
        Schedule{"TheClockStandingStillRunsOnce", 10, {{3, true}, {3, false}, {3, false}}}),
    [](const auto& p) { return std::string(p.param.name); });

class CheapPath : public testing::TestWithParam<unsigned> {};

TEST_P(CheapPath, LooksAtTheClockOnceEveryCheckEveryCalls) {
  const unsigned every = GetParam() ? GetParam() : 1;  // 0 is taken as 1
  FakeClock clock;
  int runs = 0;
  Heartbeat pump([&] { ++runs; }, milliseconds(0), GetParam(), clock.Source());
  for (unsigned i = 1; i <= 3 * every; ++i) {
    pump();
    ASSERT_EQ(clock.reads(), static_cast<int>(i / every)) << "call " << i;
    ASSERT_EQ(runs, static_cast<int>(i / every)) << "call " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, CheapPath, testing::Values(0u, 1u, 3u, 2048u));

TEST(CheapPath, RunsOnlyWhenTheIntervalPassedAtALook) {
  FakeClock clock;
  int runs = 0;
  Heartbeat pump([&] { ++runs; }, milliseconds(10), 4, clock.Source());
  // 4 ms of work per call: 16 ms between looks, a run on every look.
  for (int look = 1; look <= 5; ++look) {
    for (int i = 0; i < 4; ++i) {
      clock.Advance(4);
      pump();
    }
    EXPECT_EQ(runs, look) << "look " << look;
  }
  // Now 1 ms of work per call: 4 ms between looks, a run on every third look.
  runs = 0;
  for (int look = 1; look <= 9; ++look) {
    for (int i = 0; i < 4; ++i) {
      clock.Advance(1);
      pump();
    }
    EXPECT_EQ(runs, look / 3) << "look " << look;
  }
}

TEST(CheapPath, PollAndForceStartTheCountdownAgain) {
  for (void (Heartbeat::*restart)() : {&Heartbeat::Poll, &Heartbeat::Force}) {
    FakeClock clock;
    Heartbeat pump([] {}, milliseconds(0), 4, clock.Source());
    for (int i = 0; i < 3; ++i) pump();
    EXPECT_EQ(clock.reads(), 0);
    (pump.*restart)();
    EXPECT_EQ(clock.reads(), 1);
    for (int i = 0; i < 3; ++i) pump();
    EXPECT_EQ(clock.reads(), 1);
    pump();
    EXPECT_EQ(clock.reads(), 2);
  }
}

TEST(Force, RunsWhateverTheIntervalAndTheNextIntervalCountsFromIt) {
  FakeClock clock;
  int runs = 0;
  Heartbeat pump([&] { ++runs; }, milliseconds(10), 2048, clock.Source());
  pump.Poll();
  EXPECT_EQ(runs, 1);
  clock.At(2);
  pump.Force();
  pump.Force();
  EXPECT_EQ(runs, 3);
  clock.At(11);
  pump.Poll();
  EXPECT_EQ(runs, 3);
  clock.At(12);
  pump.Poll();
  EXPECT_EQ(runs, 4);
}

TEST(NoEvents, AHookWithoutEventsNeverLooksAtTheClock) {
  FakeClock clock;
  Heartbeat pump({}, milliseconds(0), 1, clock.Source());
  for (int i = 0; i < 10; ++i) pump();
  pump.Poll();
  KeepGoing(&pump);
  KeepGoing(nullptr);
  EXPECT_EQ(clock.reads(), 0);
}

}  // namespace
}  // namespace drelk
