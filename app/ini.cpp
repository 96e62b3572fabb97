#include "app/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace drelk {

namespace {

// One line of the file: its content and the terminator it had ("\r\n", "\n" or none at the end).
struct Line {
  std::string_view content;
  std::string_view end;
};

std::vector<Line> SplitLines(std::string_view bytes) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos) {
      lines.push_back({bytes.substr(at), {}});
      break;
    }
    size_t contentEnd = (lf > at && bytes[lf - 1] == '\r') ? lf - 1 : lf;
    lines.push_back(
        {bytes.substr(at, contentEnd - at), bytes.substr(contentEnd, lf + 1 - contentEnd)});
    at = lf + 1;
  }
  return lines;
}

// Names are trimmed of blanks and of tabs, which editors leave around hand-written names.
Text TrimName(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == '\t') ++b;
  while (e > b && s[e - 1] == '\t') --e;
  Text t = TrimBlanks(s.substr(b, e - b));
  if (t.size() != s.size()) return TrimName(t);
  return t;
}

// The section name when the line is a section header.
bool SectionOf(std::string_view content, Text* name) {
  Text t = TrimName(content);
  if (t.size() < 2 || t.front() != '[') return false;
  int close = Find(t, "]");
  if (close < 0) return false;
  *name = TrimName(std::string_view(t).substr(1, static_cast<size_t>(close) - 2));
  return true;
}

// The position of the "=" when the line is an entry for `key`.
bool EntryFor(std::string_view content, std::string_view key, size_t* eq) {
  int pos = Find(content, "=");
  if (pos < 0) return false;
  if (!EqualsIgnoreCaseAscii(TrimName(content.substr(0, static_cast<size_t>(pos) - 1)), key))
    return false;
  *eq = static_cast<size_t>(pos) - 1;
  return true;
}

// The line range [begin, end) of every section named `section`, in file order.
std::vector<std::pair<size_t, size_t>> SectionRanges(const std::vector<Line>& lines,
                                                     std::string_view section) {
  std::vector<std::pair<size_t, size_t>> ranges;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    Text name;
    if (!SectionOf(lines[i].content, &name)) continue;
    if (inside) ranges.back().second = i;
    inside = EqualsIgnoreCaseAscii(name, section);
    if (inside) ranges.push_back({i + 1, lines.size()});
  }
  return ranges;
}

// Cut to at most `limit` bytes without leaving half of a double-byte character.
Text CutValue(std::string_view v, size_t limit) {
  if (v.size() <= limit) return Text(v);
  size_t at = 0;
  while (at < v.size()) {
    size_t n = (IsGbkLead(static_cast<unsigned char>(v[at])) && at + 1 < v.size()) ? 2 : 1;
    if (at + n > limit) break;
    at += n;
  }
  return Text(v.substr(0, at));
}

bool ValidName(std::string_view name) {
  return !IsBlank(TrimName(name)) && name.find_first_of("\r\n") == std::string_view::npos;
}

std::string Join(const std::vector<Line>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out.append(l.content);
    out.append(l.end);
  }
  return out;
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links at the last component (relative targets resolve against the link's
// folder) so the file itself is replaced and the link stays.
std::string FinalTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return path;
    std::string target(buf, static_cast<size_t>(n));
    path = target.front() == '/' ? target : DirName(path) + "/" + target;
  }
  return path;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Rewrites an existing file through its own descriptor: the fallback where the folder refuses a
// new file. Not atomic, but the only way such a file can be updated at all.
bool WriteInPlace(const std::string& target, std::string_view bytes) {
  int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok =
      WriteAll(fd, bytes) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

std::string TempName(const std::string& dir) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return dir + "/.drelk-" + suffix + ".tmp";
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return {};
  return std::move(out).str();
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode) {
  if (path.empty()) return false;
  const std::string target = FinalTarget(path);
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || access(target.c_str(), W_OK) != 0)) return false;
  const std::string dir = DirName(target);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = TempName(dir);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
              exists ? S_IRUSR | S_IWUSR : static_cast<mode_t>(newFileMode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
      return WriteInPlace(target, bytes);
    return false;
  }
  bool ok = WriteAll(fd, bytes);
  if (ok && exists) {
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid)) {
      // Keeping the owner is best effort: an ordinary user cannot give files away.
    }
    ok = fchmod(fd, st.st_mode & 07777) == 0;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);  // the rename itself reaches the disk; a failure here loses nothing written
    close(dfd);
  }
  return true;
}

