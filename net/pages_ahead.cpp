#include "net/pages_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace drelk {

void PagesAhead::Start(const char* buffer, size_t capacity) {
  Stop();
  if (capacity < kFrom) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<uintptr_t>(buffer) + page - 1) / page * page;
  const auto end = (reinterpret_cast<uintptr_t>(buffer) + capacity) / page * page;
  if (end <= begin) return;
  base_ = buffer;
  received_ = 0;
  stop_ = false;
  thread_ = std::thread([this, begin, end, page] { Map(begin, end, page); });
}

void PagesAhead::Map(uintptr_t begin, uintptr_t end, uintptr_t page) {
  const auto origin = reinterpret_cast<uintptr_t>(base_);
  uintptr_t mapped = begin;
  while (!stop_.load(std::memory_order_relaxed) && mapped < end) {
    const uintptr_t want = std::min<uintptr_t>(
        end, (origin + received_.load(std::memory_order_relaxed) + kAhead) / page * page);
    if (mapped + kStep > want && want < end) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    const uintptr_t to = std::min<uintptr_t>(want, mapped + kStep);
#ifdef MADV_POPULATE_WRITE
    // A kernel without it says so at once, and the receiving thread takes its faults as usual.
    if (madvise(reinterpret_cast<void*>(mapped), to - mapped, MADV_POPULATE_WRITE) != 0) return;
#else
    return;
#endif
    mapped = to;
  }
}

}  // namespace drelk
