// Cost of the INI rules on data.ini-sized and pacr.ini-sized files, of a whole load and save of
// the remembered fields (a save is one atomic replacement), and of 100 MB files: the start-up
// load of data.ini and the preset lookup of the twelve slots, each in one pass, beside the
// per-key reading they replaced (kept below as the reference), with the peak memory of each.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/report.h"
#include "codec/charset.h"
#include "model/field_model.h"
#include "model/files.h"
#include "model/ini.h"
#include "model/settings.h"
#include "model/tester_settings.h"

namespace {

using namespace drelk;

class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/drelk-bench-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path;
};

// A presets file with `n` entries in section "var", the key asked for last.
std::string PresetsFile(int n) {
  std::string s = "[var]\r\n";
  for (int k = 0; k < n; ++k) s += "param" + std::to_string(k) + "=" + Gbk("值") + "\r\n";
  return s;
}

void BM_IniReadLastKey(benchmark::State& state) {
  Folder dir;
  const std::string file = dir.path + "/pacr.ini";
  const int n = static_cast<int>(state.range(0));
  WriteFileAtomically(file, PresetsFile(n));
  const std::string key = "param" + std::to_string(n - 1);
  for (auto _ : state) benchmark::DoNotOptimize(IniRead(file, "var", key));
}
BENCHMARK(BM_IniReadLastKey)->Arg(16)->Arg(1000);

void BM_LoadSettings(benchmark::State& state) {
  Folder dir;
  FieldModel model;
  model.SetText(ctl::kAddress, "http://127.0.0.1:17380/api");
  SettingsEnv env{dir.path, nullptr};
  SaveSettings(model, env);
  for (auto _ : state) LoadSettings(model, env);
}
BENCHMARK(BM_LoadSettings);

void BM_SaveSettings(benchmark::State& state) {
  Folder dir;
  FieldModel model;
  SettingsEnv env{dir.path, nullptr};
  int k = 0;
  for (auto _ : state) {
    model.SetText(ctl::kAddress, "http://127.0.0.1:17380/api/" + std::to_string(++k));
    SaveSettings(model, env);
  }
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMillisecond);

// ---- 100 MB files ----------------------------------------------------------------------------

constexpr size_t kBigFile = size_t{100} << 20;

// About 100 MB of entries in another section, then the section that is asked for, its keys last:
// every line of the file has to be looked at.
std::string BigIni(const std::string& section, const std::vector<std::string>& keys) {
  std::string s;
  s.reserve(kBigFile + 4096);
  s += "[filler]\r\n";
  for (size_t k = 0; s.size() < kBigFile; ++k)
    s += "entry" + std::to_string(k) + "=" + Gbk("一些填充的值") + " " + std::to_string(k * 7) +
         "\r\n";
  s += "[" + section + "]\r\n";
  for (const std::string& key : keys) s += key + "=" + Gbk("值") + "\r\n";
  return s;
}

std::vector<std::string> ApiKeys() {
  return {Gbk("uley"),
          "ssl",
          "POST",
          "url",
          Gbk("加密密码"),
          Gbk("组合框_发送加密"),
          Gbk("组合框_接收解密"),
          Gbk("编辑框_协议头1"),
          Gbk("编辑框_协议头2"),
          Gbk("编辑框_协议头3"),
          Gbk("编辑框_协议头内容1"),
          Gbk("编辑框_协议头内容2"),
          Gbk("编辑框_协议头内容3")};
}

std::vector<std::string> PresetKeys() {
  std::vector<std::string> keys;
  for (int k = 1; k <= 12; ++k) keys.push_back("slot" + std::to_string(k));
  return keys;
}

// The reader this program had before, one whole read and parse of the file per key, kept as the
// reference the one-pass reader is measured against.
namespace reference {

struct Line {
  std::string_view content;
  std::string_view end;
};

std::vector<Line> SplitLines(std::string_view bytes) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos) {
      lines.push_back({bytes.substr(at), {}});
      break;
    }
    size_t contentEnd = (lf > at && bytes[lf - 1] == '\r') ? lf - 1 : lf;
    lines.push_back(
        {bytes.substr(at, contentEnd - at), bytes.substr(contentEnd, lf + 1 - contentEnd)});
    at = lf + 1;
  }
  return lines;
}

Text TrimName(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == '\t') ++b;
  while (e > b && s[e - 1] == '\t') --e;
  Text t = TrimBlanks(s.substr(b, e - b));
  if (t.size() != s.size()) return TrimName(t);
  return t;
}

bool SectionOf(std::string_view content, Text* name) {
  Text t = TrimName(content);
  if (t.size() < 2 || t.front() != '[') return false;
  int close = Find(t, "]");
  if (close < 0) return false;
  *name = TrimName(std::string_view(t).substr(1, static_cast<size_t>(close) - 2));
  return true;
}

bool EntryFor(std::string_view content, std::string_view key, size_t* eq) {
  int pos = Find(content, "=");
  if (pos < 0) return false;
  if (!EqualsIgnoreCaseAscii(TrimName(content.substr(0, static_cast<size_t>(pos) - 1)), key))
    return false;
  *eq = static_cast<size_t>(pos) - 1;
  return true;
}

std::vector<std::pair<size_t, size_t>> SectionRanges(const std::vector<Line>& lines,
                                                     std::string_view section) {
  std::vector<std::pair<size_t, size_t>> ranges;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    Text name;
    if (!SectionOf(lines[i].content, &name)) continue;
    if (inside) ranges.back().second = i;
    inside = EqualsIgnoreCaseAscii(name, section);
    if (inside) ranges.push_back({i + 1, lines.size()});
  }
  return ranges;
}

