/*
 * Keeps a short most-recent-first list in memory and carries it to and from numbered keys of one
 * INI section. Record reorders the list, Load replaces it, and Save loads the file afresh and
 * changes just its own keys before writing. Load drops blanks and repeats, so it keeps the list as
 * Record would.
 */
#include "model/address_history.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "model/ini.h"

namespace drelk {

namespace {

constexpr const char* kSection = "history";

std::string Key(size_t k) {
  return "url" + std::to_string(k);
}

bool Writable(const Text& value) {
  return value.find_first_of("\r\n") == Text::npos;
}

// The value as written: reading trims blanks and one pair of enclosing quotation marks, so a
// value that begins or ends with either is enclosed in a pair of its own and comes back whole.
Text Stored(const Text& value) {
  // The byte A1 is half of GBK's full-width space (A1 A1), so that blank counts as an edge too.
  auto edge = [](std::string_view end) {
    return end == " " || end == "\"" || end == "'" || end == "\xA1";
  };
  // The empty test comes first: size() - 1 would wrap around and substr would throw.
  if (value.empty() || !(edge(value.substr(0, 1)) || edge(value.substr(value.size() - 1))))
    return value;
  return "\"" + value + "\"";
}

}  // namespace

void AddressHistory::Record(const Text& address) {
  if (address.empty()) return;
  auto same = std::find(entries_.begin(), entries_.end(), address);
  if (same != entries_.end()) entries_.erase(same);
  entries_.insert(entries_.begin(), address);
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
}

void AddressHistory::Load(const std::string& dataIni) {
  entries_.clear();
  const IniDocument document = IniDocument::Load(dataIni);
  for (size_t k = 1; k <= kMaxEntries; ++k) {
    Text value = document.Read(kSection, Key(k));
    if (value.empty() || std::find(entries_.begin(), entries_.end(), value) != entries_.end())
      continue;
    entries_.push_back(std::move(value));
  }
}

SaveResult AddressHistory::Save(const std::string& dataIni) const {
  IniDocument document = IniDocument::Load(dataIni);
  size_t k = 0;
  // The number advances just for entries that are written, so the keys have no gaps: of three
  // entries with an unwritable second, the others become url1 and url2, and url3 to url10 are
  // removed.
  for (const Text& entry : entries_)
    if (Writable(entry)) document.Set(kSection, Key(++k), Stored(entry));
  for (++k; k <= kMaxEntries; ++k) document.Remove(kSection, Key(k));
  SaveResult result;
  // Cleared so that an error left by an earlier call is not reported as this one's.
  errno = 0;
  if (!SaveIniDocument(dataIni, document)) {
    result = {false, dataIni,
              errno ? std::error_code(errno, std::generic_category()).message()
                    : std::string("the file could not be written")};
  }
  return result;
}

}  // namespace drelk
