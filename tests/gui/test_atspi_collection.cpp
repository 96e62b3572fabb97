// The 集合 dock over the real accessibility bus, as a screen reader meets it: the window on Qt's
// xcb platform under Xvfb, at-spi2-core's bus in a D-Bus session of its own, and a pyatspi script
// that opens a collection, runs it and reads each test's mark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "model/files.h"
#include "tests/support/build_paths.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk::test {
namespace {

const char* const kTools[] = {"/usr/bin/Xvfb", "/usr/bin/dbus-run-session", "/usr/bin/dbus-send",
                              "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"};

TEST(AccessibilityBus, AScreenReaderOpensACollectionRunsItAndReadsTheMarks) {
  for (const char* tool : kTools)
    if (access(tool, X_OK) != 0)
      GTEST_SKIP() << tool << " is missing (packages xvfb, dbus, at-spi2-core, python3-pyatspi)";
  if (std::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 cannot import pyatspi (package python3-pyatspi)";
  MockServer mock({"--mode", "rc4", "--password", "pw"});
  ASSERT_GT(mock.port(), 0);
  TempDir run{"drelk-atspi"};
  std::filesystem::create_directories(run.File("secrets"));
  const std::filesystem::path root = std::filesystem::path(run.path()) / "coll";
  auto write = [&](const std::string& relative, const std::string& text) {
    const std::filesystem::path path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(WriteFileAtomically(path.string(), text)) << path;
  };
  const std::string head = "url = \"" + mock.base() + "/api\"\nmode = \"rc4\"\napi = \"a\"\n";
  write("keys/pw", "pw\n");
  write("environments/default.toml", "password = \"file:keys/pw\"\nmutualkey = \"file:keys/pw\"\n");
  write("01-login.drelk.toml", head + "[expect]\nstatus = 200\n");
  write("02-wrong.drelk.toml", head + "[expect]\nstatus = 999\n");
  const std::string dir = SourceDir() + "/tests/gui/atspi";
  // A home of its own: nothing of the user's desktop settings or keyring is read.
  const CliRun r =
      RunBash(run.path(),
              "export HOME=" + ShellQuote(run.path()) +
                  " XDG_RUNTIME_DIR=" + ShellQuote(run.path()) + "\nchmod 700 \"$HOME\"\n" +
                  "unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY "
                  "QT_QPA_PLATFORM\n" +
                  "exec dbus-run-session -- bash " + ShellQuote(dir + "/session.sh") + " " +
                  ShellQuote((BuildDir() / "tests" / "test_gui_atspi_collection_window").string()) +
                  " " + ShellQuote(run.path()) + " " + ShellQuote("http://127.0.0.1:1") + " " +
                  ShellQuote(root.string()) + " " + ShellQuote(dir + "/collection_reader.py"));
  if (r.status == 77) GTEST_SKIP() << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace drelk::test
