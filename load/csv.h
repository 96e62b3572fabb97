// Rows of a CSV file (RFC 4180) for a load run: a header row naming the variables, one row per
// request after it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

struct CsvTable {
  std::vector<std::string> names;              // the header row
  std::vector<std::vector<std::string>> rows;  // each as long as `names`
};

// The table `text` holds: fields separated by ",", records by CRLF or LF, a field in double
// quotes may hold commas, line ends and "" for a quote; a UTF-8 byte order mark at the start is
// dropped and a last line end is optional. Refused, with the reason (UTF-8, the line named) in
// `error`: text that is not UTF-8, a quote inside an unquoted field or text after a closing
// quote, an unclosed quote, a header with an empty or repeated name, a record whose field count
// differs from the header's, no record after the header.
std::optional<CsvTable> ParseCsv(std::string_view text, std::string* error);

// The file at `path` read and parsed; a file that cannot be read is refused with the reason.
std::optional<CsvTable> LoadCsv(const std::filesystem::path& path, std::string* error,
                                bool* unreadable = nullptr);

}  // namespace drelk
