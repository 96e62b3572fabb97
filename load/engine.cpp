#include "load/engine.h"

#include <curl/curl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "codec/cpu_count.h"
#include "load/easy_options.h"
#include "net/curl_handles.h"
#include "pipeline/send_run.h"

namespace drelk {

namespace {

using Clock = std::chrono::steady_clock;
using net_detail::EasyDeleter;
using net_detail::MultiDeleter;
using net_detail::Slist;

uint64_t Ns(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

// What the threads of one run share.
struct Shared {
  Shared(const LoadPlan& p, LoadWork& w, const std::atomic<bool>* s)
      : plan(p), work(w), stop(s), start(Clock::now()) {}

  const LoadPlan& plan;
  LoadWork& work;
  const std::atomic<bool>* stop;
  Clock::time_point start;
  std::optional<Clock::time_point> end;
  int threads = 1;

  std::atomic<uint64_t> nextTicket{0};
  std::atomic<bool> halt{false};
  std::atomic<uint64_t> requests{0}, errors{0};

  std::mutex mutex;  // guards what follows
  LatencyHistogram soFar;
  std::vector<LoadSecond> seconds;
  std::vector<std::unique_ptr<LatencyHistogram>> secondLatency;
  std::vector<int64_t> threadSecond;  // the second each thread is filling now
  size_t settledSeconds = 0;          // seconds[0, this) have their percentiles
  std::string stoppedBy;

  bool Stopping() const { return halt.load() || (stop && stop->load()); }

  // A thread's figures of second `index` added in; the seconds every thread has left behind get
  // their percentiles, and their histograms are let go.
  void AddSecond(int thread, int64_t index, const LoadSecond& counts,
                 const LatencyHistogram& latency, int64_t nowSecond) {
    std::lock_guard lock(mutex);
    const auto at = static_cast<size_t>(index);
    if (seconds.size() <= at) {
      seconds.resize(at + 1);
      secondLatency.resize(at + 1);
    }
    seconds[at].requests += counts.requests;
    seconds[at].errors += counts.errors;
    if (!secondLatency[at]) secondLatency[at] = std::make_unique<LatencyHistogram>();
    secondLatency[at]->Merge(latency);
    soFar.Merge(latency);
    threadSecond[static_cast<size_t>(thread)] = nowSecond;
    const int64_t settled = *std::min_element(threadSecond.begin(), threadSecond.end());
    for (size_t s = 0; s < secondLatency.size() && static_cast<int64_t>(s) < settled; ++s) {
      Settle(s);
      settledSeconds = std::max(settledSeconds, s + 1);
    }
  }

  void Settle(size_t s) {
    if (!secondLatency[s]) return;
    seconds[s].p50 = secondLatency[s]->Percentile(50);
    seconds[s].p99 = secondLatency[s]->Percentile(99);
    secondLatency[s].reset();
  }
};

// One connection of a thread: its easy handle and the exchange it is on.
struct Connection {
  enum class State { Idle, Waiting, Busy, Retired };

  State state = State::Idle;
  Clock::time_point activeAt;  // the ramp starts it here
  std::unique_ptr<CURL, EasyDeleter> easy;
  Slist headers;
  uint64_t seq = 0;
  Clock::time_point planned, sent;
  SendRequest request;
  RequestStages stages;
  RequestPlan plan;  // with `headers` its list, for planUrl and planHeaders
  Text planUrl, planHeaders;
  bool planned_ = false;
  Bytes reply;
  size_t replyCap = 0, replyBytes = 0;
  bool keepReply = true;  // this exchange's reply is decoded and checked
  bool overCap = false;
  char error[CURL_ERROR_SIZE] = {};
};

size_t OnReply(char* data, size_t size, size_t count, void* user) noexcept {
  auto* c = static_cast<Connection*>(user);
  const size_t n = size * count;
  if (c->replyBytes + n > c->replyCap) {
    c->overCap = true;
    return 0;
  }
  c->replyBytes += n;
  if (!c->keepReply) return n;  // a reply that is not checked is only counted
  try {
    c->reply.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

class Worker {
 public:
  Worker(Shared& shared, int index) : s_(shared), index_(index) {}

  void Add(Clock::time_point activeAt) {
    auto c = std::make_unique<Connection>();
    c->activeAt = activeAt;
    conns_.push_back(std::move(c));
  }

  void Run() {
    multi_.reset(curl_multi_init());
    if (!multi_) return Halt("curl_multi_init failed");
    if (curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS,
                          static_cast<long>(conns_.size() + 1)) != CURLM_OK)
      return Halt("curl_multi_setopt(CURLMOPT_MAXCONNECTS) failed");
    epoll_ = Fd(epoll_create1(EPOLL_CLOEXEC));
    if (epoll_.get() < 0) return Halt("epoll_create1 failed");
    CURLM* m = multi_.get();
    if (curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, OnSocket) != CURLM_OK ||
        curl_multi_setopt(m, CURLMOPT_SOCKETDATA, static_cast<void*>(this)) != CURLM_OK ||
        curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, OnTimer) != CURLM_OK ||
        curl_multi_setopt(m, CURLMOPT_TIMERDATA, static_cast<void*>(this)) != CURLM_OK)
      return Halt("curl_multi_setopt(CURLMOPT_SOCKETFUNCTION, CURLMOPT_TIMERFUNCTION) failed");
    for (auto& c : conns_) {
      c->easy.reset(curl_easy_init());
      if (!c->easy) return Halt("curl_easy_init failed");
      if (curl_easy_setopt(c->easy.get(), CURLOPT_PRIVATE, static_cast<void*>(c.get())) != CURLE_OK)
        return Halt("curl_easy_setopt(CURLOPT_PRIVATE) failed");
    }
    Loop();
    for (auto& c : conns_)
      if (c->state == Connection::State::Busy)
        (void)curl_multi_remove_handle(multi_.get(), c->easy.get());
    Flush(SecondOf(Clock::now()), true);
  }

  LoadTotals totals;
  LatencyHistogram latency;
  std::array<std::string, kLoadErrorKinds> firstError;

 private:
  void Halt(const std::string& why) {
    std::lock_guard lock(s_.mutex);
    if (s_.stoppedBy.empty()) s_.stoppedBy = why;
    s_.halt = true;
  }

  int64_t SecondOf(Clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::seconds>(t - s_.start).count();
  }

  // The next request number for `c`, or false when the run has no more for it.
  bool Take(Connection& c, Clock::time_point now) {
    if (s_.end && now >= *s_.end) return false;
    const uint64_t ticket = s_.nextTicket.fetch_add(1);
    if (s_.plan.requests && ticket >= s_.plan.requests) return false;
    c.seq = ticket;
    c.planned = now;
    if (s_.plan.rate > 0) {
      c.planned =
          s_.start + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(ticket) / s_.plan.rate));
      if (s_.end && c.planned >= *s_.end) return false;
    }
    c.state = Connection::State::Waiting;
    return true;
  }

