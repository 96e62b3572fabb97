// The values the client fills by itself: clock text, executable digest, disk number, machine code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "model/auto_values.h"
#include "model/field_model.h"
#include "model/files.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

const std::string kData = drelk::test::DataDir() + "/model";

bool IsDigestText(std::string_view s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(ClockText, NumbersWithoutLeadingZeros) {
  struct Case {
    std::tm time;
    const char* text;
  };
  const Case cases[] = {
      {At(2024, 3, 7, 9, 5, 8), "2024-3-7 9:5:8"},
      {At(2023, 12, 31, 23, 59, 59), "2023-12-31 23:59:59"},
      {At(2024, 1, 1, 0, 0, 0), "2024-1-1 0:0:0"},
      {At(2000, 10, 20, 10, 0, 30), "2000-10-20 10:0:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatClockText(c.time), c.text);
}

TEST(ClockText, TheTickWritesTheCurrentTimeIntoTheDateValue) {
  FieldModel model;
  model.SetText("编辑框_API固定参数值2", "typed by hand");
  std::time_t before = std::time(nullptr);
  ClockTick(model);
  std::time_t after = std::time(nullptr);
  std::tm b{}, a{};
  localtime_r(&before, &b);
  localtime_r(&after, &a);
  const Text value = model.GetText("编辑框_API固定参数值2");
  EXPECT_TRUE(value == FormatClockText(b) || value == FormatClockText(a)) << value;
}

using std::chrono::sys_days;
using std::chrono::system_clock;
using namespace std::chrono_literals;

// Sets the process's time zone for one test and puts the old one back afterwards.
class InZone {
 public:
  explicit InZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~InZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

struct TickCase {
  const char* zone;  // POSIX TZ text, no zone files needed
  system_clock::time_point utc;
  const char* text;
};
void PrintTo(const TickCase& c, std::ostream* os) {
  *os << c.zone << " " << c.text;
}

class ClockTickAt : public testing::TestWithParam<TickCase> {};

TEST_P(ClockTickAt, WritesTheWallClocksLocalTime) {
  const TickCase& c = GetParam();
  InZone zone(c.zone);
  FieldModel model;
  model.SetText("编辑框_API固定参数值2", "typed by hand");
  ClockTick(model, [&] { return c.utc; });
  EXPECT_EQ(model.GetText("编辑框_API固定参数值2"), c.text);
}

constexpr sys_days Day(int y, unsigned m, unsigned d) {
  return sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ClockTickAt,
    testing::Values(TickCase{"UTC0", Day(2024, 3, 7) + 9h + 5min + 8s, "2024-3-7 9:5:8"},
                    // Part seconds are cut, not rounded.
                    TickCase{"CST-8", Day(2024, 3, 7) + 1h + 5min + 8s + 999ms, "2024-3-7 9:5:8"},
                    // Eight hours east moves the date, the month and the year on.
                    TickCase{"CST-8", Day(2023, 12, 31) + 15h + 59min + 59s, "2023-12-31 23:59:59"},
                    TickCase{"CST-8", Day(2023, 12, 31) + 16h, "2024-1-1 0:0:0"},
                    TickCase{"CST-8", Day(2024, 2, 28) + 16h + 30min, "2024-2-29 0:30:0"},
                    // Summer time: four hours west in July, five in January.
                    TickCase{"EST5EDT,M3.2.0,M11.1.0", Day(2024, 7, 1) + 12h, "2024-7-1 8:0:0"},
                    TickCase{"EST5EDT,M3.2.0,M11.1.0", Day(2024, 1, 1) + 12h, "2024-1-1 7:0:0"}));

TEST(ClockText, EachTickReadsTheWallClockAgain) {
  InZone zone("UTC0");
  system_clock::time_point now = Day(2024, 3, 7) + 9h + 5min + 7s + 600ms;
  int reads = 0;
  const WallClock clock = [&] {
    ++reads;
    return now;
  };
  FieldModel model;
  const char* const expected[] = {"2024-3-7 9:5:7", "2024-3-7 9:5:8", "2024-3-7 9:5:9",
                                  "2024-3-7 9:5:10", "2024-3-7 9:5:10"};
  for (const char* text : expected) {
    ClockTick(model, clock);
    EXPECT_EQ(model.GetText("编辑框_API固定参数值2"), text);
    now += 800ms;  // the window's timer interval
  }
  EXPECT_EQ(reads, 5);
}

// RFC 1321, appendix A.5 test suite.
TEST(ExecutableDigest, IsTheMd5OfTheFileBytes) {
  test::TempDir temp("drelk-digest");
  const std::string& dir = temp.path();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(WriteFileAtomically(dir + "/abc", "abc"));
  ASSERT_TRUE(WriteFileAtomically(dir + "/empty", ""));
  EXPECT_EQ(ComputeExecutableDigest(dir + "/abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ComputeExecutableDigest(dir + "/empty"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ComputeExecutableDigest(dir + "/missing"), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(ExecutableDigest, OfTheRunningProgramIsThatOfItsFileInTheRunDirectory) {
  // The test programs are built into tests/ beside bin/.
  const fs::path runDir = RunDirectory();
  EXPECT_EQ(fs::canonical(runDir),
            fs::canonical(fs::path(drelk::test::BinDir()).parent_path() / "tests"));
  const Text digest = ComputeExecutableDigest();
  EXPECT_TRUE(IsDigestText(digest)) << digest;
  EXPECT_NE(digest, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(digest, ComputeExecutableDigest(runDir / "test_auto_values"));
}

struct DiskCase {
  const char* tree;
  const char* udev;
  int32_t number;  // first four bytes, big-endian, of MD5("model|firmware|serial")
};
void PrintTo(const DiskCase& c, std::ostream* os) {
  *os << c.tree;
}

class DiskSignature : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskSignature, ComesFromTheFirstPhysicalDisk) {
  const DiskCase& c = GetParam();
  EXPECT_EQ(ReadDiskSignature(kData + "/" + c.tree, kData + "/" + c.udev), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, DiskSignature,
    ::testing::Values(
        // sdb: "Drelk SSD 512GB|FW01|AB12CD34", the serial from udev's ID_SERIAL_SHORT; the
        // virtual devices and the removable sda before it are passed over.
        DiskCase{"sysfs-disks", "sysfs-disks-udev", -939404066},
        // "Drelk NVMe 1TB|2B2QEXM7|S5P2NG0R123456", firmware_rev and padding trimmed.
        DiskCase{"sysfs-nvme", "none", -1428887222}, DiskCase{"sysfs-no-disk", "none", 0},
        DiskCase{"no-such-tree", "none", 0}));

TEST(DiskSignatureOfThisMachine, IsTheSameOnEveryCall) {
  EXPECT_EQ(ReadDiskSignature(), ReadDiskSignature());
}

TEST(MachineCode, IsPcidTheMd5OfTheSignedNumberAndS) {
  // MD5("0") and MD5("-939404066").
  EXPECT_EQ(ComputeMachineCode(kData + "/sysfs-no-disk"), "PCIDcfcd208495d565ef66e7dff9f98764daS");
  EXPECT_EQ(ComputeMachineCode(kData + "/sysfs-disks", kData + "/sysfs-disks-udev"),
            "PCIDdac7affe67de045dfbeb75556f35384cS");
  const Text here = ComputeMachineCode();
  ASSERT_EQ(here.size(), 37u);
  EXPECT_EQ(here.substr(0, 4), "PCID");
  EXPECT_TRUE(IsDigestText(here.substr(4, 32))) << here;
  EXPECT_EQ(here.back(), 'S');
  EXPECT_EQ(here, ComputeMachineCode());
}

}  // namespace
}  // namespace drelk
