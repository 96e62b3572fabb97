// The load runner: libcurl's multi interface with an event loop of its own on each thread, many
// connections kept alive, each request built fresh, each reply decoded and checked.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "load/histogram.h"
#include "pipeline/send_request.h"
#include "pipeline/transcript.h"

namespace drelk {

// Why an exchange of a load run counts as an error.
enum class LoadError { Connect, Timeout, HttpStatus, Decoding, Check };
constexpr size_t kLoadErrorKinds = 5;
// "connect", "timeout", "http_status", "decoding", "check": the JSON report's keys.
const char* LoadErrorKey(LoadError error);

// How a run goes.
struct LoadPlan {
  int concurrency = 8;         // connections (exchanges in flight at once)
  double rate = 0;             // requests per second in all, on a schedule; 0: each connection
                               // sends its next request when the last is answered
  double rampSeconds = 0;      // connections start one after another over this time
  double durationSeconds = 0;  // no request is started after this; 0: by `requests`
  uint64_t requests = 0;       // this many requests in all; 0: by `durationSeconds`
  uint64_t verifyEvery = 1;    // decode and check one reply in this many (the others: status)
  bool newConnection = false;  // a connection of its own for each exchange
  int threads = 0;             // 0: the CPUs available, at most one per connection
  long timeoutMs = 30000;      // one exchange, connecting included
  long connectTimeoutMs = 10000;
};

// What one request is and how its reply passes. Called from the run's threads at once.
class LoadWork {
 public:
  virtual ~LoadWork() = default;
  // The request numbered `seq` (0, 1, ...), built at the moment it is sent. Nothing: it cannot
  // be built, `why` (UTF-8) says why, and the run stops.
  virtual std::optional<SendRequest> Build(uint64_t seq, std::string& why) = 0;
  // Whether `status` is the answer the test expects (by default any 2xx).
  virtual bool StatusExpected(long status) const { return status >= 200 && status < 300; }
  // The first failed check of a decoded reply (UTF-8), or nothing when all pass.
  virtual std::optional<std::string> Check(const SendRequest& request,
                                           const SendTranscript& transcript) = 0;
};

// One second of a run.
struct LoadSecond {
  uint64_t requests = 0, errors = 0;
  uint64_t p50 = 0, p99 = 0;  // ns
};

struct LoadTotals {
  uint64_t requests = 0;  // answered or failed
  uint64_t verified = 0;  // replies decoded and checked
  std::array<uint64_t, kLoadErrorKinds> errors{};
  uint64_t bytesSent = 0, bytesReceived = 0;
  uint64_t connections = 0;  // connections opened

  uint64_t Errors() const {
    uint64_t n = 0;
    for (uint64_t e : errors) n += e;
    return n;
  }
};

// What a run did so far, or in all.
struct LoadResult {
  LoadTotals totals;
  LatencyHistogram latency;  // of every exchange, failed ones included, in ns
  std::vector<LoadSecond> seconds;
  double elapsedSeconds = 0;
  int threads = 0;
  bool interrupted = false;  // the stop flag ended it
  std::string stoppedBy;     // UTF-8: why the run stopped early (a request could not be built)
  // The first error of each kind, as a sample (UTF-8).
  std::array<std::string, kLoadErrorKinds> firstError;
};

// The figures a progress line shows: p50/p99 of what was answered until the last second.
struct LoadProgress {
  double elapsedSeconds = 0;
  uint64_t requests = 0, errors = 0;
  uint64_t p50 = 0, p99 = 0;
  std::vector<LoadSecond> seconds;  // the seconds every thread has finished, for a live chart
};

// Runs `plan` over `work` until the count or the time is reached, or `stop` is set (what was
// answered so far is kept; exchanges in flight are dropped). `progress` is called about every
// `progressEvery` from the calling thread, which waits for the run.
LoadResult RunLoad(const LoadPlan& plan, LoadWork& work, const std::atomic<bool>* stop = nullptr,
                   const std::function<void(const LoadProgress&)>& progress = {},
                   std::chrono::milliseconds progressEvery = std::chrono::milliseconds(250));

}  // namespace drelk
