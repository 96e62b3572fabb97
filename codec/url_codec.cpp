#include "codec/url_codec.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "codec/charset.h"

namespace drelk {
namespace {

// Per byte: its "%XY" escape in the low three bytes (memory order), and in the top byte 1 when
// the byte is kept as it is.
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
  // Sized exactly first: a worst-case buffer of three bytes per byte costs more than this pass.
  size_t escaped = 0;
  for (unsigned char c : text) escaped += (kEscape[c] >> 24) ^ 1u;
  Text out(text.size() + 2 * escaped, '\0');
  char* dst = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t at = 0;
  while (at < n) {
    // Runs of kept bytes (most of a base64 package) are copied eight at a time.
    if (at + 8 <= n &&
        (kEscape[in[at]] & kEscape[in[at + 1]] & kEscape[in[at + 2]] & kEscape[in[at + 3]] &
         kEscape[in[at + 4]] & kEscape[in[at + 5]] & kEscape[in[at + 6]] & kEscape[in[at + 7]]) >>
            24) {
      std::memcpy(dst, in + at, 8);
      dst += 8;
      at += 8;
      continue;
    }
    const unsigned char c = in[at++];
    const uint32_t e = kEscape[c];
    if (e >> 24) {
      *dst++ = static_cast<char>(c);
    } else {
      const char three[4] = {'%', static_cast<char>(e >> 8), static_cast<char>(e >> 16), 0};
      std::memcpy(dst, three, 3);
      dst += 3;
    }
  }
  out.resize(static_cast<size_t>(dst - out.data()));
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
