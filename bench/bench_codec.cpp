// Each codec and cipher beside its OpenSSL counterpart on 1 MiB and 16 MiB, with the ratio of
// the two times printed at the end (below 1 means ours is faster), and the throughput of the
// URL codec.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench/report.h"
#include "codec/base64.h"
#include "codec/des.h"
#include "codec/rc4.h"
#include "codec/url_codec.h"

namespace {

using namespace drelk;

constexpr int64_t kMiB = 1 << 20;

std::string RandomBytes(size_t n) {
  std::mt19937_64 rng(n);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

const std::string& Input(int64_t n) {
  static std::map<int64_t, std::string> inputs;
  auto& s = inputs[n];
  if (s.empty()) s = RandomBytes(static_cast<size_t>(n));
  return s;
}

const std::string& Encoded(int64_t n) {
  static std::map<int64_t, std::string> encoded;
  auto& s = encoded[n];
  if (s.empty()) s = DrelkBase64Encode(Input(n));
  return s;
}

void BM_Base64Encode_Ours(benchmark::State& state) {
  const auto& in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(DrelkBase64Encode(in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Encode_OpenSsl(benchmark::State& state) {
  const auto& in = Input(state.range(0));
  std::string out(in.size() / 3 * 4 + 8, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                             reinterpret_cast<const unsigned char*>(in.data()),
                                             static_cast<int>(in.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Decode_Ours(benchmark::State& state) {
  const auto& in = Encoded(state.range(0));
  Heartbeat pump;  // the GUI's hook minus the window: the countdown and the clock look
  for (auto _ : state) benchmark::DoNotOptimize(DrelkBase64Decode(in, &pump));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Decode_OpenSsl(benchmark::State& state) {
  const auto& in = Encoded(state.range(0));
  std::string out(in.size() / 4 * 3 + 8, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                             reinterpret_cast<const unsigned char*>(in.data()),
                                             static_cast<int>(in.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

// One EVP pass over `in` with a fresh key setup, as our functions do per call.
void OpenSslCipher(benchmark::State& state, const char* name, const std::string& key) {
  const auto& in = Input(state.range(0));
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx) {
    state.SkipWithError("OpenSSL legacy provider not available");
    return;
  }
  std::string out(in.size() + 16, '\0');
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  for (auto _ : state) {
    int n = 0;
    EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, 1, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size()));
    EVP_CipherInit_ex2(ctx.get(), nullptr, k, nullptr, 1, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(in.data()),
                     static_cast<int>(in.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

const std::string kRc4Key = "0123456789abcdef";

void BM_Rc4_Ours(benchmark::State& state) {
  const auto& in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(DrelkRc4Encrypt(in, kRc4Key));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Rc4_OpenSsl(benchmark::State& state) {
  OpenSslCipher(state, "RC4", kRc4Key);
}

const std::string kDesKey = "\x01\x23\x45\x67\x89\xab\xcd\xef";

void BM_DesEcb_Ours(benchmark::State& state) {
  const auto& in = Input(state.range(0));
  DesCipher cipher;
  cipher.ScheduleKeys(DesCipher::MakeKey(kDesKey));
  for (auto _ : state) benchmark::DoNotOptimize(cipher.ProcessBlocks(in, false));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DesEcb_OpenSsl(benchmark::State& state) {
  OpenSslCipher(state, "DES-ECB", kDesKey);
}

void BM_UrlEncodeText(benchmark::State& state) {
  const auto& in = Encoded(state.range(0));  // what the pipeline escapes: base64 text
  for (auto _ : state) benchmark::DoNotOptimize(UrlEncodeText(in));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

void BM_PercentDecode(benchmark::State& state) {
  const std::string in = UrlEncodeText(Encoded(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(PercentDecode(in));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

#define DRELK_PAIR(name)                                                                 \
  BENCHMARK(BM_##name##_Ours)->Arg(kMiB)->Arg(16 * kMiB)->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_##name##_OpenSsl)->Arg(kMiB)->Arg(16 * kMiB)->Unit(benchmark::kMillisecond)

DRELK_PAIR(Base64Encode);
DRELK_PAIR(Base64Decode);
DRELK_PAIR(Rc4);
DRELK_PAIR(DesEcb);
BENCHMARK(BM_UrlEncodeText)->Arg(kMiB)->Arg(16 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PercentDecode)->Arg(kMiB)->Arg(16 * kMiB)->Unit(benchmark::kMillisecond);

// Ours against OpenSSL, from one run's times.
void PrintRatios(const drelk::bench::TimeKeepingReporter& reporter) {
  std::printf("\nours / OpenSSL (time ratio; target in brackets)\n");
  const std::pair<const char*, const char*> pairs[] = {
      {"Base64Encode", "1.0"}, {"Base64Decode", "1.0"}, {"Rc4", "1.5"}, {"DesEcb", "2.0"}};
  for (const auto& [name, target] : pairs) {
    for (int64_t size : {kMiB, 16 * kMiB}) {
      std::string arg = "/";
      arg += std::to_string(size);  // not "/" + …: GCC 12 warns falsely about that
      const double r = reporter.Ratio(std::string("BM_") + name + "_Ours" + arg,
                                      std::string("BM_") + name + "_OpenSsl" + arg);
      if (r < 0) continue;
      std::printf("  %-13s %2lld MiB: %5.2f  [<= %s]\n", name, static_cast<long long>(size / kMiB),
                  r, target);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER_load(nullptr, "default");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  drelk::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