  // Builds and starts the exchange of `c`; false when the run must stop.
  bool Start(Connection& c) {
    std::string why;
    std::optional<SendRequest> request = s_.work.Build(c.seq, why);
    if (!request) {
      Halt(why);
      return false;
    }
    c.request = std::move(*request);
    c.stages = BuildRequestStages(c.request);
    c.reply.clear();
    c.replyBytes = 0;
    c.keepReply = c.seq % std::max<uint64_t>(1, s_.plan.verifyEvery) == 0;
    c.overCap = false;
    c.replyCap = c.request.limits.maxReplyBytes;
    c.sent = Clock::now();
    // The same address, header rows and body length as the exchange before give the same plan
    // but for the body's bytes.
    const std::string_view body = c.stages.post ? std::string_view(c.stages.body) : "";
    // The handle keeps its options from one exchange to the next, and the body is written over
    // in place (its size and so its buffer stay), so such a plan needs no options set again.
    bool optionsSet = false;
    if (c.planned_ && c.plan.post == c.stages.post && c.planUrl == c.stages.url &&
        c.planHeaders == c.stages.headers && c.plan.body.size() == body.size()) {
      c.plan.body.replace(0, body.size(), body);
      optionsSet = true;
    } else {
      c.planned_ = false;
      Text headers = c.stages.headers;
      ExchangeReport report;
      std::optional<RequestPlan> plan =
          PlanExchange(c.stages.url, c.stages.Method(), "", headers, body, {}, &report);
      if (!plan) {
        Finish(c, LoadError::Connect, "the address cannot be used", c.sent);
        return true;
      }
      c.plan = std::move(*plan);
      c.headers.reset();
      for (const std::string& line : c.plan.headerList) {
        if (!net_detail::Append(c.headers, line)) {
          Finish(c, LoadError::Connect, "curl_slist_append failed", c.sent);
          return true;
        }
      }
      c.planUrl = c.stages.url;
      c.planHeaders = c.stages.headers;
      c.planned_ = true;
    }
    if (const char* failed = optionsSet ? nullptr : SetOptions(c)) {
      c.planned_ = false;
      Finish(c, LoadError::Connect, std::string(failed) + " failed", c.sent);
      return true;
    }
    if (curl_multi_add_handle(multi_.get(), c.easy.get()) != CURLM_OK) {
      Finish(c, LoadError::Connect, "curl_multi_add_handle failed", c.sent);
      return true;
    }
    c.state = Connection::State::Busy;
    return true;
  }

