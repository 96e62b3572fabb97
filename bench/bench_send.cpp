// A headless send test in Drelk_rc4 mode with a 10 MiB reply from drelk-mock over loopback,
// against what a user would do by hand: curl the body, base64 -d, openssl RC4.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/field_model.h"
#include "codec/charset.h"
#include "codec/url_codec.h"
#include "pipeline/send_test.h"
#include "tests/support/mock_server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "drelk-bench-pw16";  // 16 bytes: openssl's RC4 key length
constexpr size_t kBodyBytes = size_t{10} << 20;

struct Fixture {
  fs::path dir;
  std::unique_ptr<drelk::test::MockServer> mock;
  std::string url;
  size_t plaintextBytes = 0;
  size_t encodedBytes = 0;  // of the percent-encoded plaintext: what the tools end with

  // `chinese`: every line of the plaintext holds two Chinese characters; else ASCII only.
  explicit Fixture(bool chinese) {
    dir = fs::temp_directory_path() /
          ("drelk-bench-send-" + std::to_string(getpid()) + (chinese ? "-zh" : "-ascii"));
    fs::create_directories(dir);
    // The body is base64 of the percent-encoded UTF-8 plaintext: 4/3 of the encoded size.
    const std::string line = std::string("{\"id\":12345,\"name\":\"Drelk user\",\"note\":\"") +
                             (chinese ? "你好" : "hello") + "\"}\r\n";
    const size_t encodedLine = drelk::UrlEncodeText(line).size();
    std::string plaintext;
    while ((plaintext.size() / line.size() + 1) * encodedLine * 4 / 3 < kBodyBytes)
      plaintext += line;
    plaintextBytes = plaintext.size();
    encodedBytes = drelk::UrlEncodeText(plaintext).size();
    std::ofstream(dir / "reply", std::ios::binary) << plaintext;
    mock = std::make_unique<drelk::test::MockServer>(
        std::vector<std::string>{"--mode", "rc4", "--reply", (dir / "reply").string()},
        std::map<std::string, std::string>{{"DRELK_PASSWORD", kPassword}});
    url = mock->base() + "/api.php";
    // What the client sends, for the tools' request.
    std::string body = "&parameter=" + drelk::UrlEncodeText(drelk::EncryptForSend(
                                           2, "&api=bench&mutualkey=k", kPassword));
    std::ofstream(dir / "request", std::ios::binary) << body;
  }
  ~Fixture() {
    mock.reset();
    fs::remove_all(dir);
  }
};

Fixture& F(bool chinese) {
  static Fixture ascii(false), zh(true);
  return chinese ? zh : ascii;
}

void BM_SendTestRc4(benchmark::State& state) {
  Fixture& f = F(state.range(0) != 0);
  if (f.mock->port() == 0) {
    state.SkipWithError("drelk-mock did not start");
    return;
  }
  unsigned events = 0;
  drelk::EventPump pump([&events] { ++events; });
  drelk::SendEnv env;
  env.exchange.pump = &pump;
  size_t replyBytes = 0;
  // One window's fields for every run, as when a user clicks again.
  drelk::FieldModel m;
  m.SetText("组合框_内容", f.url);
  m.SetText("编辑框_加密密码", kPassword);
  m.SetIndex("组合框_发送加密", 2);
  m.SetText(drelk::FixedValue(1), "bench");
  m.SetText(drelk::FixedValue(4), "k");
  drelk::SendTest test;
  for (auto _ : state) {
    drelk::SendResult r = test.Run(m, env);
    replyBytes = r.report.bytesReceived;
    if (m.TextRef("编辑框_解密后数据").size() < f.plaintextBytes * 9 / 10) {
      state.SkipWithError("the decrypted reply is not the plaintext");
      return;
    }
  }
  state.counters["reply_MiB"] = static_cast<double>(replyBytes) / (1 << 20);
  state.counters["pump_runs"] = events;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * replyBytes));
}

void BM_ToolsCurlBase64Openssl(benchmark::State& state) {
  Fixture& f = F(state.range(0) != 0);
  std::string hexKey;
  for (unsigned char c : std::string(kPassword)) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hexKey += b;
  }
  const std::string d = f.dir.string();
  const std::string cmd =
      "curl -s --data-binary @" + d + "/request -o " + d + "/body '" + f.url + "' && base64 -d " +
      d + "/body > " + d + "/rc4 && openssl enc -rc4 -d -K " + hexKey +
      " -nosalt -provider legacy -provider default -in " + d + "/rc4 -out " + d + "/plain";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("the tools failed");
      return;
    }
  }
  if (fs::file_size(f.dir / "plain") != f.encodedBytes) {
    state.SkipWithError("the tools did not decode the reply");
    return;
  }
  state.counters["reply_MiB"] = static_cast<double>(fs::file_size(f.dir / "body")) / (1 << 20);
}

// Argument 0: an ASCII plaintext; 1: a plaintext with Chinese text on every line.
BENCHMARK(BM_SendTestRc4)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_ToolsCurlBase64Openssl)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// Prints as usual and, at the end, the ratio of our time to the tools' time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double ms = run.GetAdjustedRealTime();
      const std::string name = run.benchmark_name();
      const std::string arg = name.substr(name.find('/') + 1, 1);
      if (name.find("BM_SendTestRc4/") == 0) ours_[arg] = ms;
      if (name.find("BM_ToolsCurlBase64Openssl/") == 0) tools_[arg] = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [arg, ms] : ours_) {
      if (tools_.count(arg) && tools_[arg] > 0)
        std::printf("ratio ours/tools, %s plaintext = %.2f (target <= 1.0)\n",
                    arg == "0" ? "ASCII" : "Chinese", ms / tools_[arg]);
    }
  }

 private:
  std::map<std::string, double> ours_, tools_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
