// The window's clock on a wall clock set by hand: each tick of 时钟1 shows that clock's time.
#include <QTimer>
#include <chrono>
#include <ctime>
#include <string>

#include "model/auto_values.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

using std::chrono::system_clock;

// The instant the local clock reads as the given date and time.
system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&t));
}

TEST(WindowClock, EachTickShowsTheWallClocksTime) {
  App();
  TempDir run{"drelk-gui"};
  TempDir secrets{"drelk-gui"};
  system_clock::time_point now = LocalTime(2024, 3, 7, 9, 5, 8);
  gui::MainWindowOptions options;
  options.runDir = run.path();
  options.catalogueBase = kNoServer;
  options.secrets = MakeFileSecretStore(secrets.path());
  options.wallClock = [&now] { return now; };
  gui::MainWindow window(std::move(options));
  FieldModel& m = window.Model();
  ASSERT_NE(window.findChild<QTimer*>(QString::fromUtf8("时钟1")), nullptr);

  // Waits for a tick to change the date value from `from`, and gives the value then.
  const auto afterNextTick = [&m](const std::string& from) {
    if (!QTest::qWaitFor([&] { return m.GetText(FixedValue(2)) != from; }, 10000))
      ADD_FAILURE() << "no tick changed \"" << from << "\" in 10 s";
    return m.GetText(FixedValue(2));
  };
  EXPECT_EQ(m.GetText(FixedValue(2)), "");
  EXPECT_EQ(afterNextTick(""), "2024-3-7 9:5:8");
  now = LocalTime(2024, 12, 31, 23, 59, 59);
  EXPECT_EQ(afterNextTick("2024-3-7 9:5:8"), "2024-12-31 23:59:59");
  // Typed over, the value is the clock's again on the next tick.
  m.SetText(FixedValue(2), "typed by hand");
  EXPECT_EQ(afterNextTick("typed by hand"), "2024-12-31 23:59:59");
}

}  // namespace
}  // namespace drelk::test
