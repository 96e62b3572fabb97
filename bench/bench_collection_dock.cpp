// The "集合" dock (offscreen) opening a collection of 10,000 send test files in 20 folders, from
// the call to the last item in its tree, beside the reference: the same files read and parsed
// with toml++ in a loop. The longest stall of a 10 ms timer while the dock reads is reported too.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <toml++/toml.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/report.h"
#include "gui/collection_dock.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 20, kTestsPerFolder = 500;

QApplication* App() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    static int argc = 1;
    static char name[] = "bench-collection-dock";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

// The collection: each file a typical test (rows, a header, checks, a capture).
struct Collection {
  drelk::test::TempDir dir{"drelk-bench-dock"};
  fs::path root = fs::path(dir.path()) / "coll";
  std::vector<fs::path> files;

  Collection() {
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = root / ("folder-" + std::to_string(f));
      fs::create_directories(folder);
      for (int t = 0; t < kTestsPerFolder; ++t) {
        const fs::path file = folder / ("test-" + std::to_string(t) + ".drelk.toml");
        std::ofstream(file) << "url = \"http://127.0.0.1:17380/api\"\nmethod = \"POST\"\n"
                            << "mode = \"rc4\"\napi = \"user.info\"\nsession = \"s\"\n"
                            << "[[param]]\nname = \"uid\"\nvalue = \"" << t << "\"\n"
                            << "[[param]]\nname = \"token\"\nvalue = \"{{token}}\"\n"
                            << "[[header]]\nname = \"X-Trace\"\nvalue = \"{{uuid}}\"\n"
                            << "[expect]\nstatus = 200\ncontains = \"ok\"\n"
                            << "[expect.json]\n\"/code\" = 0\n"
                            << "[capture]\ntoken = \"/data/token\"\n";
        files.push_back(file);
      }
    }
  }
};

Collection& C() {
  static Collection c;
  return c;
}

void BM_TomlParseLoop(benchmark::State& state) {
  const Collection& c = C();
  for (auto _ : state) {
    size_t tables = 0;
    for (const fs::path& file : c.files) {
      try {
        tables += toml::parse_file(file.string()).size();
      } catch (const toml::parse_error&) {
      }
    }
    benchmark::DoNotOptimize(tables);
  }
  state.counters["files"] = static_cast<double>(c.files.size());
}

double longestStallMs = 0;

void BM_DockOpens10000Tests(benchmark::State& state) {
  const Collection& c = C();
  for (auto _ : state) {
    drelk::gui::CollectionDock dock;
    dock.show();
    QElapsedTimer clock;
    std::vector<qint64> ticks;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.nsecsElapsed()); });
    clock.start();
    timer.start();
    QTest::qWait(30);
    const qint64 start = clock.nsecsElapsed();
    dock.OpenFolder(c.root);
    while (!dock.IsOpen() || !dock.Settled()) QTest::qWait(1);
    const qint64 end = clock.nsecsElapsed();
    QTest::qWait(30);
    timer.stop();
    state.SetIterationTime(static_cast<double>(end - start) / 1e9);
    qint64 longest = 0;
    for (size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
    const double stall = static_cast<double>(longest) / 1e6;
    longestStallMs = std::max(longestStallMs, stall);
    state.counters["longest_stall_ms"] = stall;
    if (dock.TestCount() != c.files.size()) state.SkipWithError("the dock lost tests");
  }
  state.counters["files"] = static_cast<double>(c.files.size());
}

BENCHMARK(BM_TomlParseLoop)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DockOpens10000Tests)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  App();
  C();
  benchmark::Initialize(&argc, argv);
  drelk::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double ratio = reporter.Ratio("BM_DockOpens10000Tests", "BM_TomlParseLoop");
  std::printf(
      "dock / toml++ loop: %.2fx (goal <= 2x); longest stall of a 10 ms timer: %.1f ms "
      "(goal <= 50 ms)\n",
      ratio, longestStallMs);
  return 0;
}
