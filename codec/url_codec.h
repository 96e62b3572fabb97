// Percent-encoding for the wire and percent-decoding of the reply.
#pragma once

#include <string_view>

#include "codec/charset.h"
#include "codec/heartbeat.h"
#include "codec/text.h"

namespace drelk {

// Keeps 0-9, A-Z, a-z; every other byte becomes "%" and two upper-case hex digits. No charset
// conversion: a GBK character is escaped as its two GBK bytes.
Text UrlEncodeText(std::string_view text);

// The room UrlEncodeTo needs for `size` bytes: three bytes each, and one it may store past the end.
constexpr size_t UrlEncodeRoom(size_t size) {
  return 3 * size + 1;
}
// UrlEncodeText of `text` into `out`, which has UrlEncodeRoom(text.size()) bytes; the length
// written. Pieces encoded one after the other give the encoding of the whole.
size_t UrlEncodeTo(std::string_view text, char* out);

// The percent-decoding half of UrlDecodeUtf8: "%" takes the next two bytes as digits (a non-hex
// digit counts -2, a digit past the end 0), the byte is (16 * high + low) mod 256, a decoded zero
// appends nothing, "+" stays "+". `heartbeat` is polled between blocks; when it says stop, the
// result is cut there.
Bytes PercentDecode(std::string_view text, Heartbeat* heartbeat = nullptr);
// The same, decoded over the given bytes instead of into a second buffer.
Bytes PercentDecodeInPlace(Bytes&& text, Heartbeat* heartbeat = nullptr);

// PercentDecode, then UTF-8 to GBK, cut at the first zero byte; `heartbeat` runs during both.
// `report`, when given, receives what the conversion passed over (invalidBytes: bytes of the
// decoded text that were not UTF-8).
Text UrlDecodeUtf8(std::string_view text, Heartbeat* heartbeat = nullptr,
                   ConvertReport* report = nullptr);
// The same, percent-decoded over the given bytes.
Text UrlDecodeUtf8InPlace(Bytes&& text, Heartbeat* heartbeat = nullptr,
                          ConvertReport* report = nullptr);

}  // namespace drelk
