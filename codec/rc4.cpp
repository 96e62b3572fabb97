#include "codec/rc4.h"

#include <cstdint>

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
  uint32_t i = 0;
  j = 0;
  for (size_t n = 0; n < data.size(); ++n) {
    i = (i + 1) & 0xFF;
    const uint32_t si = s[i];
    j = (j + si) & 0xFF;
    const uint32_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    dst[n] = static_cast<unsigned char>(in[n] ^ s[(si + sj) & 0xFF]);
  }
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
