#include "codec/rc4.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace drelk {

namespace {

// Work between two polls of the heartbeat: about a millisecond.
constexpr size_t kBlock = size_t{256} << 10;

// Applies the keystream a block at a time; false when the heartbeat said stop (after `done` bytes).
bool ApplyInBlocks(Rc4Stream& stream, const char* in, char* out, size_t n, Heartbeat* heartbeat,
                   size_t& done) {
  for (done = 0; done < n;) {
    const size_t step = std::min(kBlock, n - done);
    stream.Apply(in + done, out + done, step);
    done += step;
    if (done < n && !PollKeepGoing(heartbeat)) return false;
  }
  return true;
}

}  // namespace

Rc4Stream::Rc4Stream(std::string_view password) {
  for (uint32_t x = 0; x < 256; ++x) s_[x] = x;
  const auto* key = reinterpret_cast<const unsigned char*>(password.data());
  const size_t keyLength = password.size();
  uint32_t j = 0;
  for (uint32_t i = 0, k = 0; i < 256; ++i) {
    const uint32_t keyByte = keyLength ? key[k] : 0;
    if (keyLength && ++k == keyLength) k = 0;
    j = (j + s_[i] + keyByte) & 0xFF;
    std::swap(s_[i], s_[j]);
  }
}

void Rc4Stream::Apply(const char* data, char* out, size_t n) {
  // A local copy of the state: the compiler then knows the data stores cannot touch it.
  uint32_t s[256];
  std::memcpy(s, s_, sizeof s);
  uint32_t i = i_, j = j_;
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  auto* dst = reinterpret_cast<unsigned char*>(out);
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
  std::memcpy(s_, s, sizeof s);
  i_ = i;
  j_ = j;
}

void Rc4Stream::Keystream(char* out, size_t size) {
  std::memset(out, 0, size);
  Apply(out, out, size);
}

Bytes DrelkRc4Encrypt(std::string_view data, std::string_view password, Heartbeat* heartbeat) {
  Bytes out(data.size(), '\0');
  Rc4Stream stream(password);
  size_t done = 0;
  if (!ApplyInBlocks(stream, data.data(), out.data(), data.size(), heartbeat, done))
    out.resize(done);
  return out;
}

Bytes DrelkRc4Decrypt(std::string_view data, std::string_view password, Heartbeat* heartbeat) {
  return DrelkRc4Encrypt(data, password, heartbeat);
}

bool DrelkRc4InPlace(Bytes& data, std::string_view password, Heartbeat* heartbeat) {
  Rc4Stream stream(password);
  size_t done = 0;
  return ApplyInBlocks(stream, data.data(), data.data(), data.size(), heartbeat, done);
}

}  // namespace drelk
