// The INI reader and writer on any file: the input is the file, parsed from its bytes and written
// once per input into a private folder; keys are read in one pass and one by one, one key is
// written and read back, and the others must survive.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "codec/text.h"
#include "model/files.h"
#include "model/ini.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/temp_dir.h"

using namespace drelk;
using drelk::fuzz::Require;

namespace {

// A folder of this run's own under /dev/shm (else the system's temporary folder), removed at
// exit.
const test::TempDir& RunFolder() {
  static const test::TempDir folder("drelk-fuzz-ini",
                                    access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
  Require(!folder.path().empty(), "a private folder can be made");
  return folder;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Require(static_cast<bool>(out.flush()), "the input file can be written");
}

// A name the reader and the writer both take as it stands: no blank, tab or line break at either
// end, not empty. Two such names name the same entry exactly when they match ignoring case.
bool PlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char end : {name.front(), name.back()})
    if (end == ' ' || end == '\t' || end == '\r' || end == '\n' || end == '\xA1') return false;
  return true;
}

// A name whose last character, after trailing blanks and tabs, is only the first byte of a
// double-byte character. Were it written, the reader, scanning by characters, would
// take the "=" (or "]") behind it for that character's second byte, so the entry would
// never be found again (key "a\x81", or a section "[a\x81]" appended anew at every write). Such
// names are refused by the writer.
bool EndsInLeadByte(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  for (size_t at = 0; at < name.size(); ++at) {
    if (!IsGbkLead(static_cast<unsigned char>(name[at]))) continue;
    if (at + 1 == name.size()) return true;
    ++at;
  }
  return false;
}

// Section names from "[...]" lines and keys from the text before an "=", a few of each, behind
// names that every data.ini holds.
struct Names {
  std::vector<Text> sections{"api", "tester"};
  std::vector<Text> keys;
};

Names NamesIn(std::string_view file) {
  Names names;
  names.keys = {"url", "max_time", Gbk("加密密码")};
  size_t at = 0;
  while (at < file.size() && names.sections.size() + names.keys.size() < 12) {
    size_t end = file.find('\n', at);
    if (end == std::string_view::npos) end = file.size();
    std::string_view line = file.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const size_t close = line.find(']'); line.starts_with('[') && close != line.npos) {
      names.sections.emplace_back(line.substr(1, close - 1));
    } else if (const size_t eq = line.find('='); eq != line.npos) {
      names.keys.emplace_back(line.substr(0, eq));
    }
    at = end + 1;
  }
  return names;
}

// What a read gives for a stored value: without leading and trailing blanks, without one
// enclosing pair of quotation marks.
Text Expected(std::string_view value) {
  Text v = TrimBlanks(value);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

uint32_t Hash(std::string_view in) {
  uint32_t h = 2166136261u;
  for (unsigned char c : in) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = RunFolder().File("data.ini");
  const std::string_view in = fuzz::View(data, size);
  WriteFile(file, in);

  // Every read gives one line's value at most, never longer than the cut and ending before any
  // zero byte; all keys read in one pass over the bytes give what each read of the file gives.
  const Names names = NamesIn(in);
  std::vector<IniKey> asked;
  for (const Text& section : names.sections) {
    for (const Text& key : names.keys) asked.push_back({section, key});
  }
  const std::vector<Text> before = IniDocument(std::string(in)).Read(asked);
  Require(before.size() == asked.size(), "one value per key asked");
  for (size_t k = 0; k < asked.size(); ++k) {
    const Text& value = before[k];
    Require(value.size() <= kIniMaxValue, "a read value is at most 10239 bytes");
    Require(value.find('\n') == Text::npos, "a read value is one line's");
    Require(value.find('\0') == Text::npos, "a read value ends before a zero byte");
    Require(value == IniRead(file, asked[k].section, asked[k].key),
            "a read in one pass agrees with a read of the file");
  }

  // One write, its place chosen by the input: a section and a key found in the file or given,
  // the value the file's last line without CR, LF or zero bytes, now and then made long enough
  // to be cut when read.
  const uint32_t pick = Hash(in);
  const Text& section = names.sections[pick % names.sections.size()];
  const Text& key = names.keys[(pick / 16) % names.keys.size()];
  const size_t lastBreak = in.rfind('\n');
  Text value;
  for (char c : in.substr(lastBreak == in.npos ? 0 : lastBreak + 1))
    if (c != '\r' && c != '\0') value.push_back(c);
  if ((pick / 256) % 4 == 0 && !value.empty()) {
    const Text unit = value;
    while (value.size() <= kIniMaxValue + 8) value += unit;
  }
  const bool givenNames = (pick % names.sections.size()) < 2 && (pick / 16) % names.keys.size() < 3;
  const bool written = IniWrite(file, section, key, value);
  if (!written) {
    Require(!givenNames, "a key of a given name can always be written");
    Require(ReadWholeFile(file) == in, "a refused write changes nothing");
    return 0;
  }
  Require(!EndsInLeadByte(section) && !EndsInLeadByte(key),
          "a name ending in a lone lead byte is refused");

  // The key reads back as written, cut at 10239 bytes (never inside a double-byte character).
  const Text got = IniRead(file, section, key);
  const Text expected = Expected(value);
  if (expected.size() <= kIniMaxValue) {
    Require(got == expected, "a written value reads back");
  } else {
    Require(expected.starts_with(got) && got.size() + 1 >= kIniMaxValue,
            "a long written value reads back cut");
  }

  // Every other entry reads as before, and writing the same value again changes no byte.
  size_t i = 0;
  for (const Text& s : names.sections) {
    for (const Text& k : names.keys) {
      const bool plain = PlainName(s) && PlainName(k) && PlainName(section) && PlainName(key);
      const bool same = EqualsIgnoreCaseAscii(s, section) && EqualsIgnoreCaseAscii(k, key);
      if (plain && !same)
        Require(IniRead(file, s, k) == before[i], "other entries survive a write");
      ++i;
    }
  }
  const std::string afterWrite = ReadWholeFile(file);
  Require(IniWrite(file, section, key, value), "the same write succeeds again");
  Require(ReadWholeFile(file) == afterWrite, "writing the same value again changes nothing");
  return 0;
}
