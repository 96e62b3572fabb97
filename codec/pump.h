// The event-pump hook: code that may take long (the base64 decoder, the HTTP read loop) calls it
// often; the hook itself decides when to really let window events run, so callers stay fast.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace drelk {

class EventPump {
 public:
  using Clock = std::chrono::steady_clock;

  // `run` lets pending events run once (the GUI's processEvents). It runs at most once per
  // `interval`; the clock is looked at every `checkEvery` calls of the cheap path.
  explicit EventPump(std::function<void()> run = {},
                     std::chrono::milliseconds interval = std::chrono::milliseconds(10),
                     unsigned checkEvery = 2048)
      : run_(std::move(run)),
        interval_(interval),
        checkEvery_(checkEvery ? checkEvery : 1),
        countdown_(checkEvery_) {}

  // Cheap path for tight loops: a countdown, and now and then a look at the clock.
  void operator()() {
    if (--countdown_ == 0) Poll();
  }

  // Looks at the clock now and runs events when the interval has passed.
  void Poll() {
    countdown_ = checkEvery_;
    if (!run_) return;
    auto now = Clock::now();
    if (now - last_ < interval_) return;
    last_ = now;
    run_();
  }

  // Runs events now, whatever the interval.
  void Force() {
    countdown_ = checkEvery_;
    last_ = Clock::now();
    if (run_) run_();
  }

 private:
  std::function<void()> run_;
  std::chrono::milliseconds interval_;
  unsigned checkEvery_;
  unsigned countdown_;
  Clock::time_point last_{};
};

// Calls the cheap path of a hook that may be absent.
inline void Pump(EventPump* pump) {
  if (pump) (*pump)();
}

}  // namespace drelk
