#include "load/csv.h"

#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace drelk {

namespace {

// True when `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    if (n == 3) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) return false;
    }
    if (n == 4) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if ((c == 0xF0 && d < 0x90) || c > 0xF4 || (c == 0xF4 && d >= 0x90)) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

std::optional<CsvTable> ParseCsv(std::string_view text, std::string* error) {
  auto fail = [&](size_t line, const std::string& what) -> std::optional<CsvTable> {
    if (error) *error = "line " + std::to_string(line) + ": " + what;
    return std::nullopt;
  };
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!IsUtf8(text)) {
    if (error) *error = "the file is not UTF-8";
    return std::nullopt;
  }
  std::vector<std::vector<std::string>> records;
  std::vector<size_t> recordLines;  // the line each record starts on
  std::vector<std::string> record;
  std::string field;
  size_t line = 1, recordLine = 1;
  size_t i = 0;
  bool atFieldStart = true;
  auto endRecord = [&] {
    record.push_back(std::move(field));
    field.clear();
    records.push_back(std::move(record));
    recordLines.push_back(recordLine);
    record.clear();
    atFieldStart = true;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (atFieldStart && c == '"') {
      // A quoted field, to its closing quote.
      ++i;
      for (;;) {
        if (i >= text.size()) return fail(recordLine, "a quoted field is never closed");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (text[i] == '\n') ++line;
        field += text[i++];
      }
      if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
        return fail(line, "text after the closing quote of a field");
      atFieldStart = false;
      continue;
    }
    if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      atFieldStart = true;
      ++i;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      endRecord();
      i += 2;
      recordLine = ++line;
    } else if (c == '\n') {
      endRecord();
      ++i;
      recordLine = ++line;
    } else if (c == '"') {
      return fail(line, "a quote inside a field that does not start with one");
    } else {
      field += c;
      atFieldStart = false;
      ++i;
    }
  }
  if (!record.empty() || !field.empty() || !atFieldStart) endRecord();
  if (records.empty()) {
    if (error) *error = "the file is empty: a header row naming the variables comes first";
    return std::nullopt;
  }
  CsvTable table;
  table.names = std::move(records.front());
  std::set<std::string> seen;
  for (const std::string& name : table.names) {
    if (name.empty()) return fail(1, "a column of the header row has no name");
    if (!seen.insert(name).second) return fail(1, "the column \"" + name + "\" is named twice");
  }
  for (size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != table.names.size())
      return fail(recordLines[r], std::to_string(records[r].size()) +
                                      " fields where the header has " +
                                      std::to_string(table.names.size()));
    table.rows.push_back(std::move(records[r]));
  }
  if (table.rows.empty()) {
    if (error) *error = "no row after the header row";
    return std::nullopt;
  }
  return table;
}

std::optional<CsvTable> LoadCsv(const std::filesystem::path& path, std::string* error,
                                bool* unreadable) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (error) *error = path.string() + ": not a readable file";
    if (unreadable) *unreadable = true;
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    if (error) *error = path.string() + ": cannot be read";
    if (unreadable) *unreadable = true;
    return std::nullopt;
  }
  std::string why;
  std::optional<CsvTable> table = ParseCsv(text, &why);
  if (!table && error) *error = path.string() + ": " + why;
  return table;
}

}  // namespace drelk
