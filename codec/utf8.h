// UTF-8 a code point at a time, for the report writers and the shell-word reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drelk {

// The next code point of `s` at `at` (advanced past it); U+FFFD for a byte that does not start a
// valid UTF-8 sequence (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF; one
// byte consumed). `at` must be inside `s`.
char32_t NextCodePoint(std::string_view s, size_t& at);

// `cp` as UTF-8 at the end of `out`; a surrogate or a value above U+10FFFF adds nothing.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace drelk
