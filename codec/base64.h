// Drelk_base64: plain RFC 4648 base64 out, lenient base64 in.
#pragma once

#include <cstddef>
#include <string_view>

#include "codec/pump.h"
#include "codec/text.h"

namespace drelk {

// Standard base64 of `data` with "=" padding, no line breaks. Empty data gives the empty text.
Text DrelkBase64Encode(std::string_view data);
// The length of the encoding of `bytes` bytes.
size_t DrelkBase64EncodedSize(size_t bytes);
// DrelkBase64Encode into `out`, which has room for DrelkBase64EncodedSize(data.size()) bytes;
// returns that length. Encoding a stream a multiple of three bytes at a time gives the encoding
// of the whole.
size_t DrelkBase64EncodeTo(std::string_view data, char* out);

// Lenient decoding that never fails: blanks (0x20, A1 A1) and every CR LF pair are cleaned away
// first; then each group of four appends three bytes, a byte outside the alphabet ("=" too)
// stops its group, and only the last group is shortened by its stop position (5 - k bytes).
// Positions at and after a stop count as 0, like "A". `pump` is called after each group; when it
// says stop, decoding ends there and the bytes so far are returned.
Bytes DrelkBase64Decode(std::string_view encoded, EventPump* pump = nullptr);

// The fast part of DrelkBase64Decode, for a stream: decodes the leading whole groups of four
// alphabet characters of `encoded` into `out` (room for encoded.size() / 4 * 3 + 1 bytes) and
// returns how many input bytes they were; they give 3 bytes per 4. Decoding a whole input gives
// these bytes followed by the decoding of the rest, so a stream is decoded a block at a time up to
// the first byte that needs the lenient rules, and from there on as a whole.
size_t DrelkBase64DecodeGroupsTo(std::string_view encoded, char* out);

}  // namespace drelk