  // The options of the exchange on `c`'s handle (the connection it holds stays); the name of
  // the first option libcurl refused, or null.
  const char* SetOptions(Connection& c) {
    ExchangeHandleOptions o;
    o.plan = &c.plan;
    o.headers = c.headers.get();
    o.errorBuffer = c.error;
    o.newConnection = s_.plan.newConnection;
    o.timeoutMs = s_.plan.timeoutMs;
    o.connectTimeoutMs = s_.plan.connectTimeoutMs;
    o.write = OnReply;
    o.writeData = &c;
    return SetExchangeOptions(c.easy.get(), o);
  }

  // The end of the exchange on `c`: its latency and its verdict counted.
  void Finish(Connection& c, std::optional<LoadError> error, const std::string& detail,
              Clock::time_point done) {
    const Clock::time_point from = s_.plan.rate > 0 ? c.planned : c.sent;
    const uint64_t ns = Ns(done - from);
    latency.Record(ns);
    secondLatency_.Record(ns);
    ++totals.requests;
    ++second_.requests;
    s_.requests.fetch_add(1);
    if (error) {
      const auto kind = static_cast<size_t>(*error);
      ++totals.errors[kind];
      ++second_.errors;
      s_.errors.fetch_add(1);
      if (firstError[kind].empty()) firstError[kind] = detail;
    }
    c.state = Connection::State::Idle;
    Flush(SecondOf(done), false);
  }

  // The reply on `c`, with libcurl's result for it, judged.
  void Complete(Connection& c, CURLcode result) {
    const Clock::time_point done = Clock::now();
    (void)curl_multi_remove_handle(multi_.get(), c.easy.get());
    CURL* e = c.easy.get();
    long status = 0, requestSize = 0, headerSize = 0;
    curl_off_t uploaded = 0, downloaded = 0;
    long connects = 0;
    if (curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
      totals.connections += static_cast<uint64_t>(connects);
    if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    if (curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &requestSize) == CURLE_OK)
      totals.bytesSent += static_cast<uint64_t>(requestSize);
    if (curl_easy_getinfo(e, CURLINFO_HEADER_SIZE, &headerSize) == CURLE_OK)
      totals.bytesReceived += static_cast<uint64_t>(headerSize);
    if (curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK) uploaded = 0;
    if (curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &downloaded) != CURLE_OK) downloaded = 0;
    // The request size counts the head and what of the body went out with it.
    totals.bytesSent += static_cast<uint64_t>(std::max<curl_off_t>(
        0,
        uploaded -
            (static_cast<curl_off_t>(requestSize) - static_cast<curl_off_t>(c.plan.body.size()) > 0
                 ? static_cast<curl_off_t>(c.plan.body.size())
                 : 0)));
    totals.bytesReceived += static_cast<uint64_t>(std::max<curl_off_t>(0, downloaded));

