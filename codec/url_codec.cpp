#include "codec/url_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "codec/charset.h"

namespace drelk {
namespace {

// Per byte: "%" and its two hex digits in the low three bytes, lowest first, and in the top byte
// 1 when the byte is kept as it is.
constexpr std::array<uint32_t, 256> MakeEscapeTable() {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<uint32_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    const bool keep = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    t[b] = uint32_t{'%'} | uint32_t(static_cast<unsigned char>(kHex[b >> 4])) << 8 |
           uint32_t(static_cast<unsigned char>(kHex[b & 15])) << 16 | (keep ? 1u << 24 : 0u);
  }
  return t;
}
constexpr auto kEscape = MakeEscapeTable();

// Digit values after upper-casing; -2 for any byte that is not a hex digit.
constexpr std::array<int8_t, 256> MakeDigitTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -2;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = t[c + 32] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}
constexpr auto kDigit = MakeDigitTable();

}  // namespace

Text UrlEncodeText(std::string_view text) {
  // Escaped a chunk at a time into a buffer that fits its worst case, then appended: cheaper than
  // one worst-case (three bytes per byte) result or a separate counting pass.
  constexpr size_t kChunk = 4096;
  Text out;
  out.reserve(text.size() + text.size() / 8 + 16);
  char buffer[kChunk * 3];
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t begin = 0; begin < text.size(); begin += kChunk) {
    const size_t end = std::min(text.size(), begin + kChunk);
    char* dst = buffer;
    for (size_t at = begin; at < end; ++at) {
      const uint32_t e = kEscape[in[at]];
      if (e >> 24) {
        *dst++ = static_cast<char>(in[at]);
      } else {
        dst[0] = '%';
        dst[1] = static_cast<char>(e >> 8);
        dst[2] = static_cast<char>(e >> 16);
        dst += 3;
      }
    }
    out.append(buffer, static_cast<size_t>(dst - buffer));
  }
  return out;
}

Bytes PercentDecode(std::string_view text) {
  Bytes out(text.size(), '\0');
  char* dst = out.data();
  const size_t n = text.size();
  size_t at = 0;
  while (at < n) {
    const void* hit = std::memchr(text.data() + at, '%', n - at);
    const size_t plain =
        hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) - at : n - at;
    std::memcpy(dst, text.data() + at, plain);
    dst += plain;
    at += plain;
    if (at >= n) break;
    const int high = at + 1 < n ? kDigit[static_cast<unsigned char>(text[at + 1])] : 0;
    const int low = at + 2 < n ? kDigit[static_cast<unsigned char>(text[at + 2])] : 0;
    // Two's-complement wrap of the sum is its value modulo 256.
    const auto byte = static_cast<unsigned char>(16 * high + low);
    if (byte != 0) *dst++ = static_cast<char>(byte);
    at += 3;
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

Text UrlDecodeUtf8(std::string_view text) {
  return TextOf(ConvertCharset(PercentDecode(text), "utf-8", "GBK"));
}

}  // namespace drelk
