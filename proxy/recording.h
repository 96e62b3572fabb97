// Takes the proxy's exchanges off the forwarding path: each is decoded and recorded on a thread
// of its own, and told to a sink (drelk-cli's stdout line, the window's list) in the order the
// exchanges ended. When the history cannot keep up, the exchanges wait for it: every one is
// recorded, and what waits stays bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/history.h"
#include "proxy/capture_entry.h"

namespace drelk::proxy {

struct RecordingOptions {
  ModeChoice mode;
  Text password;
  EntryOptions entry;
  bool record = true;       // into the history
  std::string historyPath;  // DefaultHistoryPath() when empty
  HistoryLimits limits;
};

class CaptureRecorder {
 public:
  // Called on the recorder's thread for each exchange once it is decoded, before it is queued for
  // the history.
  using Sink = std::function<void(const Capture& capture, const Decoded& decoded)>;

  CaptureRecorder(RecordingOptions options, Sink sink, HistoryRecorder::ProblemSink onProblem = {});
  ~CaptureRecorder();  // decodes and writes what is queued, then stops
  CaptureRecorder(const CaptureRecorder&) = delete;
  CaptureRecorder& operator=(const CaptureRecorder&) = delete;

  // Queues `capture` and returns; while kMostQueued exchanges or kMaxQueuedBytes of their bodies
  // wait already, it waits for room first (nothing is dropped).
  void Take(Capture capture);
  // Waits until everything taken so far is decoded and written (or given up).
  void Flush();
  // Exchanges taken.
  uint64_t Taken() const;

  static constexpr size_t kMostQueued = 4096;
  static constexpr size_t kMaxQueuedBytes = size_t{32} << 20;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelk::proxy
