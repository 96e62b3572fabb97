// The values the client fills by itself: the date, the executable digest, the machine code.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "model/field_model.h"

namespace drelk {

// The folder of the running executable, without a trailing separator.
std::string RunDirectory();

// "2024-3-7 9:5:8": year-month-day hour:minute:second, no leading zeros.
Text FormatClockText(const std::tm& local);

// Where the date value takes the time from; empty means the system clock. Tests give a clock
// set by hand.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The timer tick: the clock text of the wall clock's now, in local time, into
// 编辑框_API固定参数值2.
void ClockTick(FieldModel& model, const WallClock& clock = {});

// MD5 hex of the executable's bytes (of no bytes when it cannot be read).
Text ComputeExecutableDigest(const std::string& exePath = "/proc/self/exe");

// A stable signed 32-bit number from the first physical disk's model, firmware revision and
// serial number; 0 when no disk can be read. `sysRoot` is where sysfs is (tests point it at a
// fixture tree); `udevRoot` where udev's data is.
int32_t ReadDiskSignature(const std::string& sysRoot = "/sys",
                          const std::string& udevRoot = "/run/udev/data");

// "PCID" + MD5 hex of the disk signature's decimal text + "S".
Text ComputeMachineCode(const std::string& sysRoot = "/sys",
                        const std::string& udevRoot = "/run/udev/data");

}  // namespace drelk
