/*
 * Derives text values from the running system: the executable's folder and digest, the local time,
 * and a code that identifies the machine. The code is built in steps: ReadDiskSignature picks one
 * disk from sysfs, reduces its identity to a number, and ComputeMachineCode hashes that number's
 * decimal text. The disk helpers try several sources in a fixed order and treat an empty string as
 * "not found here". Changing a source, their order or the trimming can change the resulting code
 * on an existing machine.
 */
#include "model/auto_values.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "codec/md5.h"
#include "model/files.h"

namespace drelk {

namespace {

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

// A sysfs attribute as one line: surrounding white space and padding removed.
std::string Attribute(const std::string& path) {
  std::string s = ReadWholeFile(path);
  s = TextOf(s);
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Block devices that are not physical disks, by their kernel names.
bool VirtualName(const std::string& name) {
  // Matched as prefixes, so "md" covers md0 and "sr" covers sr0, while sda and nvme0n1 pass.
  static const char* const kPrefixes[] = {"loop", "ram", "zram", "dm-", "md",  "sr",
                                          "nbd",  "fd",  "zd",   "rbd", "pmem"};
  for (const char* p : kPrefixes)
    if (StartsWith(name, p)) return true;
  return false;
}

// udev's E: properties of the device numbers in `dev` ("8:0").
std::string UdevProperty(const std::string& udevRoot, const std::string& dev, const char* name) {
  if (dev.empty()) return {};
  const std::string data = ReadWholeFile(udevRoot + "/b" + dev);
  // The "=" belongs to the prefix: without it a search for ID_SERIAL would also match an
  // ID_SERIAL_SHORT line.
  const std::string prefix = std::string("E:") + name + "=";
  size_t at = 0;
  while (at < data.size()) {
    size_t end = data.find('\n', at);
    // A last line without a line end runs to the end of the data; the step past it then ends the
    // loop.
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(at, end - at);
    if (StartsWith(line, prefix.c_str())) {
      std::string v = line.substr(prefix.size());
      size_t b = v.find_first_not_of(" \t\r");
      size_t e = v.find_last_not_of(" \t\r");
      return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
    }
    at = end + 1;
  }
  return {};
}

// The unit serial number page (SCSI VPD 0x80): a 4-byte header, then the serial.
std::string VpdSerial(const std::string& path) {
  std::string raw = ReadWholeFile(path);
  if (raw.size() <= 4) return {};
  std::string s = TextOf(raw.substr(4));
  size_t b = s.find_first_not_of(' ');
  size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The first source with a non-empty serial wins: the sysfs attributes, then udev's short and full
// serial, then the raw VPD page.
std::string DiskSerial(const std::string& disk, const std::string& udevRoot) {
  for (const char* file : {"/device/serial", "/serial"}) {
    std::string s = Attribute(disk + file);
    if (!s.empty()) return s;
  }
  // The device numbers name the udev file: "8:0" leads to b8:0 under udevRoot.
  const std::string dev = Attribute(disk + "/dev");
  for (const char* name : {"ID_SERIAL_SHORT", "ID_SERIAL"}) {
    std::string s = UdevProperty(udevRoot, dev, name);
    if (!s.empty()) return s;
  }
  return VpdSerial(disk + "/device/vpd_pg80");
}

}  // namespace

std::string RunDirectory() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For an executable directly under the root, cutting at the slash would leave an empty path.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// tm_year counts from 1900 and tm_mon from 0, so 124 and 2 give "2024-3".
Text FormatClockText(const std::tm& local) {
  return IntToText(local.tm_year + 1900) + "-" + IntToText(local.tm_mon + 1) + "-" +
         IntToText(local.tm_mday) + " " + IntToText(local.tm_hour) + ":" + IntToText(local.tm_min) +
         ":" + IntToText(local.tm_sec);
}

void ClockTick(FieldModel& model, const WallClock& clock) {
  // Seconds cut down, as a clock shows them. The system clock is read with time(), the count
  // the C library's own calls use (it may trail system_clock::now() by a tick).
  const std::time_t now =
      clock
          ? std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(clock()))
          : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // SetText notifies the model's listeners on each tick, even if the text is the same.
  model.SetText(FixedValue(2), FormatClockText(local));
}

Text ComputeExecutableDigest(const std::string& exePath) {
  return Md5HexOfFile(exePath);
}

int32_t ReadDiskSignature(const std::string& sysRoot, const std::string& udevRoot) {
  const std::string block = sysRoot + "/block";
  std::vector<std::string> names;
  // If the folder cannot be opened, the list stays empty and the result is 0.
  if (std::unique_ptr<DIR, DirClose> dir{opendir(block.c_str())}) {
    while (dirent* ent = readdir(dir.get())) {
      std::string name = ent->d_name;
      if (name.empty() || name[0] == '.' || VirtualName(name)) continue;
      names.push_back(name);
    }
  }
  // readdir gives no fixed order; sorting makes the choice of disk repeatable. The order is
  // bytewise, so nvme0n1 comes before sda.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string disk = block + "/" + name;
    struct stat st;
    // Virtual devices have no parent device; removable media are not the machine's own disk.
    if (stat((disk + "/device").c_str(), &st) != 0) continue;
    if (Attribute(disk + "/removable") == "1") continue;
    const std::string model = Attribute(disk + "/device/model");
    std::string firmware = Attribute(disk + "/device/firmware_rev");
    // NVMe disks have firmware_rev, SCSI and SATA disks have rev.
    if (firmware.empty()) firmware = Attribute(disk + "/device/rev");
    const std::string serial = DiskSerial(disk, udevRoot);
    // Without this, a disk that tells nothing would be hashed as "||" and give the same number on
    // different machines.
    if (model.empty() && firmware.empty() && serial.empty()) continue;
    const Text digest = Md5Hex(model + "|" + firmware + "|" + serial);
    // Eight hex digits fill 32 bits, and the upper half of the range turns negative: "ffffffff"
    // becomes -1.
    uint32_t n = static_cast<uint32_t>(std::strtoul(digest.substr(0, 8).c_str(), nullptr, 16));
    return static_cast<int32_t>(n);
  }
  return 0;
}

Text ComputeMachineCode(const std::string& sysRoot, const std::string& udevRoot) {
  // With no usable disk the hashed text is "0", so the code still has its usual form.
  return "PCID" + Md5Hex(IntToText(ReadDiskSignature(sysRoot, udevRoot))) + "S";
}

}  // namespace drelk
