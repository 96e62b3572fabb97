#include "proxy/recording.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace drelk::proxy {

struct CaptureRecorder::Impl {
  RecordingOptions options;
  Sink sink;
  std::unique_ptr<HistoryRecorder> history;
  std::mutex mutex;
  std::condition_variable wake, idle;
  std::deque<Capture> queue;  // under mutex
  size_t queuedBytes = 0;     // under mutex
  bool working = false, stop = false;
  uint64_t taken = 0, dropped = 0;
  std::thread worker;  // last: starts once the members above exist

  static size_t SizeOf(const Capture& c) {
    return c.requestBody.size() + c.replyBody.size() + c.sentHead.size() + c.replyHeads.size();
  }

  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || !queue.empty(); });
      if (queue.empty()) break;
      Capture c = std::move(queue.front());
      queue.pop_front();
      const size_t bytes = SizeOf(c);
      working = true;
      lock.unlock();
      const Decoded d = DecodeCapture(c, options.mode, options.password);
      if (history) history->Record(EntryFromCapture(c, d, options.password, options.entry));
      if (sink) {
        try {
          sink(c, d);
        } catch (...) {
          // A sink that fails loses its line, not the recorder.
        }
      }
      lock.lock();
      queuedBytes -= bytes;
      working = false;
      idle.notify_all();
    }
  }
};

CaptureRecorder::CaptureRecorder(RecordingOptions options, Sink sink,
                                 HistoryRecorder::ProblemSink onProblem)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->sink = std::move(sink);
  if (impl_->options.record) {
    std::string path =
        impl_->options.historyPath.empty() ? DefaultHistoryPath() : impl_->options.historyPath;
    impl_->history = std::make_unique<HistoryRecorder>(std::move(path), impl_->options.limits,
                                                       std::move(onProblem));
  }
  impl_->worker = std::thread([impl = impl_.get()] { impl->Work(); });
}

CaptureRecorder::~CaptureRecorder() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  impl_->worker.join();
  impl_->history.reset();
}

void CaptureRecorder::Take(Capture capture) {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->taken;
    const size_t bytes = Impl::SizeOf(capture);
    if (impl_->queuedBytes + bytes > kMaxQueuedBytes) {
      ++impl_->dropped;
      return;
    }
    impl_->queuedBytes += bytes;
    impl_->queue.push_back(std::move(capture));
  }
  impl_->wake.notify_all();
}

void CaptureRecorder::Flush() {
  {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock, [this] { return impl_->queue.empty() && !impl_->working; });
  }
  if (impl_->history) impl_->history->Flush();
}

uint64_t CaptureRecorder::Taken() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->taken;
}

uint64_t CaptureRecorder::Dropped() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dropped;
}

}  // namespace drelk::proxy
