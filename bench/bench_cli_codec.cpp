// drelk-cli codec as a whole process against the tools a user would reach for (coreutils,
// openssl) on the same file, at 16 and 256 MiB: the median of interleaved runs of each, and the
// ratio ours/tools printed at the end with its goal and both sides' peak memory. The ciphers run
// on all CPUs and again with both sides pinned to two (`taskset -c 0,1`).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/spawn.h"
#include "codec/des.h"

namespace {

using drelk::bench::HexOf;
using drelk::bench::Median;
using drelk::bench::RunProcess;
using drelk::bench::RunShell;

using drelk::bench::kCli;
using drelk::bench::kLegacy;
using drelk::bench::kPassword;

drelk::bench::ScratchDir& Scratch() {
  static drelk::bench::ScratchDir dir("drelk-bench-cli-codec");
  return dir;
}

std::string ReadAllOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input file of `mib` MiB of random bytes, or of their base64 (made by the tool itself).
std::string InputFile(size_t mib, bool base64) {
  const std::string bin = Scratch() / ("in-" + std::to_string(mib) + ".bin");
  const std::string b64 = Scratch() / ("in-" + std::to_string(mib) + ".b64");
  static std::map<size_t, bool> made;
  if (!made[mib]) {
    std::mt19937_64 rng(mib);
    std::string data(mib << 20, '\0');
    for (size_t at = 0; at + 8 <= data.size(); at += 8) {
      const uint64_t v = rng();
      std::memcpy(data.data() + at, &v, 8);
    }
    std::ofstream(bin, std::ios::binary) << data;
    RunShell("base64 -w0 < " + bin + " > " + b64);
    made[mib] = true;
  }
  return base64 ? b64 : bin;
}

struct CodecCase {
  const char* op;
  const char* tools;  // what the tools run, for the table
  double goal;        // the ratio ours/tools to reach
  bool base64Input;
  bool password;
  std::string (*reference)(const std::string& in, const std::string& out);
};

const CodecCase kCases[] = {
    {"base64-encode", "base64 -w0", 1.0, false, false,
     [](const std::string& in, const std::string& out) {
       return "base64 -w0 < " + in + " > " + out;
     }},
    {"base64-decode", "base64 -d", 1.0, true, false,
     [](const std::string& in, const std::string& out) {
       return "base64 -d < " + in + " > " + out;
     }},
    {"url-encode", "base64 -w0", 2.0, false, false,
     [](const std::string& in, const std::string& out) {
       return "base64 -w0 < " + in + " > " + out;
     }},
    {"rc4", "openssl enc -rc4", 1.3, false, true,
     [](const std::string& in, const std::string& out) {
       return "openssl enc -rc4 -K " + HexOf(kPassword) + kLegacy + " < " + in + " > " + out;
     }},
    {"des-encrypt", "openssl enc -des-ecb | base64 -w0", 1.1, false, true,
     [](const std::string& in, const std::string& out) {
       return "openssl enc -des-ecb -K " + HexOf(drelk::DesKeyText(kPassword)) + kLegacy + " < " +
              in + " | base64 -w0 > " + out;
     }},
    {"md5", "md5sum", 1.1, false, false,
     [](const std::string& in, const std::string& out) {
       return "md5sum < " + in + " | cut -c1-32 | tr -d '\\n' > " + out;
     }},
};

struct Row {
  std::string what;
  double oursMs, toolsMs, goal, oursMiB, toolsMiB;
};
std::vector<Row>& Rows() {
  static std::vector<Row> rows;
  return rows;
}

// The output is not what it is compared on: the reference's output is not the same.
bool SameOutput(const CodecCase& c) {
  return std::string(c.op) != "url-encode";
}

// `cpus`: empty for all, else the CPU list both sides are pinned to.
void BM_CodecProcess(benchmark::State& state, const CodecCase* c, size_t mib,
                     const std::string& cpus) {
  const std::string in = InputFile(mib, c->base64Input);
  const std::string ours = Scratch() / "out-ours", tools = Scratch() / "out-tools";
  std::vector<std::string> argv = {kCli, "codec", c->op};
  if (c->password) argv.insert(argv.end(), {"--password", kPassword});
  if (!cpus.empty()) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", cpus});
  const std::string pin = cpus.empty() ? "" : "taskset -c " + cpus + " ";
  const int runs = mib >= 256 ? 3 : 5;
  for (auto _ : state) {
    std::vector<double> oursSeconds, toolsSeconds, oursPeak, toolsPeak;
    for (int r = 0; r < runs; ++r) {
      const drelk::bench::ProcessRun a = RunProcess(argv, in, ours);
      // The cipher references have no quote of their own to clash with.
      const drelk::bench::ProcessRun b =
          RunShell(pin.empty() ? c->reference(in, tools)
                               : pin + "/bin/sh -c '" + c->reference(in, tools) + "'");
      if (a.status != 0 || b.status != 0) {
        state.SkipWithError("a process failed");
        return;
      }
      oursSeconds.push_back(a.seconds);
      toolsSeconds.push_back(b.seconds);
      oursPeak.push_back(a.peakMiB);
      toolsPeak.push_back(b.peakMiB);
    }
    if (SameOutput(*c) && ReadAllOf(ours) != ReadAllOf(tools)) {
      state.SkipWithError("drelk-cli and the tools gave different output");
      return;
    }
    const double o = Median(oursSeconds), t = Median(toolsSeconds);
    state.SetIterationTime(o);
    state.counters["tools_ms"] = t * 1000;
    state.counters["ratio"] = o / t;
    Rows().push_back({std::string(c->op) + " " + std::to_string(mib) + " MiB vs " + c->tools +
                          (cpus.empty() ? "" : ", CPUs " + cpus),
                      o * 1000, t * 1000, c->goal, Median(oursPeak), Median(toolsPeak)});
  }
  state.SetBytesProcessed(static_cast<int64_t>(mib << 20));
}

}  // namespace

int main(int argc, char** argv) {
  const bool twoCpus = access("/usr/bin/taskset", X_OK) == 0;
  for (const CodecCase& c : kCases) {
    const bool cipher = c.password;
    for (size_t mib : {size_t{16}, size_t{256}}) {
      for (const char* cpuList : {"", "0,1"}) {
        const std::string cpus = cpuList;
        if (!cpus.empty() && (!cipher || mib < 256 || !twoCpus)) continue;
        benchmark::RegisterBenchmark((std::string("BM_CodecProcess/") + c.op + "/" +
                                      std::to_string(mib) + "MiB" + (cpus.empty() ? "" : "/2cpus"))
                                         .c_str(),
                                     BM_CodecProcess, &c, mib, cpus)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-66s %9s %9s %6s %5s %8s %8s\n", "whole process, median of interleaved runs",
              "ours ms", "tools ms", "ratio", "goal", "ours MiB", "tool MiB");
  for (const Row& row : Rows())
    std::printf("%-66s %9.0f %9.0f %6.2f %5.1f %8.1f %8.1f %s\n", row.what.c_str(), row.oursMs,
                row.toolsMs, row.oursMs / row.toolsMs, row.goal, row.oursMiB, row.toolsMiB,
                row.oursMs / row.toolsMs <= row.goal ? "ok" : "MISSED");
  return 0;
}