    if (result != CURLE_OK) {
      std::string detail = c.error[0] ? c.error : curl_easy_strerror(result);
      if (c.overCap) detail = "the reply passed " + std::to_string(c.replyCap) + " bytes";
      Finish(c, result == CURLE_OPERATION_TIMEDOUT ? LoadError::Timeout : LoadError::Connect,
             detail, done);
      return;
    }
    if (!s_.work.StatusExpected(status)) {
      Finish(c, LoadError::HttpStatus, "HTTP status " + std::to_string(status), done);
      return;
    }
    if (!c.keepReply) {
      Finish(c, std::nullopt, {}, done);
      return;
    }
    ++totals.verified;
    ExchangeReport report;
    report.httpStatus = status;
    report.bytesReceived = c.reply.size();
    report.totalSeconds = std::chrono::duration<double>(done - c.sent).count();
    SendEnv env;
    env.panes = {false, false, true};
    env.keepReply = true;
    SendTranscript t =
        DecodeExchange(c.request, c.stages, std::move(report), std::move(c.reply), env);
    t.runSeconds = std::chrono::duration<double>(done - c.sent).count();
    c.reply = Bytes();
    if (t.facts.DecryptedDoubtful()) {
      Finish(c, LoadError::Decoding,
             t.facts.desPaddingInvalid ? "DES padding does not check out (wrong password?)"
                                       : "the decrypted reply is not UTF-8 (wrong password "
                                         "or mode?)",
             done);
      return;
    }
    std::optional<std::string> failed;
    try {
      failed = s_.work.Check(c.request, t);
    } catch (const std::exception& ex) {
      failed = ex.what();
    }
    Finish(c, failed ? std::optional(LoadError::Check) : std::nullopt, failed.value_or(""), done);
  }

  // This thread's figures of the second it was filling go to the shared ones once `now` is a
  // later second (or at the end).
  void Flush(int64_t now, bool last) {
    if (now == secondIndex_ && !last) return;
    s_.AddSecond(index_, secondIndex_, second_, secondLatency_, last ? INT64_MAX : now);
    secondIndex_ = now;
    second_ = {};
    secondLatency_.Clear();
  }

  void Loop() {
    using State = Connection::State;
    for (;;) {
      const Clock::time_point now = Clock::now();
      Clock::time_point wake = now + std::chrono::milliseconds(50);
      const bool stopping = s_.Stopping();
      if (stopping) return;
      size_t live = 0;
      for (auto& cp : conns_) {
        Connection& c = *cp;
        if (c.state == State::Idle) {
          if (s_.end && c.activeAt >= *s_.end) {
            c.state = State::Retired;
          } else if (now < c.activeAt) {
            wake = std::min(wake, c.activeAt);
          } else if (!Take(c, now)) {
            c.state = State::Retired;
          }
        }
        if (c.state == State::Waiting) {
          if (c.planned <= now) {
            if (!Start(c)) return;
          } else {
            wake = std::min(wake, c.planned);
          }
        }
        if (c.state != State::Retired) ++live;
      }
      if (live == 0) return;
      if (socketFailed_) return Halt("epoll_ctl failed");
      // Waits for a socket libcurl watches, its timer, or the next planned send.
      if (timerSet_) wake = std::min(wake, timerAt_);
      const auto waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now());
      const int waitMs =
          static_cast<int>(std::clamp<int64_t>((waitNs.count() + 999999) / 1000000, 0, 50));
      epoll_event events[64];
      const int ready = epoll_wait(epoll_.get(), events, 64, waitMs);
      if (ready < 0 && errno != EINTR) return Halt("epoll_wait failed");
      int running = 0;
      for (int i = 0; i < ready; ++i) {
        if (Parked(events[i].data.fd)) continue;
        int flags = 0;
        if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
        if (curl_multi_socket_action(multi_.get(), events[i].data.fd, flags, &running) != CURLM_OK)
          return Halt("curl_multi_socket_action failed");
      }
      if (timerSet_ && Clock::now() >= timerAt_) {
        timerSet_ = false;  // libcurl may set it again from inside the call
        if (curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running) != CURLM_OK)
          return Halt("curl_multi_socket_action failed");
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        void* owner = nullptr;
        if (curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner) != CURLE_OK || !owner)
          return Halt("curl_easy_getinfo(CURLINFO_PRIVATE) failed");
        auto* c = static_cast<Connection*>(owner);
        if (c->state == State::Busy) Complete(*c, msg->data.result);
      }
      Flush(SecondOf(Clock::now()), false);
    }
  }

  // libcurl's wish for a socket: watched for reading, writing, both, or no longer.
  static int OnSocket(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept {
    auto* w = static_cast<Worker*>(user);
    if (fd < 0) return 0;
    const auto at = static_cast<size_t>(fd);
    if (w->parked_.size() <= at) w->parked_.resize(at + 1, 0);
    epoll_event event{};
    event.data.fd = fd;
    if (what == CURL_POLL_REMOVE) {
      // A kept-alive connection is let go after every exchange and taken up again by the next:
      // it stays in the set as it was rather than being taken out and put back each time (an
      // event on it meanwhile takes it out, see Parked). A closed socket leaves the set itself.
      w->parked_[at] = 1;
      return 0;
    }
    w->parked_[at] = 0;
    event.events =
        ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    if (epoll_ctl(w->epoll_.get(), EPOLL_CTL_MOD, fd, &event) != 0 &&
        (errno != ENOENT || epoll_ctl(w->epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0))
      w->socketFailed_ = true;
    return 0;
  }

  // An event on a socket libcurl no longer watches: taken out of the set, as libcurl has
  // nothing to do with it until it asks for the socket again.
  bool Parked(int fd) {
    const auto at = static_cast<size_t>(fd);
    if (fd < 0 || at >= parked_.size() || !parked_[at]) return false;
    (void)epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    parked_[at] = 0;
    return true;
  }

  // libcurl's timer: call it back after `ms` (-1: no timer).
  static int OnTimer(CURLM*, long ms, void* user) noexcept {
    auto* w = static_cast<Worker*>(user);
    w->timerSet_ = ms >= 0;
    if (ms >= 0) w->timerAt_ = Clock::now() + std::chrono::milliseconds(ms);
    return 0;
  }

  Shared& s_;
  int index_;
  std::vector<std::unique_ptr<Connection>> conns_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  Fd epoll_;
  std::vector<uint8_t> parked_;  // by socket: in the set, but libcurl asked to stop watching it
  bool socketFailed_ = false;
  bool timerSet_ = false;
  Clock::time_point timerAt_;
  int64_t secondIndex_ = 0;
  LoadSecond second_;
  LatencyHistogram secondLatency_;
};

}  // namespace

