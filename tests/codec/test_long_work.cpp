// The codecs that may run long on a large reply call their heartbeat while they work, and stop
// early once its stop flag is set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/des.h"
#include "codec/heartbeat.h"
#include "codec/parallel.h"
#include "codec/rc4.h"
#include "codec/url_codec.h"

namespace drelk {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

std::string Repeat(std::string_view piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out.append(piece);
  return out;
}

// A codec call on about 8 MiB: the size of its result, given the pump.
struct LongWork {
  const char* name;
  std::function<size_t(Heartbeat*)> run;
};

const std::string& Plain() {
  static const std::string text = Repeat("{\"id\":1,\"note\":\"hello\"}\r\n", 8 * kMiB);
  return text;
}

const std::string& Chinese() {
  static const std::string text = Repeat("\xE4\xBD\xA0\xE5\xA5\xBD", 8 * kMiB);  // 你好 in UTF-8
  return text;
}

class LongCodecWork : public testing::TestWithParam<LongWork> {
 protected:
  // The size of the result when nothing stops the work.
  size_t FullSize() { return GetParam().run(nullptr); }
};

TEST_P(LongCodecWork, LetsEventsRunWhileItWorks) {
  int runs = 0;
  Heartbeat pump([&runs] { ++runs; }, std::chrono::milliseconds(0));
  EXPECT_EQ(GetParam().run(&pump), FullSize());
  EXPECT_GE(runs, 4) << "the pump must run during the work, not only around it";
}

TEST_P(LongCodecWork, StopsSoonAfterTheStopFlagIsSet) {
  std::atomic<bool> stop{false};
  int runs = 0;
  Heartbeat pump(
      [&] {
        ++runs;
        stop = true;
      },
      std::chrono::milliseconds(0));
  pump.SetStop(&stop);
  const size_t full = FullSize();
  ASSERT_GT(full, 0u);
  EXPECT_LT(GetParam().run(&pump), full / 2);
  EXPECT_LE(runs, 2);
}

TEST(LongCodecWork, AStopFlagThatStaysClearChangesNothing) {
  std::atomic<bool> stop{false};
  Heartbeat pump([] {}, std::chrono::milliseconds(0));
  pump.SetStop(&stop);
  EXPECT_EQ(DrelkBase64Decode(DrelkBase64Encode(Plain()), &pump), Plain());
  EXPECT_EQ(UrlDecodeUtf8(UrlEncodeText(Plain()), &pump), Plain());
  EXPECT_FALSE(pump.Stopped());
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, LongCodecWork,
    testing::Values(LongWork{"Base64Decode",
                             [](Heartbeat* p) {
                               static const std::string in = DrelkBase64Encode(Plain());
                               return DrelkBase64Decode(in, p).size();
                             }},
                    LongWork{"Rc4",
                             [](Heartbeat* p) { return DrelkRc4Decrypt(Plain(), "pw", p).size(); }},
                    LongWork{"Rc4InPlace",
                             [](Heartbeat* p) {
                               Bytes data = Plain();
                               // The bytes it got to: those that differ from the plaintext.
                               DrelkRc4InPlace(data, "pw", p);
                               size_t changed = 0;
                               for (size_t at = 0; at < data.size(); at += 4096)
                                 changed +=
                                     data.compare(at, 4096, Plain(), at, 4096) != 0 ? 4096 : 0;
                               return changed;
                             }},
                    LongWork{"DesDecrypt",
                             [](Heartbeat* p) {
                               static const std::string in = DrelkDesEncrypt(Plain(), "pw");
                               return DrelkDesDecrypt(in, "pw", p).size();
                             }},
                    LongWork{"Utf8ToGbk",
                             [](Heartbeat* p) {
                               return ConvertCharset(Chinese(), "utf-8", "gbk", nullptr, p).size();
                             }},
                    LongWork{"GbkToUtf8",
                             [](Heartbeat* p) {
                               static const std::string in = Gbk(Chinese());
                               return ConvertCharset(in, "gbk", "utf-8", nullptr, p).size();
                             }},
                    LongWork{"PercentDecode",
                             [](Heartbeat* p) {
                               // Below kParallelFrom: the one-thread path, a poll a block.
                               static const std::string in =
                                   UrlEncodeText(Plain().substr(0, 6 * kMiB));
                               return PercentDecode(in, p).size();
                             }},
                    LongWork{"UrlDecodeUtf8",
                             [](Heartbeat* p) {
                               static const std::string in = UrlEncodeText(Chinese());
                               return UrlDecodeUtf8(in, p).size();
                             }}),
    [](const auto& p) { return std::string(p.param.name); });

// Past kParallelFrom the decoders split the work over several cores: the result must be the one
// of the whole, wherever the blocks fall, and the pump must still run and stop the work.
struct LargeWork {
  const char* name;
  std::string (*input)();
  std::string (*expected)();
  std::function<std::string(std::string_view, Heartbeat*)> run;
};

// Random bytes without zeros (a percent-decoded zero appends nothing).
const std::string& RandomText() {
  static const std::string text = [] {
    std::string s(kParallelFrom * 2 + 12345, '\0');
    uint64_t x = 88172645463325252ull;
    for (char& c : s) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x % 255 + 1);
    }
    return s;
  }();
  return text;
}