Text IniRead(const std::string& file, std::string_view section, std::string_view key) {
  if (IsBlank(file) || !ValidName(section) || !ValidName(key)) return {};
  const Text sectionName = TrimName(section), keyName = TrimName(key);
  const std::string bytes = ReadWholeFile(file);
  const std::vector<Line> lines = SplitLines(bytes);
  for (auto [begin, end] : SectionRanges(lines, sectionName)) {
    for (size_t i = begin; i < end; ++i) {
      size_t eq;
      if (!EntryFor(lines[i].content, keyName, &eq)) continue;
      Text value = TrimBlanks(lines[i].content.substr(eq + 1));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return CutValue(value, kIniMaxValue);
    }
  }
  return {};
}

bool IniWrite(const std::string& file, std::string_view section, std::string_view key,
              std::string_view value) {
  // A line break in any part would turn into lines of their own and corrupt the file.
  if (IsBlank(file) || !ValidName(section) || !ValidName(key) ||
      key.find('=') != std::string_view::npos ||
      value.find_first_of("\r\n") != std::string_view::npos || TrimName(key).front() == '[' ||
      section.find(']') != std::string_view::npos)
    return false;
  const Text sectionName = TrimName(section), keyName = TrimName(key);
  struct stat st;
  const bool exists = stat(FinalTarget(file).c_str(), &st) == 0;
  std::string bytes = ReadWholeFile(file);
  if (exists && bytes.empty() && st.st_size > 0) return false;  // unreadable: never overwrite
  std::vector<Line> lines = SplitLines(bytes);
  const auto ranges = SectionRanges(lines, sectionName);

  std::string entry;  // storage for a replaced or added line
  if (!ranges.empty()) {
    for (auto [begin, end] : ranges) {
      for (size_t i = begin; i < end; ++i) {
        size_t eq;
        if (!EntryFor(lines[i].content, keyName, &eq)) continue;
        entry = std::string(lines[i].content.substr(0, eq + 1)) + std::string(value);
        if (entry == lines[i].content) return true;
        lines[i].content = entry;
        return WriteFileAtomically(file, Join(lines));
      }
    }
    // After the section's last non-blank line, so blank lines before the next section stay.
    auto [begin, end] = ranges.front();
    size_t after = begin - 1;
    for (size_t i = begin; i < end; ++i)
      if (!IsBlank(TrimName(lines[i].content))) after = i;
    std::string_view style = lines[after].end.empty() ? "\r\n" : lines[after].end;
    if (lines[after].end.empty()) lines[after].end = "\r\n";
    entry = keyName + "=" + std::string(value);
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(after) + 1, Line{entry, style});
    return WriteFileAtomically(file, Join(lines));
  }
  std::string out = bytes;
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out += "[" + sectionName + "]\r\n" + keyName + "=" + std::string(value) + "\r\n";
  return WriteFileAtomically(file, out);
}

bool IniRemove(const std::string& file, std::string_view section, std::string_view key) {
  if (IsBlank(file) || !ValidName(section) || !ValidName(key)) return true;
  const Text sectionName = TrimName(section), keyName = TrimName(key);
  std::string bytes = ReadWholeFile(file);
  std::vector<Line> lines = SplitLines(bytes);
  std::vector<bool> drop(lines.size(), false);
  bool any = false;
  for (auto [begin, end] : SectionRanges(lines, sectionName)) {
    for (size_t i = begin; i < end; ++i) {
      size_t eq;
      if (EntryFor(lines[i].content, keyName, &eq)) drop[i] = any = true;
    }
  }
  if (!any) return true;
  std::vector<Line> kept;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!drop[i]) kept.push_back(lines[i]);
  return WriteFileAtomically(file, Join(kept));
}

}  // namespace drelk
