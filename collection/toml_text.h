// Small helpers over toml++ shared by the readers and the writer of the collection's files.
#pragma once

#include <toml++/toml.h>

#include <optional>
#include <string>
#include <string_view>

namespace drelk::toml_text {

// The table `text` holds, or nothing with the reason (line and column named) in `error`.
std::optional<toml::table> Parse(std::string_view text, std::string_view source,
                                 std::string* error);

// `value` as a TOML basic string, quotes included, control characters escaped.
std::string Quoted(std::string_view value);

// `key` bare when TOML lets it be (letters, digits, "_", "-"), else quoted.
std::string Key(std::string_view key);

// The TOML type of `node` in words ("string", "integer", "table", …).
std::string TypeName(const toml::node& node);

}  // namespace drelk::toml_text
