#include "model/ini.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace drelk {

namespace {

// One line of the bytes: [begin, contentEnd) its content, [contentEnd, end) its terminator
// ("\r\n", "\n" or none at the very end).
struct LineSpan {
  size_t begin = 0, contentEnd = 0, end = 0;
};

// Calls `visit(line)` for every line in order. Lines end at LF; a CR before the LF belongs to the
// terminator.
template <typename Visit>
void ForEachLine(std::string_view bytes, Visit visit) {
  size_t at = 0;
  while (at < bytes.size()) {
    const void* lf = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    if (!lf) {
      visit(LineSpan{at, bytes.size(), bytes.size()});
      return;
    }
    size_t end = static_cast<size_t>(static_cast<const char*>(lf) - bytes.data());
    size_t contentEnd = (end > at && bytes[end - 1] == '\r') ? end - 1 : end;
    visit(LineSpan{at, contentEnd, end + 1});
    at = end + 1;
  }
}

// The byte offset of the first `c` (an ASCII byte) that starts a character, npos when none: a
// second byte of a double-byte character never counts.
size_t FindChar(std::string_view text, char c) {
  for (size_t at = 0; at < text.size(); at += GbkCharWidth(text, at)) {
    if (text[at] == c) return at;
  }
  return std::string_view::npos;
}

// The width of the blank (space or A1 A1) at `at`, 0 when there is none.
size_t BlankWidth(std::string_view t, size_t at) {
  if (t[at] == ' ') return 1;
  if (static_cast<unsigned char>(t[at]) == 0xA1 && at + 1 < t.size() &&
      static_cast<unsigned char>(t[at + 1]) == 0xA1)
    return 2;
  return 0;
}

// TrimBlanks without a copy: blanks at both ends off, the right end found by walking forward so
// that A1 A1 counts only as a whole character.
std::string_view TrimBlanksView(std::string_view t) {
  size_t begin = 0;
  for (size_t n; begin < t.size() && (n = BlankWidth(t, begin)) > 0;) begin += n;
  size_t end = begin;
  for (size_t at = begin; at < t.size();) {
    if (size_t n = BlankWidth(t, at)) {
      at += n;
    } else {
      at += GbkCharWidth(t, at);
      end = at;
    }
  }
  return t.substr(begin, end - begin);
}

// Names lose blanks and tabs at both ends, which editors leave around hand-written names; tabs
// and blanks are taken off in turns until neither is left.
std::string_view TrimName(std::string_view s) {
  for (;;) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == '\t') ++b;
    while (e > b && s[e - 1] == '\t') --e;
    std::string_view t = TrimBlanksView(s.substr(b, e - b));
    if (t.size() == s.size()) return t;
    s = t;
  }
}

// The section name when the line is a section header.
bool SectionOf(std::string_view content, std::string_view* name) {
  // Most lines are entries: look at the first byte that is no blank or tab before trimming.
  size_t first = 0;
  while (first < content.size() && (content[first] == ' ' || content[first] == '\t' ||
                                    static_cast<unsigned char>(content[first]) == 0xA1))
    ++first;
  if (first == content.size() || content[first] != '[') return false;
  std::string_view t = TrimName(content);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = FindChar(t, ']');
  if (close == std::string_view::npos) return false;
  *name = TrimName(t.substr(1, close - 1));
  return true;
}

// The key of an entry line and the offset of its "=", or false for a line without one.
bool EntryOf(std::string_view content, std::string_view* key, size_t* eq) {
  size_t at = FindChar(content, '=');
  if (at == std::string_view::npos) return false;
  *key = TrimName(content.substr(0, at));
  *eq = at;
  return true;
}

// Cut to at most `limit` bytes without leaving half of a double-byte character.
std::string_view CutValue(std::string_view v, size_t limit) {
  if (v.size() <= limit) return v;
  size_t at = 0;
  while (at < v.size()) {
    size_t n = GbkCharWidth(v, at);
    if (at + n > limit) break;
    at += n;
  }
  return v.substr(0, at);
}

