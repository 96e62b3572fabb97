// What long work (the decoders, the HTTP read loop) takes from its caller: a stop flag that ends
// it early, and a progress callback it calls now and then. The work calls the cheap path often;
// the heartbeat itself decides when to look at the clock and call back, so loops stay fast.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

namespace drelk {

class Heartbeat {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the hook reads the time; empty means Clock::now. Tests give a clock they move by hand.
  using ClockSource = std::function<Clock::time_point()>;

  // `run` is the progress callback, called at most once per `interval`; the clock is looked at
  // every `checkEvery` calls of the cheap path. Without it the heartbeat only carries the stop
  // flag.
  explicit Heartbeat(std::function<void()> run = {},
                     std::chrono::milliseconds interval = std::chrono::milliseconds(10),
                     unsigned checkEvery = 2048, ClockSource clock = {})
      : run_(std::move(run)),
        clock_(std::move(clock)),
        interval_(interval),
        checkEvery_(checkEvery ? checkEvery : 1),
        countdown_(checkEvery_) {}

  // Cheap path for tight loops: a countdown, and now and then a look at the clock. False once
  // the stop flag is set (seen on the slow path only): the caller ends its loop.
  bool operator()() {
    if (--countdown_ == 0) return Continue();
    return true;
  }

  // Looks at the clock now and calls back when the interval has passed.
  void Poll() {
    countdown_ = checkEvery_;
    if (!run_) return;
    const Clock::time_point now = Now();
    if (now - last_ < interval_) return;
    last_ = now;
    run_();
  }

  // Poll, then whether the work goes on: false once the stop flag is set.
  bool Continue() {
    Poll();
    return !Stopped();
  }

  // The flag that asks the loops calling this hook to stop (a cancel button's); none by default.
  // A loop that stops early leaves an incomplete result, which its caller throws away.
  void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }
  bool Stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

  // Calls back now, whatever the interval.
  void Force() {
    countdown_ = checkEvery_;
    last_ = Now();
    if (run_) run_();
  }

 private:
  // Read on the slow path only: the cheap path stays a countdown.
  Clock::time_point Now() const { return clock_ ? clock_() : Clock::now(); }

  std::function<void()> run_;
  ClockSource clock_;
  std::chrono::milliseconds interval_;
  unsigned checkEvery_;
  unsigned countdown_;
  Clock::time_point last_{};
  const std::atomic<bool>* stop_ = nullptr;
};

// Calls the cheap path of a hook that may be absent; false when the loop is to stop.
inline bool KeepGoing(Heartbeat* heartbeat) {
  return !heartbeat || (*heartbeat)();
}

// The slow path of a hook that may be absent, for loops that call it once per block of work.
inline bool PollKeepGoing(Heartbeat* heartbeat) {
  return !heartbeat || heartbeat->Continue();
}

}  // namespace drelk
