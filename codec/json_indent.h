// Indenting a JSON text for reading, without changing a single value: only the blanks between
// tokens are replaced, so keys keep their order (duplicates too) and every string, escape and
// number is copied byte for byte.
#pragma once

#include <cstddef>
#include <string_view>

#include "codec/heartbeat.h"
#include "codec/text.h"

namespace drelk {

// Why a text is not JSON (RFC 8259).
enum class JsonFault {
  None,
  Empty,            // nothing but blanks
  UnexpectedEnd,    // the text ends inside a value
  UnexpectedByte,   // a byte that cannot stand here
  BadEscape,        // a backslash not followed by one of "\/bfnrtu, or \u without 4 hex digits
  ControlInString,  // a raw byte below 0x20 inside a string
  BadNumber,        // a number that breaks the grammar (leading zero, "1.", "-", "1e")
  BadLiteral,       // not exactly true, false or null
  TrailingData,     // something after the one value
  TooLarge,         // nested so deep that the indented text would grow beyond its cap
  Stopped,          // the caller's stop flag ended the reading; nothing is known of the text
};

struct JsonIndentResult {
  bool ok = false;
  Text text;  // the indented text when ok; empty otherwise
  JsonFault fault = JsonFault::None;
  size_t at = 0;  // 1-based byte position of the fault; 0 when ok
};

// Indents `gbk` with two spaces a level and CR LF line ends: each member and element on a line of
// its own, ": " after a key, an empty object or array as "{}" or "[]". Strings are read as GBK: a
// lead byte 0x81..0xFE takes the next byte with it when that byte can trail (0x40..0xFE but 0x7F),
// so a trail byte '\', '[' or '{' is part of its character. Bytes of 0x80 and above are allowed
// inside strings only. The indentation stops growing at 64 levels; a result that would be larger
// than 8 times the input plus 1 MiB is refused as TooLarge: only deep nesting grows a text that
// much, so TooLarge says nested too deep to indent (what follows is not read). `heartbeat` is
// called as the text is read; once its stop flag is set the result is Stopped.
JsonIndentResult IndentJson(std::string_view gbk, Heartbeat* heartbeat = nullptr);

}  // namespace drelk
