// Drelk_base64: plain RFC 4648 base64 out, lenient base64 in.
#pragma once

#include <string_view>

#include "codec/pump.h"
#include "codec/text.h"

namespace drelk {

// Standard base64 of `data` with "=" padding, no line breaks. Empty data gives the empty text.
Text DrelkBase64Encode(std::string_view data);

// Lenient decoding that never fails: blanks (0x20, A1 A1) and every CR LF pair are cleaned away
// first; then each group of four appends three bytes, a byte outside the alphabet ("=" too)
// stops its group, and only the last group is shortened by its stop position (5 - k bytes).
// Positions at and after a stop count as 0, like "A". `pump` is called after each group.
Bytes DrelkBase64Decode(std::string_view encoded, EventPump* pump = nullptr);

}  // namespace drelk