Text IniRead(const std::string& file, std::string_view section, std::string_view key) {
  const std::string bytes = ReadWholeFile(file);
  const std::vector<Line> lines = SplitLines(bytes);
  for (auto [begin, end] : SectionRanges(lines, section)) {
    for (size_t i = begin; i < end; ++i) {
      size_t eq;
      if (!EntryFor(lines[i].content, key, &eq)) continue;
      Text value = TrimBlanks(lines[i].content.substr(eq + 1));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value.substr(0, kIniMaxValue);
    }
  }
  return {};
}

}  // namespace reference

// The folder and file of one 100 MB case, written once per program run.
struct BigFiles {
  Folder dir;
  std::string dataIni, pacrIni;
  BigFiles() {
    dataIni = dir.path + "/data.ini";
    pacrIni = dir.path + "/pacr.ini";
    WriteFileAtomically(dataIni, BigIni("api", ApiKeys()));
    WriteFileAtomically(pacrIni, BigIni("var", PresetKeys()));
  }
};

BigFiles& Big() {
  static BigFiles files;
  return files;
}

// The start-up load of the window and of drelk-cli send: [api] and [tester] in one pass.
void LoadBigDataIni() {
  FieldModel model;
  TesterSettings tester;
  LoadSettings(model, SettingsEnv{Big().dir.path, nullptr}, {}, &tester);
  if (model.GetText(ctl::kAddress) != Gbk("值")) std::abort();
}

// The preset lookup of twelve filled slots: one pass over pacr.ini.
void LookUpBigPresets() {
  std::vector<std::string> keys = PresetKeys();
  std::vector<IniKey> asked;
  for (const std::string& key : keys) asked.push_back({"var", key});
  std::vector<Text> values = IniDocument::Load(Big().pacrIni).Read(asked);
  if (values.back() != Gbk("值")) std::abort();
}

void LoadBigDataIniPerKey() {
  for (const std::string& key : ApiKeys())
    benchmark::DoNotOptimize(reference::IniRead(Big().dataIni, "api", key));
}

void LookUpBigPresetsPerKey() {
  for (const std::string& key : PresetKeys())
    benchmark::DoNotOptimize(reference::IniRead(Big().pacrIni, "var", key));
}

void BM_LoadDataIni100MB(benchmark::State& state) {
  Big();
  for (auto _ : state) LoadBigDataIni();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFile));
}
BENCHMARK(BM_LoadDataIni100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LoadDataIni100MBPerKeyReference(benchmark::State& state) {
  Big();
  for (auto _ : state) LoadBigDataIniPerKey();
}
BENCHMARK(BM_LoadDataIni100MBPerKeyReference)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_Presets100MB(benchmark::State& state) {
  Big();
  for (auto _ : state) LookUpBigPresets();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFile));
}
BENCHMARK(BM_Presets100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Presets100MBPerKeyReference(benchmark::State& state) {
  Big();
  for (auto _ : state) LookUpBigPresetsPerKey();
}
BENCHMARK(BM_Presets100MBPerKeyReference)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Peak resident growth of `work` as a multiple of the 100 MB file; -1 when it cannot be measured
// here.
double PeakMemoryRatio(void (*work)()) {
  Big();
  const long growth = drelk::bench::PeakGrowthKiB([work] {
    work();
    return true;
  });
  return growth < 0 ? -1 : static_cast<double>(growth) * 1024.0 / static_cast<double>(kBigFile);
}

void PrintMemory(const char* what, double ratio) {
  if (ratio >= 0) {
    std::printf("%s: peak memory %.2f x the file (target < 3)\n", what, ratio);
  } else {
    std::printf("%s: peak memory not measurable here (/proc/self/clear_refs)\n", what);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Measured before any benchmark runs, in children that start from the same heap.
  const double loadMemory = PeakMemoryRatio(LoadBigDataIni);
  const double presetMemory = PeakMemoryRatio(LookUpBigPresets);
  const double loadMemoryBefore = PeakMemoryRatio(LoadBigDataIniPerKey);
  const double presetMemoryBefore = PeakMemoryRatio(LookUpBigPresetsPerKey);
  drelk::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct Pair {
    const char* what;
    const char* ours;
    const char* before;
  };
  for (const Pair& p : {Pair{"data.ini of 100 MB, start-up load", "BM_LoadDataIni100MB/",
                             "BM_LoadDataIni100MBPerKeyReference"},
                        Pair{"pacr.ini of 100 MB, presets of twelve slots", "BM_Presets100MB/",
                             "BM_Presets100MBPerKeyReference"}}) {
    const double ours = reporter.Time(p.ours), before = reporter.Time(p.before);
    if (ours < 0 || before <= 0) continue;
    std::printf("%s: %.0f ms in one pass (target < 1000 ms), %.0f ms read per key; ratio %.3f\n",
                p.what, ours, before, ours / before);
  }
  PrintMemory("data.ini of 100 MB, start-up load, one pass", loadMemory);
  PrintMemory("data.ini of 100 MB, start-up load, read per key", loadMemoryBefore);
  PrintMemory("pacr.ini of 100 MB, presets, one pass", presetMemory);
  PrintMemory("pacr.ini of 100 MB, presets, read per key", presetMemoryBefore);
  benchmark::Shutdown();
  return 0;
}
