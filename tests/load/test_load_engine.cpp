// The load engine against real servers: drelk-mock, the capture server, a port nobody holds.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "load/engine.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"

namespace drelk {
namespace {

// The same request each time but for an own row "n" holding the request number; the check
// fails the numbers in `failSeqs`.
class NumberedWork : public LoadWork {
 public:
  NumberedWork(std::string url, CipherMode mode, std::string password)
      : url_(std::move(url)), mode_(mode), password_(std::move(password)) {}

  std::optional<SendRequest> Build(uint64_t seq, std::string&) override {
    SendRequest r;
    r.address = url_;
    r.method = "POST";
    r.sendMode = static_cast<int>(mode_);
    r.password = Secret(password_);
    r.fixed[0] = {"api", "load.test"};
    r.fixed[3] = {"mutualkey", "k"};
    r.own[0] = {"n", std::to_string(seq)};
    r.limits.connectTimeoutMs = 2000;
    return r;
  }
  std::optional<std::string> Check(const SendRequest& request,
                                   const SendTranscript& transcript) override {
    const std::string n = request.own[0].value;
    {
      std::lock_guard lock(mutex_);
      checked_.insert(std::stoull(n));
    }
    // The mock echoes the pairs as JSON: the reply must hold this request's own number.
    const std::string plain = transcript.decrypted ? *transcript.decrypted : std::string();
    if (plain.find("\"n\":\"" + n + "\"") == std::string::npos)
      return "no n=" + n + " in the reply";
    if (failSeqs.count(std::stoull(n))) return "n=" + n + " is refused";
    return std::nullopt;
  }
  std::set<uint64_t> Checked() {
    std::lock_guard lock(mutex_);
    return checked_;
  }

  std::set<uint64_t> failSeqs;

