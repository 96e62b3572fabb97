// drelk-cli send as a whole process against the pipeline a user would run by hand (curl, then
// base64 -d and openssl for the ciphers), in plain, rc4 and des mode with replies of 1, 10 and
// 100 MiB from a loopback server in this process: the median of interleaved runs, the ratio
// ours/tools, and drelk-cli's peak memory as a multiple of the reply.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/reply_server.h"
#include "bench/spawn.h"
#include "codec/des.h"
#include "codec/url_codec.h"
#include "pipeline/cipher_mode.h"

namespace {

using drelk::CipherMode;
using drelk::bench::HexOf;
using drelk::bench::Median;
using drelk::bench::RunProcess;
using drelk::bench::RunShell;

using drelk::bench::kCli;
using drelk::bench::kLegacy;
using drelk::bench::kPassword;

// Built on first call and then shared by the whole run: the request body curl posts and both
// output files live here, and each case reuses the same three names.
drelk::bench::ScratchDir& Scratch() {
  static drelk::bench::ScratchDir dir("drelk-bench-send");
  return dir;
}

// The reply the server gives for a mode and size: the percent-encoded ASCII JSON plaintext in
// the mode's send transform, as drelk-mock prepares it, about `mib` MiB long.
struct Reply {
  std::shared_ptr<const std::string> body;
  // Length before percent-encoding and encryption, which is what the decrypted pane must come out
  // as.
  size_t plaintextBytes = 0;
};

Reply MakeReply(CipherMode mode, size_t mib) {
  const std::string line = "{\"id\":12345,\"name\":\"Drelk user\",\"note\":\"hello world\"}\r\n";
  // Bytes on the wire per plaintext byte: the percent-encoding growth measured on one line, times
  // 4/3 for the base64 of the cipher modes. If encoding grew the line by 1.5, a cipher mode would
  // give 2.0, and a 10 MiB reply would need 5 MiB of plaintext.
  const double growth = static_cast<double>(drelk::UrlEncodeText(line).size()) /
                        static_cast<double>(line.size()) *
                        (mode == CipherMode::Plain ? 1.0 : 4.0 / 3.0);
  std::string plaintext;
  const auto want = static_cast<size_t>(static_cast<double>(mib << 20) / growth);
  // The loop adds whole lines and overshoots by less than one, so this reservation covers the
  // final size.
  plaintext.reserve(want + line.size());
  while (plaintext.size() < want) plaintext += line;
  Reply r;
  r.plaintextBytes = plaintext.size();
  // Encoding comes before encryption, so the receiver has to decrypt first and percent-decode
  // last.
  r.body = std::make_shared<const std::string>(
      drelk::EncryptForSend(mode, drelk::UrlEncodeText(plaintext), kPassword));
  return r;
}

using drelk::bench::Server;

struct ModeCase {
  CipherMode mode;
  const char* name;
  // Label for the result table only; the command that runs is built in ToolsCommand, so the two
  // must be changed together.
  const char* tools;
  // Highest ours/tools time ratio that still counts as ok.
  double goal;
};

// Static storage matters: main registers pointers to these elements, and they are read later, when
// the benchmarks run.
const ModeCase kModes[] = {
    {CipherMode::Plain, "plain", "curl -o FILE", 1.5},
    {CipherMode::Rc4, "rc4", "curl | base64 -d | openssl enc -d -rc4", 1.2},
    {CipherMode::Des, "des", "curl | base64 -d | openssl enc -d -des-ecb", 1.2},
};

// In the cipher modes the pipeline stops at the percent-encoded text, while drelk-cli also decodes
// that.
std::string ToolsCommand(CipherMode mode, const std::string& out) {
  const std::string fetch =
      "curl -s --data-binary @" + (Scratch() / "request") + " '" + Server().Url() + "'";
  switch (mode) {
    case CipherMode::Rc4:
      // openssl takes -K as hex digits. RC4 uses the password bytes as they are, DES the key text
      // derived from them.
      return fetch + " | base64 -d | openssl enc -d -rc4 -K " + HexOf(kPassword) + kLegacy + " > " +
             out;
    case CipherMode::Des:
      return fetch + " | base64 -d | openssl enc -d -des-ecb -K " +
             HexOf(drelk::DesKeyText(kPassword)) + kLegacy + " > " + out;
    default:
      return fetch + " -o " + out;
  }
}

struct Row {
  std::string what;
  // replyMiB is the size as served, not the plaintext, and is the divisor for both memory
  // multiples.
  double oursMs, toolsMs, goal, replyMiB, peakDecryptedMiB, peakAllMiB;
};
std::vector<Row>& Rows() {
  static std::vector<Row> rows;
  return rows;
}

// Registered for a single iteration, so the loop body does its own repeats and reports their
// median as the manual time.
void BM_SendProcess(benchmark::State& state, const ModeCase* c, size_t mib) {
  const Reply reply = MakeReply(c->mode, mib);
  Server().Serve(reply.body);
  // The temporary stream closes at the end of this statement, so the file is complete before curl
  // reads it.
  std::ofstream(Scratch() / "request", std::ios::binary) << "&parameter=bench";
  const std::string ours = Scratch() / "out-ours", tools = Scratch() / "out-tools";
  std::vector<std::string> send = {kCli,     "send",  "--url",       Server().Url(),
                                   "--mode", c->name, "--password",  kPassword,
                                   "--api",  "bench", "--mutualkey", "k"};
  std::vector<std::string> decrypted = send;
  decrypted.insert(decrypted.end(), {"--pane", "decrypted"});
  // Odd counts leave one middle value for the median.
  const int runs = mib >= 100 ? 3 : mib >= 10 ? 5 : 7;
  for (auto _ : state) {
    std::vector<double> oursSeconds, toolsSeconds, peaks;
    for (int r = 0; r < runs; ++r) {
      const drelk::bench::ProcessRun a = RunProcess(decrypted, "", ours);
      const drelk::bench::ProcessRun b = RunShell(ToolsCommand(c->mode, tools));
      // One failed process ends the case before a row is added, so it is absent from the final
      // table.
      if (a.status != 0 || b.status != 0) {
        state.SkipWithError("a process failed");
        return;
      }
      oursSeconds.push_back(a.seconds);
      toolsSeconds.push_back(b.seconds);
      peaks.push_back(a.peakMiB);
    }
    // Checks the length left by the last timed run; it must come before the all-panes run, which
    // writes to the same file.
    if (std::filesystem::file_size(ours) != reply.plaintextBytes) {
      state.SkipWithError("drelk-cli did not decode the reply");
      return;
    }
    // All three panes printed: the memory of the full transcript.
    const drelk::bench::ProcessRun all = RunProcess(send, "", ours);
    const double o = Median(oursSeconds), t = Median(toolsSeconds);
    const double replyMiB = static_cast<double>(reply.body->size()) / (1 << 20);
    state.SetIterationTime(o);
    state.counters["tools_ms"] = t * 1000;
    state.counters["ratio"] = o / t;
    state.counters["peak_x_reply"] = Median(peaks) / replyMiB;
    state.counters["peak_all_panes_x_reply"] = all.peakMiB / replyMiB;
    Rows().push_back({std::string(c->name) + " " + std::to_string(mib) + " MiB vs " + c->tools,
                      o * 1000, t * 1000, c->goal, replyMiB, Median(peaks), all.peakMiB});
  }
  state.SetBytesProcessed(static_cast<int64_t>(reply.body->size()));
}

}  // namespace