const char* LoadErrorKey(LoadError error) {
  switch (error) {
    case LoadError::Connect:
      return "connect";
    case LoadError::Timeout:
      return "timeout";
    case LoadError::HttpStatus:
      return "http_status";
    case LoadError::Decoding:
      return "decoding";
    case LoadError::Check:
      return "check";
  }
  return "?";
}

LoadResult RunLoad(const LoadPlan& plan, LoadWork& work, const std::atomic<bool>* stop,
                   const std::function<void(const LoadProgress&)>& progress,
                   std::chrono::milliseconds progressEvery) {
  LoadResult result;
  const int concurrency = std::max(1, plan.concurrency);
  Shared s(plan, work, stop);
  s.threads = plan.threads > 0 ? plan.threads : static_cast<int>(AvailableCpus());
  s.threads = std::clamp(s.threads, 1, concurrency);
  s.threadSecond.assign(static_cast<size_t>(s.threads), 0);
  result.threads = s.threads;
  if (!net_detail::GlobalInit()) {
    result.stoppedBy = "curl_global_init failed";
    return result;
  }
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < s.threads; ++t) workers.push_back(std::make_unique<Worker>(s, t));
  s.start = Clock::now();
  if (plan.durationSeconds > 0)
    s.end = s.start + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(plan.durationSeconds));
  for (int k = 0; k < concurrency; ++k) {
    const double at = plan.rampSeconds * k / concurrency;
    workers[static_cast<size_t>(k % s.threads)]->Add(
        s.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
  }

  std::mutex doneMutex;
  std::condition_variable doneChanged;
  int running = s.threads;
  std::vector<std::thread> threads;
  for (auto& w : workers)
    threads.emplace_back([&, worker = w.get()] {
      worker->Run();
      std::lock_guard lock(doneMutex);
      --running;
      doneChanged.notify_all();
    });
  {
    std::unique_lock lock(doneMutex);
    while (running > 0) {
      if (doneChanged.wait_for(lock, progressEvery, [&] { return running == 0; })) break;
      if (!progress) continue;
      LoadProgress p;
      p.elapsedSeconds = std::chrono::duration<double>(Clock::now() - s.start).count();
      p.requests = s.requests.load();
      p.errors = s.errors.load();
      {
        std::lock_guard shared(s.mutex);
        p.p50 = s.soFar.Percentile(50);
        p.p99 = s.soFar.Percentile(99);
        p.seconds.assign(s.seconds.begin(),
                         s.seconds.begin() + static_cast<std::ptrdiff_t>(s.settledSeconds));
      }
      lock.unlock();
      progress(p);
      lock.lock();
    }
  }
  for (auto& t : threads) t.join();

  result.elapsedSeconds = std::chrono::duration<double>(Clock::now() - s.start).count();
  for (auto& w : workers) {
    result.latency.Merge(w->latency);
    result.totals.requests += w->totals.requests;
    result.totals.verified += w->totals.verified;
    result.totals.bytesSent += w->totals.bytesSent;
    result.totals.bytesReceived += w->totals.bytesReceived;
    result.totals.connections += w->totals.connections;
    for (size_t k = 0; k < kLoadErrorKinds; ++k) {
      result.totals.errors[k] += w->totals.errors[k];
      if (result.firstError[k].empty()) result.firstError[k] = w->firstError[k];
    }
  }
  for (size_t i = 0; i < s.secondLatency.size(); ++i) s.Settle(i);
  result.seconds = std::move(s.seconds);
  result.stoppedBy = s.stoppedBy;
  result.interrupted = stop && stop->load();
  return result;
}

}  // namespace drelk
