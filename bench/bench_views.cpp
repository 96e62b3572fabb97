// The window's views of a large reply beside a reference, with the ratio of the two times printed
// at the end (below 1 means ours is faster): the JSON view against RapidJSON's reader and pretty
// writer (which also re-escapes what it reads; ours copies every value as it stands), the
// decoding tool's stages against the send test's own receive steps (the price of naming faults),
// the find bar's count over a 100 MiB pane in pieces against std::string_view::find over the
// same bytes in one piece (which cannot tell a character boundary).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#ifdef DRELK_HAVE_RAPIDJSON
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#endif

#include "bench/report.h"
#include "codec/json_indent.h"
#include "codec/text_search.h"
#include "codec/url_codec.h"
#include "pipeline/cipher_mode.h"
#include "pipeline/decode_stages.h"

namespace {

using namespace drelk;

constexpr int64_t kMiB = 1 << 20;

// A reply as services send them: an array of flat records with GBK text, numbers and escapes.
const std::string& Json(int64_t size) {
  static std::map<int64_t, std::string> made;
  std::string& s = made[size];
  if (!s.empty()) return s;
  s = "{\"code\":0,\"list\":[";
  for (int i = 0; static_cast<int64_t>(s.size()) < size; ++i) {
    if (i) s.append(",");
    s.append("{\"id\":").append(std::to_string(i));
    s.append(",\"name\":\"\xD5\xC5\xC8\xFD\\\"").append(std::to_string(i % 97));
    s.append("\\\"\",\"score\":12345.678e-3,\"ok\":true,\"tags\":[\"a\",\"b\\u4e2d\"]}");
  }
  s += "]}";
  return s;
}

const std::string& DesReply(int64_t size) {
  static std::map<int64_t, std::string> made;
  std::string& s = made[size];
  if (s.empty()) s = EncryptForSend(CipherMode::Des, UrlEncodeText(Json(size / 3)), "pw");
  return s;
}

void BM_JsonIndent(benchmark::State& state) {
  const std::string& in = Json(state.range(0));
  Heartbeat pump;
  for (auto _ : state) benchmark::DoNotOptimize(IndentJson(in, &pump));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

#ifdef DRELK_HAVE_RAPIDJSON
void BM_JsonRapidJson(benchmark::State& state) {
  const std::string& in = Json(state.range(0));
  for (auto _ : state) {
    rapidjson::StringBuffer out;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
    writer.SetIndent(' ', 2);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(in.c_str());
    if (!reader.Parse(stream, writer)) state.SkipWithError("RapidJSON refused the text");
    benchmark::DoNotOptimize(out.GetString());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_JsonRapidJson)->Arg(kMiB)->Arg(16 * kMiB)->Unit(benchmark::kMillisecond);
#endif

void BM_StagesOfADesReply(benchmark::State& state) {
  const std::string& in = DesReply(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(DecodeStages(StageDirection::Reply, in, CipherMode::Des, "pw"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

void BM_ReceiveStepsOfADesReply(benchmark::State& state) {
  const std::string& in = DesReply(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(UrlDecodeUtf8(DecryptReply(CipherMode::Des, in, "pw")));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

// A 100 MiB pane: a decrypted JSON reply in pieces of 1 MiB, as the panes hold their stages.
const std::vector<std::string>& PanePieces() {
  static std::vector<std::string> pieces = [] {
    const std::string& json = Json(100 * kMiB);
    std::vector<std::string> out;
    for (size_t at = 0; at < json.size(); at += kMiB) out.push_back(json.substr(at, kMiB));
    return out;
  }();
  return pieces;
}

// The find bar's count: `needle` is frequent (every record) or rare (one place).
void BM_FindInPane(benchmark::State& state, const char* needle) {
  TextSearch::Pieces pieces;
  for (const std::string& p : PanePieces()) pieces.push_back(p);
  Heartbeat pump;
  TextSearch search(needle, false);
  for (auto _ : state) benchmark::DoNotOptimize(search.FindAll(pieces, 10000, &pump).count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(100 * kMiB));
}

// The same count by std::string_view::find over the whole text at once, boundaries unchecked.
void BM_FindWhole(benchmark::State& state, const char* needle) {
  const std::string& json = Json(100 * kMiB);
  const std::string_view hay(json), what(needle);
  for (auto _ : state) {
    uint64_t count = 0;
    for (size_t at = hay.find(what); at != std::string_view::npos;
         at = hay.find(what, at + what.size()))
      ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(100 * kMiB));
}

BENCHMARK_CAPTURE(BM_FindInPane, Frequent, "\xD5\xC5\xC8\xFD")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindWhole, Frequent, "\xD5\xC5\xC8\xFD")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindInPane, Rare, "\"id\":123456,")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindWhole, Rare, "\"id\":123456,")->Unit(benchmark::kMillisecond);

BENCHMARK(BM_JsonIndent)->Arg(kMiB)->Arg(16 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagesOfADesReply)->Arg(kMiB)->Arg(16 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveStepsOfADesReply)->Arg(kMiB)->Arg(16 * kMiB)->Unit(benchmark::kMillisecond);

// Ours against each reference, from one run's times.
void PrintRatios(const drelk::bench::TimeKeepingReporter& reporter) {
  std::printf("\nours / reference (time ratio)\n");
  for (const char* which : {"Frequent", "Rare"}) {
    const double r = reporter.Ratio(std::string("BM_FindInPane/").append(which),
                                    std::string("BM_FindWhole/").append(which));
    if (r >= 0)
      std::printf("  BM_FindInPane          / BM_FindWhole %-15s 100 MiB: %6.2f\n", which, r);
  }
  const std::pair<const char*, const char*> pairs[] = {
      {"BM_JsonIndent", "BM_JsonRapidJson"},
      {"BM_StagesOfADesReply", "BM_ReceiveStepsOfADesReply"}};
  for (const auto& [ours, reference] : pairs) {
    for (int64_t size : {kMiB, 16 * kMiB}) {
      std::string arg = "/";
      arg += std::to_string(size);  // not "/" + …: GCC 12 warns falsely about that
      const double r =
          reporter.Ratio(std::string(ours).append(arg), std::string(reference).append(arg));
      if (r < 0) continue;
      std::printf("  %-22s / %-28s %2lld MiB: %6.2f\n", ours, reference,
                  static_cast<long long>(size / kMiB), r);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  drelk::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
