// Cost of the INI rules on data.ini-sized and pacr.ini-sized files, and of a whole
// load and save of the remembered fields (each save is eleven atomic replacements).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "app/field_model.h"
#include "app/ini.h"
#include "app/settings.h"
#include "codec/charset.h"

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
  model.SetText("组合框_内容", "http://127.0.0.1:17380/api");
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
    model.SetText("组合框_内容", "http://127.0.0.1:17380/api/" + std::to_string(++k));
    SaveSettings(model, env);
  }
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
