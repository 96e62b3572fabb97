// The window (offscreen) filling its panes from a loopback server in this process: the 158,876-
// line JSON reply of about 10 MB and a 100 MiB reply, from Ctrl+Return to the final status, with
// the longest stall of a 10 ms timer during the run; the 100 MiB send beside drelk-cli send; the
// memory after two 100 MiB sends; and a 100 MiB reply of one line, wrapped and not: shown,
// scrolled to its end and searched for its last bytes, with the longest stall of each step.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/reply_server.h"
#include "bench/spawn.h"
#include "codec/url_codec.h"
#include "gui/find_bar.h"
#include "gui/main_form.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/pane_options.h"
#include "gui/transcript_pane.h"
#include "model/secret_store.h"
#include "pipeline/cipher_mode.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kCli = DRELK_BIN_DIR "/drelk-cli";

QApplication* App() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    static int argc = 1;
    static char name[] = "bench-window";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

// The resident set now, in MiB.
double RssMiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The body that answers a JSON plaintext of `lines` lines in plain mode, as drelk-mock prepares
// it (percent-encoded).
std::shared_ptr<const std::string> JsonReply(size_t lines, size_t lineBytes) {
  std::string plaintext;
  plaintext.reserve(lines * lineBytes);
  for (size_t i = 0; i < lines; ++i) {
    std::string line = "{\"id\":" + std::to_string(i) + ",\"name\":\"Drelk user\",\"note\":\"";
    line.resize(lineBytes - 4, 'x');
    plaintext += line + "\"}\r\n";
  }
  return std::make_shared<const std::string>(drelk::UrlEncodeText(plaintext));
}

using drelk::bench::Server;

// One window for every run, as a user keeps it open.
struct Window {
  drelk::test::TempDir run{"drelk-bench-window"};
  drelk::test::TempDir secrets{"drelk-bench-window"};
  std::unique_ptr<drelk::gui::MainWindow> window;

  Window() {
    App();
    drelk::gui::MainWindowOptions options;
    options.runDir = run.path();
    options.catalogueBase = "http://127.0.0.1:1";
    options.secrets = drelk::MakeFileSecretStore(secrets.path());
    // The runs are recorded as a user's would be, into a history of their own.
    options.historyPath = secrets.File("history.sqlite");
    window = std::make_unique<drelk::gui::MainWindow>(std::move(options));
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
    QElapsedTimer wait;
    wait.start();
    while (window->Busy() && wait.elapsed() < 10000) QTest::qWait(10);
    QTest::qWait(50);
    // A refusal would wait for its box to be closed: say it and go on.
    drelk::gui::SetMessageBoxHook([](QWidget*, const QString&, const QString& text) {
      std::fprintf(stderr, "message: %s\n", text.toStdString().c_str());
    });
  }

  // The fields of the send, set anew before each (the window's first activation resets some).
  void Fill() {
    drelk::FieldModel& m = window->Model();
    m.SetText("组合框_内容", Server().Url());
    m.SetText("编辑框_加密密码", "pw");
    m.SetIndex("组合框_发送加密", 0);
    m.SetText(drelk::FixedValue(4), "k");
    m.SetText(drelk::FixedValue(1), "bench");
  }
};

Window& W() {
  static Window w;
  return w;
}

struct SendFigures {
  double seconds = 0, longestStallMs = 0;
  QString status;
};

// Ctrl+Return, then the events until the panes are painted: the time, and the longest gap
// between two ticks of a 10 ms timer.
SendFigures SendOnce() {
  Window& w = W();
  w.Fill();
  QElapsedTimer clock;
  std::vector<qint64> ticks;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.nsecsElapsed()); });
  clock.start();
  timer.start();
  QTest::qWait(30);
  const qint64 start = clock.nsecsElapsed();
  QTest::keyClick(w.window.get(), Qt::Key_Return, Qt::ControlModifier);
  while (w.window->Busy()) QTest::qWait(1);
  QApplication::processEvents();  // the panes' first paint
  const qint64 end = clock.nsecsElapsed();
  QTest::qWait(30);
  timer.stop();
  SendFigures f;
  f.seconds = static_cast<double>(end - start) / 1e9;
  qint64 longest = 0;
  for (size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
  f.longestStallMs = static_cast<double>(longest) / 1e6;
  f.status = w.window->findChild<QLabel*>(QStringLiteral("标签_状态"))->text();
  return f;
}

void Report(benchmark::State& state, const SendFigures& f) {
  state.SetIterationTime(f.seconds);
  state.counters["longest_stall_ms"] = f.longestStallMs;
  std::printf("  status: %s\n", f.status.toStdString().c_str());
}

void BM_WindowJson158876Lines(benchmark::State& state) {
  Server().Serve(JsonReply(158876, 63));
  for (auto _ : state) Report(state, SendOnce());
}