 private:
  std::string url_;
  CipherMode mode_;
  std::string password_;
  std::mutex mutex_;
  std::set<uint64_t> checked_;
};

uint64_t Errors(const LoadResult& r, LoadError e) {
  return r.totals.errors[static_cast<size_t>(e)];
}

TEST(LoadEngine, ACountRunSendsEachNumberOnceAndChecksEveryReply) {
  test::MockServer mock({"--mode", "rc4", "--password", "pw"});
  ASSERT_NE(mock.port(), 0);
  NumberedWork work(mock.base() + "/api.php", CipherMode::Rc4, "pw");
  work.failSeqs = {3, 17};
  LoadPlan plan;
  plan.requests = 120;
  plan.concurrency = 6;
  plan.threads = 2;
  LoadResult r = RunLoad(plan, work);
  EXPECT_EQ(r.totals.requests, 120u);
  EXPECT_EQ(r.totals.verified, 120u);
  EXPECT_EQ(r.latency.Count(), 120u);
  EXPECT_EQ(Errors(r, LoadError::Check), 2u);
  EXPECT_EQ(r.totals.Errors(), 2u);
  EXPECT_EQ(work.Checked().size(), 120u);
  EXPECT_EQ(*work.Checked().rbegin(), 119u);
  EXPECT_NE(r.firstError[static_cast<size_t>(LoadError::Check)].find("is refused"),
            std::string::npos);
  EXPECT_GT(r.totals.bytesSent, 120u * 100);
  EXPECT_GT(r.totals.bytesReceived, 120u * 50);
  // Kept alive: far fewer connections than exchanges.
  EXPECT_LE(r.totals.connections, 60u);
  uint64_t perSecond = 0;
  for (const LoadSecond& s : r.seconds) perSecond += s.requests;
  EXPECT_EQ(perSecond, 120u);
}

TEST(LoadEngine, NewConnectionOpensOnePerExchange) {
  test::MockServer mock({});
  ASSERT_NE(mock.port(), 0);
  NumberedWork work(mock.base() + "/api.php", CipherMode::Plain, "pw");
  LoadPlan plan;
  plan.requests = 40;
  plan.concurrency = 4;
  plan.newConnection = true;
  LoadResult r = RunLoad(plan, work);
  EXPECT_EQ(r.totals.requests, 40u);
  EXPECT_EQ(r.totals.Errors(), 0u);
  EXPECT_EQ(r.totals.connections, 40u);
}

TEST(LoadEngine, VerifyEveryChecksOneReplyInN) {
  test::MockServer mock({});
  ASSERT_NE(mock.port(), 0);
  NumberedWork work(mock.base() + "/api.php", CipherMode::Plain, "pw");
  LoadPlan plan;
  plan.requests = 100;
  plan.verifyEvery = 10;
  LoadResult r = RunLoad(plan, work);
  EXPECT_EQ(r.totals.requests, 100u);
  EXPECT_EQ(r.totals.verified, 10u);
  EXPECT_EQ(work.Checked(), (std::set<uint64_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

// A rate over a duration plans exactly ceil(rate * duration) sends, however fast the server.
TEST(LoadEngine, ARateOverADurationSendsWhatTheScheduleHolds) {
  test::MockServer mock({});
  ASSERT_NE(mock.port(), 0);
  NumberedWork work(mock.base() + "/api.php", CipherMode::Plain, "pw");
  LoadPlan plan;
  plan.rate = 40;
  plan.durationSeconds = 1.5;
  plan.concurrency = 4;
  LoadResult r = RunLoad(plan, work);
  EXPECT_EQ(r.totals.requests, 60u);
  EXPECT_EQ(r.totals.Errors(), 0u);
  // The run lasts the schedule at least: the last send was planned at 59/40 s.
  EXPECT_GE(r.elapsedSeconds, 59.0 / 40);
}

// With a ramp longer than the run only the connections whose start falls inside it send.
TEST(LoadEngine, ARampStartsConnectionsOneAfterAnother) {
  test::MockServer mock({});
  ASSERT_NE(mock.port(), 0);
  NumberedWork work(mock.base() + "/api.php", CipherMode::Plain, "pw");
  LoadPlan plan;
  plan.durationSeconds = 0.5;
  plan.rampSeconds = 4;  // connection k starts at k * 0.4 s: only 0 and 1 start within 0.5 s
  plan.concurrency = 10;
  LoadResult r = RunLoad(plan, work);
  EXPECT_GT(r.totals.requests, 0u);
  EXPECT_EQ(r.totals.Errors(), 0u);
  EXPECT_LE(r.totals.connections, 2u);
  EXPECT_GE(r.totals.connections, 1u);
}

TEST(LoadEngine, EachErrorIsCountedByItsCause) {
  // Refused: a loopback port nobody listens on.
  {
    NumberedWork work("http://127.0.0.1:" + std::to_string(test::RefusingLoopbackPort()) + "/",
                      CipherMode::Plain, "pw");
    LoadPlan plan;
    plan.requests = 5;
    plan.concurrency = 2;
    LoadResult r = RunLoad(plan, work);
    EXPECT_EQ(Errors(r, LoadError::Connect), 5u);
    EXPECT_FALSE(r.firstError[static_cast<size_t>(LoadError::Connect)].empty());
  }
  // Time-out: a server that takes the request and never answers.
  {
    test::CaptureReply silent;
    silent.neverAnswer = true;
    test::CaptureServer server(silent);
    NumberedWork work("http://127.0.0.1:" + std::to_string(server.port()) + "/", CipherMode::Plain,
                      "pw");
    LoadPlan plan;
    plan.requests = 1;
    plan.concurrency = 1;
    plan.timeoutMs = 300;
    LoadResult r = RunLoad(plan, work);
    EXPECT_EQ(Errors(r, LoadError::Timeout), 1u);
    EXPECT_EQ(r.totals.Errors(), 1u);
  }
  // HTTP status: 500. The bytes each way are those on the wire.
  {
    const test::CaptureReply reply = test::HttpReply("oops", "500 Internal Server Error");
    test::CaptureServer server(reply);
    NumberedWork work("http://127.0.0.1:" + std::to_string(server.port()) + "/", CipherMode::Plain,
                      "pw");
    LoadPlan plan;
    plan.requests = 3;
    plan.concurrency = 1;
    LoadResult r = RunLoad(plan, work);
    EXPECT_EQ(Errors(r, LoadError::HttpStatus), 3u);
    EXPECT_EQ(r.firstError[static_cast<size_t>(LoadError::HttpStatus)], "HTTP status 500");
    size_t sent = 0;
    for (int i = 0; i < 3; ++i) sent += server.WaitRequest().size();
    EXPECT_EQ(r.totals.bytesSent, sent);
    EXPECT_EQ(r.totals.bytesReceived, 3 * reply.bytes.size());
  }
  // A wrong password: the reply does not decrypt.
  {
    test::MockServer mock({"--mode", "rc4", "--password", "right"});
    ASSERT_NE(mock.port(), 0);
    NumberedWork work(mock.base() + "/api.php", CipherMode::Rc4, "wrong");
    LoadPlan plan;
    plan.requests = 10;
    plan.concurrency = 2;
    LoadResult r = RunLoad(plan, work);
    EXPECT_EQ(Errors(r, LoadError::Decoding), 10u);
    EXPECT_EQ(r.totals.Errors(), 10u);
  }
}

TEST(LoadEngine, TheStopFlagEndsTheRunWithWhatWasAnswered) {
  test::MockServer mock({});
  ASSERT_NE(mock.port(), 0);
  NumberedWork work(mock.base() + "/api.php", CipherMode::Plain, "pw");
  LoadPlan plan;
  plan.durationSeconds = 60;
  plan.concurrency = 2;
  std::atomic<bool> stop{false};
  LoadResult r = RunLoad(plan, work, &stop, [&](const LoadProgress& p) {
    if (p.requests >= 20) stop = true;
  });
  EXPECT_TRUE(r.interrupted);
  EXPECT_GE(r.totals.requests, 20u);
  EXPECT_LT(r.elapsedSeconds, 60);
  EXPECT_EQ(r.totals.requests, r.latency.Count());
}

}  // namespace
}  // namespace drelk
