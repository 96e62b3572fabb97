// drelk-cli run over 1,000 plain-mode send test files in one folder without captures, against
// drelk-mock, beside the same 1,000 requests sent by 1,000 curl processes and by newman (a
// Postman-format collection; newman is installed with npm into this benchmark's own folder and
// the comparison is skipped, with a message, when npm or its registry cannot be reached).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/spawn.h"
#include "codec/url_codec.h"
#include "tests/support/mock_server.h"

namespace {

using drelk::bench::ProcessRun;
using drelk::bench::RunProcess;
using drelk::bench::RunShell;

constexpr int kTests = 1000;
constexpr const char* kDate = "2024-1-1 0:0:0";
constexpr const char* kMd5 = "0123456789abcdef0123456789abcdef";
constexpr const char* kMachine = "PCID0123456789abcdef0123456789abcdefS";
// The benchmark's own folder, beside the benchmark programs: newman is installed there once.
const std::string kNewmanDir = DRELK_BIN_DIR "/../bench/newman";

drelk::bench::ScratchDir& Scratch() {
  static drelk::bench::ScratchDir dir("drelk-bench-run");
  return dir;
}

drelk::test::MockServer& Mock() {
  static drelk::test::MockServer mock({"--mode", "plain"});
  return mock;
}

std::string Url() {
  return Mock().base() + "/api/test";
}

// The parameter string test `i` sends: the fixed rows as the files fix them, one own row.
std::string Body(int i) {
  return "&parameter=" + drelk::UrlEncodeText(std::string("&api=bench&date=") + kDate +
                                              "&md5=" + kMd5 + "&mutualkey=k&DRelkSeSsL=" +
                                              "&maxoror=" + kMachine + "&n=" + std::to_string(i));
}

// The collection: coll/0000.drelk.toml … coll/0999.drelk.toml and its default environment.
std::string Collection() {
  static const std::string dir = [] {
    const std::string coll = Scratch() / "coll";
    std::filesystem::create_directories(coll + "/environments");
    std::ofstream(coll + "/k") << "k";
    std::ofstream(coll + "/environments/default.toml")
        << "password = \"file:k\"\nmutualkey = \"file:k\"\n";
    for (int i = 0; i < kTests; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/%04d.drelk.toml", i);
      std::ofstream(coll + name) << "url = \"" << Url() << "\"\nmode = \"plain\"\napi = \"bench\"\n"
                                 << "date = \"" << kDate << "\"\nmd5 = \"" << kMd5
                                 << "\"\nmaxoror = \"" << kMachine << "\"\n"
                                 << "[[param]]\nname = \"n\"\nvalue = \"" << i << "\"\n"
                                 << "[expect]\nstatus = 200\n";
    }
    return coll;
  }();
  return dir;
}

// One shell script of 1,000 curl processes, each posting one test's body.
std::string CurlScript() {
  const std::string path = Scratch() / "curl.sh";
  std::ofstream script(path);
  for (int i = 0; i < kTests; ++i)
    script << "curl -sS -o /dev/null --fail -H 'Content-Type:' --data-binary '" << Body(i) << "' '"
           << Url() << "' || exit 1\n";
  return path;
}

// The same requests as a Postman collection (format 2.1), each checking the status.
std::string PostmanCollection() {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < kTests; ++i)
    items.push_back(
        {{"name", std::to_string(i)},
         {"request",
          {{"method", "POST"}, {"url", Url()}, {"body", {{"mode", "raw"}, {"raw", Body(i)}}}}},
         {"event",
          {{{"listen", "test"},
            {"script",
             {{"exec", {"pm.test('status', () => pm.response.to.have.status(200));"}}}}}}}});
  const nlohmann::json collection = {
      {"info",
       {{"name", "drelk-bench"},
        {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}},
      {"item", items}};
  const std::string path = Scratch() / "postman.json";
  std::ofstream(path) << collection.dump();
  return path;
}

// newman in this benchmark's own folder, installed by npm when it is not there yet; empty (with
// the reason in `why`) when it cannot be had.
std::string Newman(std::string& why) {
  const std::string bin = kNewmanDir + "/node_modules/.bin/newman";
  if (access(bin.c_str(), X_OK) == 0) return bin;
  if (access("/usr/bin/npm", X_OK) != 0) {
    why = "npm is not installed";
    return {};
  }
  std::filesystem::create_directories(kNewmanDir);
  const ProcessRun install =
      RunShell("timeout 300 npm install --prefix '" + kNewmanDir +
               "' --no-audit --no-fund --loglevel=error newman >/dev/null 2>&1");
  if (install.status != 0 || access(bin.c_str(), X_OK) != 0) {
    why = "npm could not install newman (is the npm registry reachable?)";
    return {};
  }
  return bin;
}

struct Figures {
  double run = -1, runJ8 = -1, curl = -1, newman = -1;
  std::string newmanSkipped;
};
Figures& Results() {
  static Figures f;
  return f;
}

void BM_Run(benchmark::State& state, int jobs) {
  const std::string coll = Collection();
  for (auto _ : state) {
    const ProcessRun r = RunProcess({drelk::bench::kCli, "run", coll, "-j", std::to_string(jobs)},
                                    "", Scratch() / "run.out");
    if (r.status != 0) {
      state.SkipWithError("drelk-cli run did not pass every test");
      return;
    }
    state.SetIterationTime(r.seconds);
    (jobs == 1 ? Results().run : Results().runJ8) = r.seconds;
  }
}

void BM_Curl(benchmark::State& state) {
  const std::string script = CurlScript();
  for (auto _ : state) {
    const ProcessRun r = RunProcess({"/bin/sh", script}, "", "");
    if (r.status != 0) {
      state.SkipWithError("a curl process failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    Results().curl = r.seconds;
  }
}

void BM_Newman(benchmark::State& state) {
  std::string why;
  const std::string newman = Newman(why);
  if (newman.empty()) {
    Results().newmanSkipped = why;
    state.SkipWithError(("skipped: " + why).c_str());
    return;
  }
  const std::string collection = PostmanCollection();
  for (auto _ : state) {
    const ProcessRun r = RunProcess({newman, "run", collection, "--silent"}, "", "");
    if (r.status != 0) {
      state.SkipWithError("newman did not pass every request");
      return;
    }
    state.SetIterationTime(r.seconds);
    Results().newman = r.seconds;
  }
}

void Line(const char* what, double ours, double reference, double goal) {
  if (ours < 0 || reference <= 0) {
    std::printf("%-52s %8s\n", what, "not run");
    return;
  }
  const double ratio = ours / reference;
  std::printf("%-52s %8.0f %8.0f %6.3f %5.2f %s\n", what, ours * 1000, reference * 1000, ratio,
              goal, ratio <= goal ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (Mock().port() <= 0) {
    std::fprintf(stderr, "drelk-mock did not start\n");
    return 1;
  }
  for (auto [name, fn] : {std::pair{"BM_RunCollection/j1", 1}, std::pair{"BM_RunCollection/j8", 8}})
    benchmark::RegisterBenchmark(name, BM_Run, fn)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_CurlProcesses", BM_Curl)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Newman", BM_Newman)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = Results();
  std::printf("\n%-52s %8s %8s %6s %5s\n", "1,000 plain tests, one folder, no captures", "ours ms",
              "ref ms", "ratio", "goal");
  Line("drelk-cli run vs 1,000 curl processes", f.run, f.curl, 0.25);
  Line("drelk-cli run -j 8 vs 1,000 curl processes", f.runJ8, f.curl, 0.1);
  if (f.newmanSkipped.empty())
    Line("drelk-cli run vs newman", f.run, f.newman, 0.5);
  else
    std::printf("%-52s skipped: %s\n", "drelk-cli run vs newman", f.newmanSkipped.c_str());
  return 0;
}
