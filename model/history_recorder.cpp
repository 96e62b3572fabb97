// The history's limits and names, and the writer that records entries on a thread of its own.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "model/history.h"
#include "model/secret_store.h"
#include "model/tester_settings.h"

namespace drelk {

// ---- limits and names ---------------------------------------------------------------------

HistoryLimits HistoryLimitsOf(const TesterSettings& tester) {
  // The settings hold bounded counts; a value set in code outside them keeps the default.
  HistoryLimits limits;
  // A value out of range takes the fallback instead of the nearest bound: both 0 and most + 1 give
  // the default.
  auto bounded = [](int64_t n, int64_t fallback, int64_t most) {
    return n < 1 || n > most ? fallback : n;
  };
  limits.record = tester.history;
  limits.maxRows = bounded(tester.historyMaxRows, limits.maxRows, kHistoryMostRows);
  // The setting counts megabytes and the limit bytes, so the default is shifted down to serve as
  // fallback and the result shifted back up: a setting of 3 becomes 3145728.
  limits.maxBytes = bounded(tester.historyMaxMb, limits.maxBytes >> 20, kHistoryMostMb) << 20;
  limits.maxPaneBytes = static_cast<size_t>(bounded(
      tester.historyMaxReply, static_cast<int64_t>(limits.maxPaneBytes), kHistoryMostReply));
  return limits;
}

HistoryLimits ReadHistoryLimits(const std::string& dataIni) {
  return HistoryLimitsOf(LoadTesterSettings(dataIni));
}

std::string DefaultHistoryPath() {
  const std::string folder = DefaultSecretFolder();
  // An empty folder must stay an empty path, or the file would land in the root directory.
  return folder.empty() ? std::string() : folder + "/history.sqlite";
}

const char* HistoryOutcomeName(HistoryOutcome outcome) {
  switch (outcome) {
    case HistoryOutcome::Answered:
      return "answered";
    case HistoryOutcome::Failed:
      return "failed";
    case HistoryOutcome::Cancelled:
      return "cancelled";
  }
  // Reached by a number outside the enumerators, which a stored outcome cast without a check can
  // hold.
  return "failed";
}

const char* HistoryPaneName(HistoryPane pane) {
  switch (pane) {
    case HistoryPane::Send:
      return "send";
    case HistoryPane::Receive:
      return "receive";
    case HistoryPane::Decrypted:
      return "decrypted";
    case HistoryPane::Wire:
      return "wire";
  }
  return "send";
}

// ---- the recorder -------------------------------------------------------------------------

struct HistoryRecorder::Impl {
  std::string path;
  HistoryStore::Options options;
  ProblemSink onProblem;
  // Guards the members from the queue to `stop`. Those above are set before the worker starts and
  // only read after that.
  std::mutex mutex;
  std::condition_variable wake, idle;
  // Each entry travels with the size Record charged for it, so that exactly this amount is taken
  // off again.
  std::deque<std::pair<HistoryEntry, size_t>> queue;
  size_t queuedBytes = 0;
  size_t dropped = 0;
  HistoryLimits limits;
  // True while an entry has left the queue but its write has not ended; Flush would otherwise
  // return too early.
  bool writing = false;
  bool stop = false;
  std::thread worker;  // last: starts once the members above exist

  // Reports once per spell of trouble: `said` stays set until an entry is stored without problems.
  // Called with the mutex released, so the sink may call Record or SetLimits.
  void Say(const HistoryProblems& problems, bool& said) {
    if (said || problems.empty()) return;
    said = true;
    if (onProblem) {
      try {
        onProblem(problems);
      } catch (...) {
        // The caller's sink failing must not end the writer.
      }
    }
  }

  void Work() {
    std::unique_ptr<HistoryStore> store;
    bool said = false;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || dropped || !queue.empty(); });
      if (dropped) {
        const size_t n = dropped;
        dropped = 0;
        lock.unlock();
        HistoryProblem p;
        p.kind = HistoryProblem::Kind::Dropped;
        p.path = path;
        p.count = n;
        Say({p}, said);
        lock.lock();
        idle.notify_all();
        continue;
      }
      if (queue.empty()) {
        // `stop` counts only once the queue is empty, so entries already queued are still written.
        if (stop) break;
        continue;
      }
      auto [entry, bytes] = std::move(queue.front());
      queue.pop_front();
      // Copied under the lock: a later SetLimits applies from the next entry taken.
      const HistoryLimits now = limits;
      writing = true;
      lock.unlock();
      if (!store) store = std::make_unique<HistoryStore>(path, options);
      const HistoryStatus status = store->Add(entry, now);
      if (!store->Problems().empty())
        Say(store->Problems(), said);
      else if (status == HistoryStatus::Ok)
        said = false;
      // Frees the panes before the lock is taken again, so that Record does not wait for it.
      entry = HistoryEntry();
      lock.lock();
      queuedBytes -= bytes;
      writing = false;
      idle.notify_all();
    }
  }
};

HistoryRecorder::HistoryRecorder(std::string path, HistoryLimits limits, ProblemSink onProblem,
                                 HistoryStore::Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->options = options;
  impl_->limits = limits;
  impl_->onProblem = std::move(onProblem);
  // Started last, since Work reads the members set above. It holds a plain pointer, valid because
  // the destructor joins before `impl_` is freed.
  impl_->worker = std::thread([impl = impl_.get()] { impl->Work(); });
}

HistoryRecorder::~HistoryRecorder() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  impl_->worker.join();
}

void HistoryRecorder::Record(HistoryEntry entry) {
  size_t bytes = 0;
  for (const HistoryPaneBytes& p : entry.panes) bytes += p.bytes.size();
  for (const std::optional<HistoryPaneSource>& s : entry.sources)
    if (s) bytes += std::min(s->text.Size(), s->most);
  {
    std::lock_guard lock(impl_->mutex);
    // Tested before the new entry is added, so the total may pass the bound by one entry, and a
    // single huge entry is still accepted. Beyond that the entry is counted as dropped and the
    // caller never waits for the disk.
    if (impl_->queuedBytes > kMaxQueuedBytes) {
      ++impl_->dropped;
    } else {
      impl_->queuedBytes += bytes;
      impl_->queue.emplace_back(std::move(entry), bytes);
    }
  }
  impl_->wake.notify_all();
}

void HistoryRecorder::SetLimits(const HistoryLimits& limits) {
  std::lock_guard lock(impl_->mutex);
  impl_->limits = limits;
}

void HistoryRecorder::Flush() {
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(
      lock, [this] { return impl_->queue.empty() && !impl_->writing && impl_->dropped == 0; });
}

}  // namespace drelk