// The value of an entry: after the "=", ending at a zero byte, trimmed, unquoted, cut.
Text EntryValue(std::string_view afterEquals) {
  std::string_view v = afterEquals.substr(0, afterEquals.find('\0'));
  v = TrimBlanksView(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return Text(CutValue(v, kIniMaxValue));
}

// True when the name, less its trailing blanks and tabs, ends with a lead byte that has no
// second byte: written out, it would take what follows (a blank, "=" or "]") as its second byte.
bool EndsInLoneLeadByte(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  for (size_t at = 0; at < name.size(); at += GbkCharWidth(name, at))
    if (at + 1 == name.size() && IsGbkLead(static_cast<unsigned char>(name[at]))) return true;
  return false;
}

bool ValidName(std::string_view name) {
  return !IsBlank(TrimName(name)) && name.find_first_of("\r\n") == std::string_view::npos &&
         !EndsInLoneLeadByte(name);
}

// What the file can hold as an entry: a line break or "=" in the key, a line break in the value,
// a key starting with "[" or a section name holding "]" would read back as something else.
bool ValidEntry(std::string_view section, std::string_view key, std::string_view value) {
  return ValidName(section) && ValidName(key) && key.find('=') == std::string_view::npos &&
         value.find_first_of("\r\n") == std::string_view::npos && TrimName(key).front() != '[' &&
         section.find(']') == std::string_view::npos;
}

// Names as the lookup tables hold them: ASCII letters lower-cased, the second byte of a
// double-byte character left as it is (it is no letter).
void LowerInto(std::string_view name, std::string& out) {
  out.assign(name);
  for (size_t at = 0; at < out.size(); at += GbkCharWidth(out, at)) {
    if (out[at] >= 'A' && out[at] <= 'Z') out[at] = static_cast<char>(out[at] - 'A' + 'a');
  }
}
std::string Lower(std::string_view name) {
  std::string out;
  LowerInto(name, out);
  return out;
}

// The keys asked of one section, and where each one's answer goes.
struct SectionQuery {
  std::unordered_map<std::string, std::vector<size_t>> keys;  // lower-cased key -> answer slots
};

}  // namespace

IniDocument IniDocument::Load(const std::string& path) {
  int error = 0;
  std::optional<std::string> bytes = TryReadRegularFile(path, &error);
  IniDocument document(std::move(bytes).value_or(std::string()));
  if (!bytes && error != ENOENT && error != ENOTDIR && error != ENAMETOOLONG)
    document.readError_ = error;
  return document;
}

std::vector<Text> IniDocument::Read(std::span<const IniKey> keys) const {
  std::vector<Text> values(keys.size());
  std::unordered_map<std::string, SectionQuery> sections;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!ValidName(keys[i].section) || !ValidName(keys[i].key)) continue;
    sections[Lower(TrimName(keys[i].section))].keys[Lower(TrimName(keys[i].key))].push_back(i);
  }
  if (sections.empty()) return values;
  std::vector<bool> found(keys.size(), false);
  size_t left = 0;
  for (const auto& [name, query] : sections) left += query.keys.size();

  std::string_view bytes(bytes_);
  SectionQuery* inside = nullptr;
  std::string lowered;
  ForEachLine(bytes, [&](const LineSpan& line) {
    if (left == 0) return;
    std::string_view content = bytes.substr(line.begin, line.contentEnd - line.begin);
    std::string_view name;
    if (SectionOf(content, &name)) {
      LowerInto(name, lowered);
      auto it = sections.find(lowered);
      inside = it == sections.end() ? nullptr : &it->second;
      return;
    }
    size_t eq;
    if (!inside || !EntryOf(content, &name, &eq)) return;
    LowerInto(name, lowered);
    auto it = inside->keys.find(lowered);
    if (it == inside->keys.end() || found[it->second.front()]) return;
    Text value = EntryValue(content.substr(eq + 1));
    for (size_t slot : it->second) {
      values[slot] = value;
      found[slot] = true;
    }
    --left;
  });
  return values;
}

Text IniDocument::Read(std::string_view section, std::string_view key) const {
  const IniKey one{section, key};
  return std::move(Read(std::span<const IniKey>(&one, 1)).front());
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (!ValidEntry(section, key, value)) return false;
  changes_.push_back({Text(TrimName(section)), Text(TrimName(key)), Text(value), false});
  return true;
}

bool IniDocument::Remove(std::string_view section, std::string_view key) {
  if (!ValidName(section) || !ValidName(key)) return false;
  changes_.push_back({Text(TrimName(section)), Text(TrimName(key)), Text(), true});
  return true;
}

