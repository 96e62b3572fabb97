// The window over the real accessibility bus, as a screen reader meets it: the window on Qt's xcb
// platform under Xvfb, at-spi2-core's bus in a D-Bus session of its own, and a pyatspi script
// that reads a pane by its name and types the address into the address box, reads a long reply
// line past 16 KiB and meets the previous result's mark while a send waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk::test {
namespace {

const char* const kTools[] = {"/usr/bin/Xvfb", "/usr/bin/dbus-run-session", "/usr/bin/dbus-send",
                              "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"};

// The window and `script` in a session of their own; the script's exit status and output.
CliRun RunOnTheBus(const MockServer& mock, const std::string& script, bool activate = false,
                   const std::string& extraArgs = "") {
  TempDir run{"drelk-atspi"};
  std::filesystem::create_directories(run.File("secrets"));
  const std::string address = mock.base() + "/drelk/api.php";
  const std::string dir = SourceDir() + "/tests/gui/atspi";
  // A home of its own: nothing of the user's desktop settings or keyring is read.
  return RunBash(run.path(),
                 "export HOME=" + ShellQuote(run.path()) +
                     " XDG_RUNTIME_DIR=" + ShellQuote(run.path()) + "\nchmod 700 \"$HOME\"\n" +
                     "unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY "
                     "QT_QPA_PLATFORM\n" +
                     (activate ? "export DRELK_ATSPI_ACTIVATE=1\n" : "") +
                     "exec dbus-run-session -- bash " + ShellQuote(dir + "/session.sh") + " " +
                     ShellQuote((BuildDir() / "tests" / "test_gui_atspi_window").string()) + " " +
                     ShellQuote(run.path()) + " " + ShellQuote(mock.base()) + " " +
                     ShellQuote(address) + " " + ShellQuote(dir + "/" + script) + extraArgs);
}

// A keyboard user over the bus: Tab to "发送测试", then a refusal's message in the status bar and
// the focus in the field it names.
TEST(AccessibilityBus, TabReachesTheSendButtonAndARefusalLeavesTheFocusInItsField) {
  for (const char* tool : kTools)
    if (access(tool, X_OK) != 0)
      GTEST_SKIP() << tool << " is missing (packages xvfb, dbus, at-spi2-core, python3-pyatspi)";
  if (std::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 cannot import pyatspi (package python3-pyatspi)";
  MockServer mock({"--mode", "plain"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  const CliRun r = RunOnTheBus(mock, "keyboard.py", true);
  if (r.status == 77) GTEST_SKIP() << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
}

TEST(AccessibilityBus, AScreenReaderReadsThePanesAndTypesTheAddressThatIsSent) {
  for (const char* tool : kTools)
    if (access(tool, X_OK) != 0)
      GTEST_SKIP() << tool << " is missing (packages xvfb, dbus, at-spi2-core, python3-pyatspi)";
  if (std::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 cannot import pyatspi (package python3-pyatspi)";
  TempDir data{"drelk-atspi-reply"};
  // One line of 40,000 bytes and a tail.
  const std::string tail = "TAIL-END-42";
  std::ofstream(data.File("reply.txt"), std::ios::binary) << std::string(40000, 'Z') << tail;
  MockServer mock({"--mode", "plain", "--reply", data.File("reply.txt")},
                  {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  CaptureReply never;
  never.neverAnswer = true;
  CaptureServer silent(never);
  ASSERT_GT(silent.port(), 0);
  const CliRun r = RunOnTheBus(
      mock, "reader.py", false,
      " " + ShellQuote(silent.base() + "/drelk/api.php") + " 40000 " + ShellQuote(tail));
  if (r.status == 77) GTEST_SKIP() << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
}

// The "抓包" dock by a screen reader: opened, started in front of a drelk-mock, a drelk-cli send
// through it found in the list, and its decrypted reply read in the window's pane.
TEST(AccessibilityBus, AScreenReaderStartsTheCaptureDockAndReadsAnExchangeThroughIt) {
  for (const char* tool : kTools)
    if (access(tool, X_OK) != 0)
      GTEST_SKIP() << tool << " is missing (packages xvfb, dbus, at-spi2-core, python3-pyatspi)";
  if (std::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 cannot import pyatspi (package python3-pyatspi)";
  TempDir run{"drelk-atspi"};
  const std::string reply = "欢迎，张三";
  std::ofstream(run.File("reply.txt"), std::ios::binary) << reply;
  MockServer mock({"--mode", "rc4", "--reply", run.File("reply.txt")},
                  {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  std::filesystem::create_directories(run.File("secrets"));
  const std::string dir = SourceDir() + "/tests/gui/atspi";
  const CliRun r = RunBash(
      run.path(), "export HOME=" + ShellQuote(run.path()) +
                      " XDG_RUNTIME_DIR=" + ShellQuote(run.path()) + "\nchmod 700 \"$HOME\"\n" +
                      "unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY "
                      "QT_QPA_PLATFORM\n" +
                      "exec dbus-run-session -- bash " + ShellQuote(dir + "/session.sh") + " " +
                      ShellQuote((BuildDir() / "tests" / "test_gui_atspi_window").string()) + " " +
                      ShellQuote(run.path()) + " " + ShellQuote(mock.base()) + " " +
                      ShellQuote(mock.base()) + " " + ShellQuote(dir + "/capture_reader.py") + " " +
                      ShellQuote(BinDir() + "/drelk-cli") + " " + ShellQuote(run.path()) + " " +
                      ShellQuote(reply));
  if (r.status == 77) GTEST_SKIP() << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace drelk::test
