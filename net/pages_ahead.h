// Maps the pages of a large reply buffer ahead of the bytes written into it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace drelk {

// Maps the pages of a large reply buffer a few megabytes ahead of the bytes received, on a
// thread of its own, so the receiving thread copies into memory that is there instead of taking
// a page fault every 4 KiB. Only pages the announced length covers and the bytes so far nearly
// reach are mapped: a server that claims much and sends little costs a few megabytes at most.
// Mapping a page leaves its bytes as they are, so it never disturbs what is being written.
class PagesAhead {
 public:
  PagesAhead() = default;
  ~PagesAhead() { Stop(); }
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // Follows the `capacity` bytes at `buffer`; a buffer too small to be worth a thread is not.
  void Start(const char* buffer, size_t capacity);
  // The buffer at `buffer` holds `received` bytes now; one that moved is no longer followed.
  void Received(const char* buffer, size_t received) {
    if (!thread_.joinable()) return;
    if (buffer != base_) {
      Stop();
      return;
    }
    received_.store(received, std::memory_order_relaxed);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr size_t kFrom = size_t{8} << 20;    // smaller replies: not worth a thread
  static constexpr size_t kAhead = size_t{16} << 20;  // how far ahead of the bytes received
  static constexpr size_t kStep = size_t{2} << 20;

  void Map(uintptr_t begin, uintptr_t end, uintptr_t page);

  const char* base_ = nullptr;
  std::atomic<size_t> received_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace drelk