int main(int argc, char** argv) {
  for (const ModeCase& c : kModes) {
    for (size_t mib : {size_t{1}, size_t{10}, size_t{100}}) {
      benchmark::RegisterBenchmark(
          (std::string("BM_SendProcess/") + c.name + "/" + std::to_string(mib) + "MiB").c_str(),
          BM_SendProcess, &c, mib)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  // The cases must be registered before RunSpecifiedBenchmarks, which also fills the rows printed
  // below.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-58s %8s %8s %6s %5s | peak MiB: %s\n", "drelk-cli send --pane decrypted, median",
              "ours ms", "tools ms", "ratio", "goal",
              "--pane decrypted (x reply, goal <= 3), all panes (x reply, goal <= 5)");
  // The verdict judges time alone: 130 ms against 100 ms is 1.30, ok for plain (1.5) but MISSED
  // for rc4 (1.2). Memory multiples are only printed, and a miss leaves the exit code at 0.
  for (const Row& r : Rows())
    std::printf("%-58s %8.0f %8.0f %6.2f %5.1f %s | %6.0f (%4.1fx) %6.0f (%4.1fx)\n",
                r.what.c_str(), r.oursMs, r.toolsMs, r.oursMs / r.toolsMs, r.goal,
                r.oursMs / r.toolsMs <= r.goal ? "ok    " : "MISSED", r.peakDecryptedMiB,
                r.peakDecryptedMiB / r.replyMiB, r.peakAllMiB, r.peakAllMiB / r.replyMiB);
  return 0;
}