std::string IniDocument::Render() const {
  if (changes_.empty()) return bytes_;
  // The changes by section and key, the last one for a key counting; sections and keys in the
  // order they were first changed, which is the order new ones are added in.
  struct KeyChange {
    const Change* change;
    bool done = false;  // its first entry was replaced
  };
  struct SectionChanges {
    Text name;  // as first given
    std::vector<KeyChange> keys;
    std::unordered_map<std::string, size_t> index;  // lower-cased key -> keys
    bool seen = false;                              // its first occurrence has been passed
    bool inFirst = false;                           // the pass is inside that first occurrence
    size_t insertAt = 0;      // where new keys go in the output: after its last non-blank line
    bool needsBreak = false;  // that line is the file's last and has no terminator
    std::string_view style;   // that line's terminator, for the new lines
  };
  std::vector<SectionChanges> sections;
  std::unordered_map<std::string, size_t> sectionIndex;
  for (const Change& c : changes_) {
    auto [at, added] = sectionIndex.try_emplace(Lower(c.section), sections.size());
    if (added) sections.push_back({c.section, {}, {}, false, false, 0, false, {}});
    SectionChanges& s = sections[at->second];
    auto [key, newKey] = s.index.try_emplace(Lower(c.key), s.keys.size());
    if (newKey) {
      s.keys.push_back({&c});
    } else {
      s.keys[key->second].change = &c;
    }
  }

  std::string_view bytes(bytes_);
  std::string out;
  out.reserve(bytes.size() + 4096);
  SectionChanges* inside = nullptr;
  std::string lowered;
  auto leaveSection = [&] {
    if (inside) inside->inFirst = false;
    inside = nullptr;
  };
  ForEachLine(bytes, [&](const LineSpan& line) {
    std::string_view content = bytes.substr(line.begin, line.contentEnd - line.begin);
    std::string_view terminator = bytes.substr(line.contentEnd, line.end - line.contentEnd);
    std::string_view name;
    size_t eq;
    if (SectionOf(content, &name)) {
      leaveSection();
      LowerInto(name, lowered);
      if (auto it = sectionIndex.find(lowered); it != sectionIndex.end()) {
        inside = &sections[it->second];
        if (!inside->seen) inside->seen = inside->inFirst = true;
      }
    } else if (inside && EntryOf(content, &name, &eq)) {
      LowerInto(name, lowered);
      if (auto it = inside->index.find(lowered); it != inside->index.end()) {
        KeyChange& k = inside->keys[it->second];
        if (k.change->remove) return;  // the line goes
        if (!k.done) {
          k.done = true;
          out.append(content.substr(0, eq + 1));
          out.append(k.change->value);
          out.append(terminator);
          if (inside->inFirst) {
            inside->insertAt = out.size();
            inside->needsBreak = terminator.empty();
            inside->style = terminator;
          }
          return;
        }
      }
    }
    out.append(bytes.substr(line.begin, line.end - line.begin));
    if (inside && inside->inFirst && !IsBlank(TrimName(content))) {
      inside->insertAt = out.size();
      inside->needsBreak = terminator.empty();
      inside->style = terminator;
    }
  });
  leaveSection();

  // New keys of sections that exist, from the back so earlier offsets stay valid; then the
  // sections that do not exist yet, at the end.
  auto newLines = [](const SectionChanges& s, std::string_view style) {
    std::string lines;
    for (const KeyChange& k : s.keys) {
      if (k.done || k.change->remove) continue;
      lines += k.change->key + "=" + k.change->value;
      lines += style;
    }
    return lines;
  };
  std::vector<const SectionChanges*> existing;
  for (const SectionChanges& s : sections)
    if (s.seen) existing.push_back(&s);
  std::sort(existing.begin(), existing.end(),
            [](const auto* a, const auto* b) { return a->insertAt > b->insertAt; });
  for (const SectionChanges* s : existing) {
    std::string lines = newLines(*s, s->style.empty() ? "\r\n" : s->style);
    if (lines.empty()) continue;
    if (s->needsBreak) lines.insert(0, "\r\n");
    out.insert(s->insertAt, lines);
  }
  for (const SectionChanges& s : sections) {
    if (s.seen) continue;
    std::string lines = newLines(s, "\r\n");
    if (lines.empty()) continue;
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out += "[" + s.name + "]\r\n" + lines;
  }
  return out;
}

bool SaveIniDocument(const std::string& path, const IniDocument& document, LinkHandling* links) {
  if (links) *links = LinkHandling::None;
  if (document.unreadable()) {
    errno = document.readError();
    return false;  // never overwrite what could not be read
  }
  std::string bytes = document.Render();
  if (bytes == document.bytes()) return true;  // nothing to change: no write at all
  return WriteOwnFileAtomically(path, bytes, links);
}

Text IniRead(const std::string& file, std::string_view section, std::string_view key) {
  if (IsBlank(file)) return {};
  return IniDocument::Load(file).Read(section, key);
}

bool IniWrite(const std::string& file, std::string_view section, std::string_view key,
              std::string_view value, LinkHandling* links) {
  if (links) *links = LinkHandling::None;
  if (IsBlank(file) || !ValidEntry(section, key, value)) {
    errno = EINVAL;
    return false;
  }
  IniDocument document = IniDocument::Load(file);
  document.Set(section, key, value);
  return SaveIniDocument(file, document, links);
}

bool IniRemove(const std::string& file, std::string_view section, std::string_view key,
               LinkHandling* links) {
  if (links) *links = LinkHandling::None;
  if (IsBlank(file) || !ValidName(section) || !ValidName(key)) return true;
  IniDocument document = IniDocument::Load(file);
  document.Remove(section, key);
  return SaveIniDocument(file, document, links);
}

}  // namespace drelk
