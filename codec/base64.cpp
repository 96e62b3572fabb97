#include "codec/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace drelk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotAlphabet = 0xFF;

// Byte -> alphabet value, or kNotAlphabet.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kNotAlphabet;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

// The values of the four positions of a group, shifted into place; bit 31 marks a byte outside
// the alphabet, so one test over the OR of the four tells a clean group.
struct ShiftedTables {
  std::array<std::array<uint32_t, 256>, 4> at{};
  constexpr ShiftedTables() {
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 256; ++c)
        at[k][c] = kDecode[c] == kNotAlphabet ? 0x80000000u : uint32_t{kDecode[c]} << (18 - 6 * k);
  }
};
constexpr ShiftedTables kShifted;

// 12 input bits -> the two characters they give, in memory order.
struct PairTable {
  std::array<uint16_t, 4096> pairs{};
  PairTable() {
    for (int v = 0; v < 4096; ++v) {
      char two[2] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
      std::memcpy(&pairs[v], two, 2);
    }
  }
};
const PairTable& Pairs() {
  static const PairTable table;
  return table;
}

// The cleaned text: ASCII and full-width spaces removed (read as GBK characters), then every
// CR LF pair removed.
Bytes Clean(std::string_view text) {
  Bytes noBlanks;
  noBlanks.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == ' ') {
      ++at;
    } else if (IsGbkLead(c) && at + 1 < text.size()) {
      if (!(c == 0xA1 && static_cast<unsigned char>(text[at + 1]) == 0xA1))
        noBlanks.append(text.substr(at, 2));
      at += 2;
    } else {
      noBlanks.push_back(static_cast<char>(c));
      ++at;
    }
  }
  Bytes out;
  out.reserve(noBlanks.size());
  for (size_t at = 0; at < noBlanks.size();) {
    if (noBlanks[at] == '\r' && at + 1 < noBlanks.size() && noBlanks[at + 1] == '\n') {
      at += 2;
    } else {
      out.push_back(noBlanks[at++]);
    }
  }
  return out;
}

inline void PutGroup(char* out, uint32_t s1, uint32_t s2, uint32_t s3, uint32_t s4) {
  out[0] = static_cast<char>((s1 << 2 | s2 >> 4) & 0xFF);
  out[1] = static_cast<char>((s2 << 4 | s3 >> 2) & 0xFF);
  out[2] = static_cast<char>((s3 << 6 | s4) & 0xFF);
}

}  // namespace

Text DrelkBase64Encode(std::string_view data) {
  const size_t n = data.size();
  if (n == 0) return {};
  Text out((n + 2) / 3 * 4, '\0');
  const auto& pairs = Pairs().pairs;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  char* dst = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, dst += 4) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(dst, &pairs[v >> 12], 2);
    std::memcpy(dst + 2, &pairs[v & 0xFFF], 2);
  }
  if (const size_t r = n - i; r != 0) {
    uint32_t v = uint32_t{in[i]} << 16 | (r == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = r == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
  return out;
}

// Positions at or after a group's stop position count as 0 (like "A"), so the bytes the rules
// leave open are still deterministic.
Bytes DrelkBase64Decode(std::string_view encoded, EventPump* pump) {
  // One byte of slack: the fast path stores four bytes per group of three.
  Bytes out((encoded.size() + 3) / 4 * 3 + 1, '\0');
  char* dst = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(encoded.data());
  size_t at = 0;

  // Fast path: whole groups of four alphabet characters need no cleaning, and cleaning never
  // reaches back across them, so they decode straight from the input.
  const auto& t = kShifted.at;
  auto group = [&t](const unsigned char* c) {
    return t[0][c[0]] | t[1][c[1]] | t[2][c[2]] | t[3][c[3]];
  };
  auto put = [](char* to, uint32_t v) {
    uint32_t bytes = v << 8;  // the three bytes from the most significant down, then a zero
    if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap32(bytes);
    std::memcpy(to, &bytes, 4);
  };
  // Two groups a turn: both are read before anything is stored, which the compiler cannot
  // reorder itself because the output may alias the input.
  for (; at + 8 <= encoded.size(); at += 8, dst += 6) {
    const uint32_t v = group(in + at), w = group(in + at + 4);
    if ((v | w) & 0x80000000u) break;
    put(dst, v);
    Pump(pump);
    put(dst + 3, w);
    Pump(pump);
  }
  for (; at + 4 <= encoded.size(); at += 4, dst += 3) {
    const uint32_t v = group(in + at);
    if (v & 0x80000000u) break;
    put(dst, v);
    Pump(pump);
  }
  size_t length = static_cast<size_t>(dst - out.data());
  if (at == encoded.size()) {
    out.resize(length);
    return out;
  }

  const Bytes rest = Clean(encoded.substr(at));
  const size_t groups = (rest.size() + 3) / 4;
  out.resize(length + groups * 3);
  dst = out.data() + length;
  int stop = 5;
  for (size_t g = 0; g < groups; ++g, dst += 3) {
    uint32_t s[4] = {0, 0, 0, 0};
    stop = 5;
    for (int k = 0; k < 4; ++k) {
      const size_t pos = g * 4 + static_cast<size_t>(k);
      if (pos >= rest.size()) continue;
      const uint8_t v = kDecode[static_cast<unsigned char>(rest[pos])];
      if (v == kNotAlphabet) {
        stop = k + 1;
        break;
      }
      s[k] = v;
    }
    PutGroup(dst, s[0], s[1], s[2], s[3]);
    Pump(pump);
  }
  length += groups * 3;
  if (groups > 0 && stop < 5) {
    const size_t cut = static_cast<size_t>(5 - stop);
    length = length > cut ? length - cut : 0;
  }
  out.resize(length);
  return out;
}

}  // namespace drelk
