// The values the client fills by itself: clock text, executable digest, disk number, machine code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "app/auto_values.h"
#include "app/field_model.h"
#include "app/ini.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

const std::string kData = DRELK_TEST_DATA "/app";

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

// RFC 1321, appendix A.5 test suite.
TEST(ExecutableDigest, IsTheMd5OfTheFileBytes) {
  char tmpl[] = "/tmp/drelk-digest-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_TRUE(WriteFileAtomically(dir + "/abc", "abc"));
  ASSERT_TRUE(WriteFileAtomically(dir + "/empty", ""));
  EXPECT_EQ(ComputeExecutableDigest(dir + "/abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ComputeExecutableDigest(dir + "/empty"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ComputeExecutableDigest(dir + "/missing"), "d41d8cd98f00b204e9800998ecf8427e");
  fs::remove_all(dir);
}

TEST(ExecutableDigest, OfTheRunningProgramIsThatOfItsFileInTheRunDirectory) {
  // The test programs are built into tests/ beside bin/.
  const fs::path runDir = RunDirectory();
  EXPECT_EQ(fs::canonical(runDir), fs::canonical(fs::path(DRELK_BIN_DIR).parent_path() / "tests"));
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
