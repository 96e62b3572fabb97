#include "proxy/recording.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace drelk::proxy {

struct CaptureRecorder::Impl {
  RecordingOptions options;
  Sink sink;
  HistoryRecorder::ProblemSink onProblem;
  std::unique_ptr<HistoryStore> store;  // on the worker's thread only
  std::mutex mutex;
  std::condition_variable wake, idle, room;
  std::deque<Capture> queue;  // under mutex
  size_t queuedBytes = 0;     // under mutex
  bool working = false, stop = false;
  uint64_t taken = 0, dropped = 0;
  std::thread worker;  // last: starts once the members above exist

  static size_t SizeOf(const Capture& c) {
    return c.requestBody.size() + c.replyBody.size() + c.sentHead.size() + c.replyHeads.size();
  }

  // Writes the entries in one transaction; the store's problems are told once until a write
  // succeeds again.
  void Write(const std::vector<HistoryEntry>& entries, bool& said) {
    if (!store) {
      std::string path = options.historyPath.empty() ? DefaultHistoryPath() : options.historyPath;
      store = std::make_unique<HistoryStore>(std::move(path));
    }
    std::vector<const HistoryEntry*> all;
    for (const HistoryEntry& e : entries) all.push_back(&e);
    const HistoryStatus status = store->AddAll(all, options.limits);
    if (!store->Problems().empty()) {
      if (!said && onProblem) {
        try {
          onProblem(store->Problems());
        } catch (...) {
          // The caller's sink failing must not end the writer.
        }
      }
      said = true;
    } else if (status == HistoryStatus::Ok) {
      said = false;
    }
  }

  // Takes what is queued (up to kBatch exchanges) at each turn: they are decoded, told to the
  // sink, and written in one transaction.
  void Work() {
    bool said = false;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || !queue.empty(); });
      if (queue.empty()) break;
      std::vector<Capture> batch;
      size_t bytes = 0;
      while (!queue.empty() && batch.size() < kBatch) {
        bytes += SizeOf(queue.front());
        batch.push_back(std::move(queue.front()));
        queue.pop_front();
      }
      working = true;
      lock.unlock();
      std::vector<HistoryEntry> entries;
      for (Capture& c : batch) {
        Decoded d = DecodeCapture(c, options.mode, options.password);
        if (sink) {
          try {
            sink(c, d);
          } catch (...) {
            // A sink that fails loses its line, not the recorder.
          }
        }
        // The reply's copy is in the stages now; they move on into the entry.
        std::string().swap(c.replyBody);
        if (options.record)
          entries.push_back(EntryFromCapture(c, std::move(d), options.password, options.entry));
      }
      batch.clear();
      if (!entries.empty()) Write(entries, said);
      entries.clear();
      lock.lock();
      queuedBytes -= bytes;
      working = false;
      idle.notify_all();
      room.notify_all();
    }
  }

  static constexpr size_t kBatch = 256;
};

CaptureRecorder::CaptureRecorder(RecordingOptions options, Sink sink,
                                 HistoryRecorder::ProblemSink onProblem)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->sink = std::move(sink);
  impl_->onProblem = std::move(onProblem);
  impl_->worker = std::thread([impl = impl_.get()] { impl->Work(); });
}

CaptureRecorder::~CaptureRecorder() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  impl_->worker.join();
}

void CaptureRecorder::Take(Capture capture) {
  const size_t bytes = Impl::SizeOf(capture);
  {
    std::unique_lock lock(impl_->mutex);
    ++impl_->taken;
    // The exchanges wait for the history rather than the history losing them: a full queue
    // holds the forwarding thread here, after its reply has gone out.
    impl_->room.wait(lock, [&] {
      return impl_->queue.empty() ||
             (impl_->queue.size() < kMostQueued && impl_->queuedBytes + bytes <= kMaxQueuedBytes);
    });
    impl_->queuedBytes += bytes;
    impl_->queue.push_back(std::move(capture));
  }
  impl_->wake.notify_all();
}

void CaptureRecorder::Flush() {
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [this] { return impl_->queue.empty() && !impl_->working; });
}

uint64_t CaptureRecorder::Taken() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->taken;
}

}  // namespace drelk::proxy