class ParallelDecoding : public testing::TestWithParam<LargeWork> {};

// Whether the pump gets a turn while the cores work depends on how fast they are; that the
// parallel runner polls it meanwhile is pinned by ParallelBlocks below.
TEST_P(ParallelDecoding, GivesTheResultOfTheWholeWithAPump) {
  const std::string in = GetParam().input();
  ASSERT_GE(in.size(), kParallelFrom);
  Heartbeat pump([] {}, std::chrono::milliseconds(0));
  const std::string out = GetParam().run(in, &pump);
  EXPECT_EQ(out.size(), GetParam().expected().size());
  EXPECT_TRUE(out == GetParam().expected());
}

TEST_P(ParallelDecoding, StopsWhenTheStopFlagIsSet) {
  const std::string in = GetParam().input();
  // Set before the work begins (a cancel pressed meanwhile): no block is begun, however fast
  // the cores would have been.
  std::atomic<bool> stop{true};
  Heartbeat pump([] {}, std::chrono::milliseconds(0));
  pump.SetStop(&stop);
  EXPECT_LT(GetParam().run(in, &pump).size(), GetParam().expected().size() / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, ParallelDecoding,
    testing::Values(
        LargeWork{"Base64", [] { return DrelkBase64Encode(RandomText()); },
                  [] { return RandomText(); },
                  [](std::string_view in, Heartbeat* p) { return DrelkBase64Decode(in, p); }},
        // A line break well inside: the groups after it go by the lenient rules.
        LargeWork{"Base64WithALineBreak",
                  [] {
                    const std::string e = DrelkBase64Encode(RandomText());
                    return e.substr(0, 7 * kMiB + 400) + "\r\n" + e.substr(7 * kMiB + 400);
                  },
                  [] { return RandomText(); },
                  [](std::string_view in, Heartbeat* p) { return DrelkBase64Decode(in, p); }},
        LargeWork{"Des", [] { return DrelkDesEncrypt(Plain() + Plain() + Plain(), "pw"); },
                  [] { return Plain() + Plain() + Plain(); },
                  [](std::string_view in, Heartbeat* p) { return DrelkDesDecrypt(in, "pw", p); }},
        // Every byte escaped: block cuts must never fall inside an escape.
        LargeWork{"PercentEveryByte", [] { return UrlEncodeText(RandomText()); },
                  [] { return RandomText(); },
                  [](std::string_view in, Heartbeat* p) { return PercentDecode(in, p); }}),
    [](const auto& p) { return std::string(p.param.name); });

// The calling thread polls the pump while blocks are still running: the first block waits until
// the pump has run, so the runner cannot finish without a poll in the middle of the work.
TEST(ParallelBlocks, PollThePumpWhileTheBlocksRun) {
  std::mutex mutex;
  std::condition_variable ran;
  int runs = 0;
  bool blockSawARun = false;
  Heartbeat pump(
      [&] {
        std::lock_guard lock(mutex);
        ++runs;
        ran.notify_all();
      },
      std::chrono::milliseconds(0));
  std::atomic<int> done{0};
  const bool finished = RunBlocksInParallel(
      8,
      [&](size_t b) {
        if (b == 0) {
          std::unique_lock lock(mutex);
          // A deadline only so that a runner that never polls fails instead of hanging.
          blockSawARun = ran.wait_for(lock, std::chrono::seconds(30), [&] { return runs > 0; });
        }
        ++done;
      },
      &pump, 4);
  EXPECT_TRUE(finished);
  EXPECT_EQ(done.load(), 8);
  EXPECT_TRUE(blockSawARun) << "the pump must run while a block is still working";
}

// A stop asked from inside the pump leaves the blocks not yet begun undone.
TEST(ParallelBlocks, AStopAskedByThePumpSkipsTheBlocksNotBegun) {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable ran;
  bool pumped = false;
  Heartbeat pump(
      [&] {
        stop = true;
        std::lock_guard lock(mutex);
        pumped = true;
        ran.notify_all();
      },
      std::chrono::milliseconds(0));
  pump.SetStop(&stop);
  std::atomic<int> done{0};
  const bool finished = RunBlocksInParallel(
      1000,
      [&](size_t) {
        // Every block waits for the stop, so at most one block per thread runs.
        std::unique_lock lock(mutex);
        ran.wait_for(lock, std::chrono::seconds(30), [&] { return pumped; });
        ++done;
      },
      &pump, 2);
  EXPECT_FALSE(finished);
  EXPECT_LE(done.load(), 2);
}

}  // namespace
}  // namespace drelk
