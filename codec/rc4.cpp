#include "codec/rc4.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace drelk {
namespace {

Bytes Rc4(std::string_view data, std::string_view password) {
  // 32-bit cells: byte-wide loads and stores of the state are slower on common CPUs.
  uint32_t s[256];
  for (uint32_t x = 0; x < 256; ++x) s[x] = x;
  const auto* key = reinterpret_cast<const unsigned char*>(password.data());
  const size_t keyLength = password.size();
  uint32_t j = 0;
  for (uint32_t i = 0, k = 0; i < 256; ++i) {
    const uint32_t keyByte = keyLength ? key[k] : 0;
    if (keyLength && ++k == keyLength) k = 0;
    j = (j + s[i] + keyByte) & 0xFF;
    const uint32_t t = s[i];
    s[i] = s[j];
    s[j] = t;
  }

  Bytes out(data.size(), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const size_t n = data.size();
  uint32_t i = 0;
  j = 0;
  auto next = [&s, &i, &j]() -> uint32_t {
    i = (i + 1) & 0xFF;
    const uint32_t si = s[i];
    j = (j + si) & 0xFF;
    const uint32_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    return s[(si + sj) & 0xFF];
  };
  // Eight keystream bytes gathered into a word, then one load, XOR and store of the data.
  size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    uint64_t stream = 0;
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) stream |= uint64_t{next()} << (8 * b);
    if constexpr (std::endian::native == std::endian::big) stream = __builtin_bswap64(stream);
    uint64_t word;
    std::memcpy(&word, in + at, 8);
    word ^= stream;
    std::memcpy(dst + at, &word, 8);
  }
  for (; at < n; ++at) dst[at] = static_cast<unsigned char>(in[at] ^ next());
  return out;
}

}  // namespace

Bytes DrelkRc4Encrypt(std::string_view data, std::string_view password) {
  return Rc4(data, password);
}

Bytes DrelkRc4Decrypt(std::string_view data, std::string_view password) {
  return Rc4(data, password);
}

}  // namespace drelk
