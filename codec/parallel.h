// Splits large, independent work over the machine's cores while the calling thread keeps the
// heartbeat going: its progress callback is called and its stop flag ends the work between blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/cpu_count.h"
#include "codec/heartbeat.h"

namespace drelk {

// Inputs below this size are not worth the threads: the work runs on the calling thread.
inline constexpr size_t kParallelFrom = size_t{16} << 20;

// Runs work(0) .. work(blocks - 1), each exactly once, on up to `maxThreads` threads (0: one per
// CPU the process may use, at most 8); the calling thread polls `heartbeat` about every millisecond
// until all are done. False when the heartbeat said stop: blocks not yet begun are skipped, those
// running finish.
inline bool RunBlocksInParallel(size_t blocks, const std::function<void(size_t)>& work,
                                Heartbeat* heartbeat, unsigned maxThreads = 0) {
  if (blocks == 0) return true;
  if (heartbeat && heartbeat->Stopped()) return false;
  unsigned threads = maxThreads ? maxThreads : std::min(8u, AvailableCpus());
  threads = static_cast<unsigned>(std::min<size_t>(std::max(1u, threads), blocks));
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = threads;
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // The stop flag is an atomic the workers may read themselves.
      for (size_t b; !stop.load(std::memory_order_relaxed) &&
                     !(heartbeat && heartbeat->Stopped()) &&
                     (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;)
        work(b);
      std::lock_guard lock(mutex);
      if (--running == 0) finished.notify_one();
    });
  }
  bool goOn = true;
  {
    std::unique_lock lock(mutex);
    while (running > 0) {
      finished.wait_for(lock, std::chrono::milliseconds(1));
      if (running == 0 || !goOn) continue;
      lock.unlock();
      goOn = PollKeepGoing(heartbeat);
      if (!goOn) stop = true;
      lock.lock();
    }
  }
  // A flag set while the last blocks ran leaves blocks undone all the same.
  if (goOn && heartbeat && heartbeat->Stopped()) goOn = false;
  for (std::thread& t : pool) t.join();
  return goOn;
}

}  // namespace drelk