void BM_Window100MiB(benchmark::State& state) {
  static const auto body = JsonReply((size_t{100} << 20) / 110, 63);
  Server().Serve(body);
  for (auto _ : state) {
    const SendFigures f = SendOnce();
    Report(state, f);
    // The same reply through drelk-cli send, all three panes.
    std::vector<double> cli;
    for (int r = 0; r < 3; ++r)
      cli.push_back(drelk::bench::RunProcess({kCli, "send", "--url", Server().Url(), "--password",
                                              "pw", "--api", "bench", "--mutualkey", "k"},
                                             "", "")
                        .seconds);
    state.counters["cli_ms"] = drelk::bench::Median(cli) * 1000;
    state.counters["ratio_vs_cli"] = f.seconds / drelk::bench::Median(cli);
  }
  state.counters["reply_MiB"] = static_cast<double>(body->size()) / (1 << 20);
}

void BM_WindowMemoryAfterTwo100MiBSends(benchmark::State& state) {
  static const auto body = JsonReply((size_t{100} << 20) / 110, 63);
  Server().Serve(body);
  const double replyMiB = static_cast<double>(body->size()) / (1 << 20);
  for (auto _ : state) {
    // What the process holds besides the window's work: the server's reply, Qt, the libraries.
    drelk::FieldModel& m = W().window->Model();
    m.Clear("编辑框_接收");
    m.Clear("编辑框_解密后数据");
    QTest::qWait(50);
    const double base = RssMiB();
    SendOnce();
    const double afterFirst = RssMiB();
    const SendFigures second = SendOnce();
    const double afterSecond = RssMiB();
    state.SetIterationTime(second.seconds);
    state.counters["after_first_x_reply"] = (afterFirst - base) / replyMiB;
    state.counters["after_second_x_reply"] = (afterSecond - base) / replyMiB;
    std::printf(
        "  memory beyond the start: after one send %.0f MiB (%.1fx the reply), after two "
        "%.0f MiB (%.1fx)\n",
        afterFirst - base, (afterFirst - base) / replyMiB, afterSecond - base,
        (afterSecond - base) / replyMiB);
  }
}

// The longest gap between two ticks of a 10 ms timer while `step` runs and its result is painted.
template <typename F>
double LongestStallMs(F step) {
  QElapsedTimer clock;
  std::vector<qint64> ticks;
  QTimer timer;
  timer.setInterval(10);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.nsecsElapsed()); });
  clock.start();
  timer.start();
  QTest::qWait(30);
  step();
  QApplication::processEvents();
  QTest::qWait(30);
  timer.stop();
  qint64 longest = 0;
  for (size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
  return static_cast<double>(longest) / 1e6;
}

// A reply of one 100 MiB line, in the decrypted pane with wrapping off (0) or on (1): the send
// that shows it (after another such reply), Ctrl+End and End to its end, and Ctrl+F to its last
// bytes.
void BM_Window100MiBOneLine(benchmark::State& state) {
  const std::string tail = "LAST-BYTES\"}";
  static const auto body = std::make_shared<const std::string>(drelk::UrlEncodeText(
      "{\"data\":\"" + std::string((size_t{100} << 20) - 20, 'x') + "LAST-BYTES\"}"));
  Server().Serve(body);
  Window& w = W();
  auto* form = w.window->findChild<drelk::gui::PaneOptions*>();
  form->SetWrap(state.range(0) != 0);
  auto* pane =
      w.window->findChild<drelk::gui::TranscriptPane*>(QStringLiteral("编辑框_解密后数据"));
  SendOnce();  // a reply in the panes before, as a user's window has: it is marked, then freed
  for (auto _ : state) {
    const SendFigures shown = SendOnce();
    pane->setFocus();
    const double end = LongestStallMs([&] {
      QTest::keyClick(pane->viewport(), Qt::Key_End, Qt::ControlModifier);
      QTest::keyClick(pane->viewport(), Qt::Key_End);
    });
    auto* bar = w.window->findChild<drelk::gui::FindBar*>();
    const double found = LongestStallMs([&] {
      QTest::keyClick(pane->viewport(), Qt::Key_F, Qt::ControlModifier);
      bar->findChild<QLineEdit*>()->setText(QString::fromStdString(tail));
      bar->Refresh();
      while (bar->Searching()) QTest::qWait(1);
    });
    state.SetIterationTime(shown.seconds);
    state.counters["show_stall_ms"] = shown.longestStallMs;
    state.counters["end_stall_ms"] = end;
    state.counters["find_stall_ms"] = found;
    const bool atEnd = pane->SelectedBytes() == tail;
    std::printf("  wrap %s: status: %s; the last bytes %s\n", state.range(0) ? "on" : "off",
                shown.status.toStdString().c_str(), atEnd ? "found and selected" : "NOT FOUND");
    bar->hide();
  }
  form->SetWrap(false);
}

BENCHMARK(BM_WindowJson158876Lines)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window100MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowMemoryAfterTwo100MiBSends)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window100MiBOneLine)
    ->ArgName("wrap")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  App();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "goals: JSON to final status <= 1000 ms; 100 MiB <= 1.3x drelk-cli send; longest "
      "stall <= 100 ms; memory after two sends <= 6x the reply, none added by the "
      "second; one 100 MiB line, wrapped or not: each step's longest stall <= 50 ms (5x the "
      "timer)\n");
  return 0;
}
