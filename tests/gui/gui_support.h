// What the widget tests share: one QApplication, private folders, a window on throwaway settings.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/gbk_qt.h"
#include "gui/main_window.h"
#include "model/secret_store.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

namespace drelk::test {

// What the next file dialog opened on (once it was answered).
struct DialogSeen {
  QString folder, proposed;
  bool seen = false;
};

// Answers the next file dialog (within 30 s) with `path`, typed into its name box as a user
// would; what the dialog showed before is in the answer.
inline std::shared_ptr<DialogSeen> AnswerFileDialog(const QString& path) {
  auto seen = std::make_shared<DialogSeen>();
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, path, seen, tries = 0]() mutable {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (!name && ++tries < 3000) return;
    poll->stop();
    poll->deleteLater();
    if (!name) return;
    seen->folder = dialog->directory().absolutePath();
    seen->proposed = name->text();
    seen->seen = true;
    name->setText(path);
    static_cast<QDialog*>(dialog)->accept();
  });
  poll->start();
  return seen;
}

// The process's QApplication, offscreen unless the environment says otherwise, with a home
// folder of its own and no session bus.
inline QApplication* App() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = (BuildDir() / "tests" / "gui" / "home").string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    static int argc = 1;
    static char name[] = "drelk-gui-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A closed loopback port: a catalogue there fails at once, with connection refused.
inline constexpr const char* kNoServer = "http://127.0.0.1:1";

// Waits until the calls queued to `context` before this one have run: a marker queued behind
// them runs only after them (queued calls run in their order). False when it did not run in time.
inline bool QueuedCallsRan(QObject* context, int timeoutMs = 10000) {
  auto ran = std::make_shared<bool>(false);
  QTimer::singleShot(0, context, [ran] { *ran = true; });
  return QTest::qWaitFor([&ran] { return *ran; }, timeoutMs);
}

// Shows `window` and waits until it is active, its first activation's work (queued by the
// activation: the catalogue fetch, the presets editor) has run and the fetch has ended, and what
// the fetch's end queued has run.
inline void ShowUntilSettled(gui::MainWindow& window) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(QueuedCallsRan(&window));
  QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), 10000);
  ASSERT_TRUE(QueuedCallsRan(&window));
}

// Closes `window` and waits until its closing save has ended (the window hides at once, the save
// runs on a worker); false when the close was refused or the save did not end in time.
inline bool CloseAndSave(gui::MainWindow& window) {
  if (!window.close()) return false;
  return QTest::qWaitFor([&] { return window.ClosingSaveDone(); }, 10000);
}

// A main window on a private run directory and a private credential file.
struct WindowUnderTest {
  TempDir run{"drelk-gui"};
  TempDir secrets{"drelk-gui"};
  std::unique_ptr<gui::MainWindow> window;

  explicit WindowUnderTest(std::string catalogue = kNoServer)
      : WindowUnderTest(std::move(catalogue), nullptr) {}

  // With `prepare` run on the options (and free to write into the run folder) before the
  // window is made.
  using Prepare = std::function<void(WindowUnderTest&, gui::MainWindowOptions&)>;
  WindowUnderTest(std::string catalogue, const Prepare& prepare) {
    App();
    gui::MainWindowOptions options;
    options.runDir = run.path();
    options.catalogueBase = std::move(catalogue);
    options.secrets = MakeFileSecretStore(secrets.path());
    // A history of its own: windows of parallel tests do not share one database.
    options.historyPath = secrets.File("history.sqlite");
    if (prepare) prepare(*this, options);
    window = std::make_unique<gui::MainWindow>(std::move(options));
  }

  // Shows the window and waits until it is active and its first activation ran.
  void Show() { ShowUntilSettled(*window); }

  template <typename W>
  W* Find(std::string_view name) const {
    W* w = window->findChild<W*>(gui::U(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
};

// A window on a data.ini written before it starts, shown, its first catalogue fetch done.
struct WindowOnIni {
  TempDir run{"drelk-gui"};
  TempDir secrets{"drelk-gui"};
  std::unique_ptr<gui::MainWindow> window;

  explicit WindowOnIni(const std::string& dataIni) {
    App();
    WriteAll(run.File("data.ini"), dataIni);
    gui::MainWindowOptions options;
    options.runDir = run.path();
    options.secrets = MakeFileSecretStore(secrets.path());
    window = std::make_unique<gui::MainWindow>(std::move(options));
    ShowUntilSettled(*window);
  }

  template <typename W>
  W* Find(std::string_view name) const {
    W* w = window->findChild<W*>(gui::U(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
};

// Records the gaps between the ticks of a timer, to show that the event loop kept running.
class TickRecorder {
 public:
  explicit TickRecorder(int intervalMs) : interval_(intervalMs) {
    timer_.setInterval(intervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      qint64 now = clock_.elapsed();
      if (ticks_ > 0) worstGap_ = std::max(worstGap_, now - last_);
      last_ = now;
      ++ticks_;
    });
  }
  void Start() {
    clock_.start();
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  int ticks() const { return ticks_; }
  // How much later than planned the latest tick came.
  qint64 WorstLateness() const { return worstGap_ - interval_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  int interval_;
  int ticks_ = 0;
  qint64 last_ = 0;
  qint64 worstGap_ = 0;
};

}  // namespace drelk::test
