#include "codec/des.h"

#include <algorithm>
#include <cstring>

#include "codec/base64.h"
#include "codec/md5.h"
#include "codec/parallel.h"

namespace drelk {
namespace {

// The tables of FIPS 46-3, bit positions counted from 1.
constexpr int32_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr int32_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr int32_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr int32_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr int32_t kIpInverse[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr int32_t kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr int32_t kSBoxes[512] = {
    // S1
    14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,  //
    0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,  //
    4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,  //
    15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13,  //
    // S2
    15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,  //
    3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,  //
    0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,  //
    13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9,  //
    // S3
    10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,  //
    13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,  //
    13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,  //
    1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12,  //
    // S4
    7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,  //
    13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,  //
    10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,  //
    3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14,  //
    // S5
    2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,  //
    14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,  //
    4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,  //
    11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3,  //
    // S6
    12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,  //
    10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,  //
    9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,  //
    4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13,  //
    // S7
    4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,  //
    13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,  //
    1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,  //
    6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12,  //
    // S8
    13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,  //
    1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,  //
    7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,  //
    2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11};

constexpr int32_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

template <size_t N>
void CopyTable(std::array<int32_t, N>& to, const int32_t (&from)[N]) {
  std::copy(std::begin(from), std::end(from), to.begin());
}

// Bit `pos` (1 = most significant) of a word of `width` bits.
constexpr uint64_t BitAt(int pos, int width) {
  return uint64_t{1} << (width - pos);
}

// A permutation table as byte-indexed lookups: output = OR of table[byte index][byte value].
// `table` lists, for each output bit, the input bit it takes (1-based, of `inWidth` bits).
template <int Bytes>
void DerivePermutation(const int32_t* table, int outWidth, int inWidth,
                       std::array<std::array<uint64_t, 256>, Bytes>& out) {
  uint64_t masks[64] = {};  // input bit (0-based from the top) -> output bits it lands on
  for (int o = 1; o <= outWidth; ++o) {
    const int in = table[o - 1];
    if (in >= 1 && in <= inWidth) masks[in - 1] |= BitAt(o, outWidth);
  }
  for (int b = 0; b < Bytes; ++b) {
    out[b][0] = 0;
    for (int v = 1; v < 256; ++v) {
      int low = __builtin_ctz(static_cast<unsigned>(v));  // bit 0 is the byte's last bit
      out[b][v] = out[b][v & (v - 1)] | masks[b * 8 + 7 - low];
    }
  }
}

// The length Unpad keeps: the signed last byte is trusted as the pad length, within 0..size.
size_t UnpaddedLength(std::string_view data) {
  if (data.empty()) return 0;
  const auto length = static_cast<int64_t>(data.size());
  const int64_t v = static_cast<int8_t>(static_cast<unsigned char>(data.back()));
  return static_cast<size_t>(std::max<int64_t>(0, std::min(length, length - v)));
}

}  // namespace

struct DesCipher::Derived {
  std::array<std::array<uint64_t, 256>, 8> ip;         // block bytes -> IP(block)
  std::array<std::array<uint64_t, 256>, 8> ipInverse;  // block bytes -> IP^-1(block)
  std::array<std::array<uint64_t, 256>, 4> expansion;  // R bytes -> E(R), 48 bits
  std::array<std::array<uint32_t, 64>, 8> sp;          // 6 bits of box b -> P(S_b(bits))
};

DesCipher::DesCipher() {
  CopyTable(pc1Table, kPc1);
  CopyTable(shiftTable, kShifts);
  CopyTable(pc2Table, kPc2);
  CopyTable(ipTable, kIp);
  CopyTable(ipInverseTable, kIpInverse);
  CopyTable(expansionTable, kExpansion);
  CopyTable(sBoxTable, kSBoxes);
  CopyTable(pTable, kP);

  auto d = std::make_shared<Derived>();
  DerivePermutation<8>(ipTable.data(), 64, 64, d->ip);
  DerivePermutation<8>(ipInverseTable.data(), 64, 64, d->ipInverse);
  DerivePermutation<4>(expansionTable.data(), 48, 32, d->expansion);
  for (int b = 0; b < 8; ++b) {
    for (uint32_t x = 0; x < 64; ++x) {
      const uint32_t row = (x >> 4 & 2) | (x & 1);
      const uint32_t column = x >> 1 & 15;
      const uint32_t value = static_cast<uint32_t>(sBoxTable[b * 64 + row * 16 + column]) & 15;
      const uint32_t boxBits = value << (28 - 4 * b);  // S output bits 4b+1 .. 4b+4
      uint32_t permuted = 0;
      for (int o = 1; o <= 32; ++o) {
        const int in = pTable[o - 1];
        if (in >= 1 && in <= 32 && (boxBits & BitAt(in, 32)))
          permuted |= static_cast<uint32_t>(BitAt(o, 32));
      }
      d->sp[b][x] = permuted;
    }
  }
  derived_ = std::move(d);
}

Bytes DesCipher::Encrypt(std::string_view data, std::string_view keyText) {
  ScheduleKeys(MakeKey(keyText));
  return ProcessBlocks(Pad(data), false);
}

Bytes DesCipher::Decrypt(std::string_view data, std::string_view keyText) {
  ScheduleKeys(MakeKey(keyText));
  return Unpad(ProcessBlocks(data, true));
}

Bytes DesCipher::Pad(std::string_view data) {
  const size_t n = 8 - data.size() % 8;
  Bytes out(data);
  out.append(n, static_cast<char>(n));
  return out;
}

std::array<uint8_t, 8> DesCipher::MakeKey(std::string_view keyText) {
  std::array<uint8_t, 8> key{};
  for (size_t i = 0; i < key.size() && i < keyText.size(); ++i)
    key[i] = static_cast<uint8_t>(keyText[i]);
  return key;
}

Bytes DesCipher::Unpad(std::string_view data) {
  return Bytes(data.substr(0, UnpaddedLength(data)));
}

void DesCipher::ScheduleKeys(const std::array<uint8_t, 8>& key) {
  int keyBits[64];
  for (int i = 0; i < 64; ++i) keyBits[i] = key[i / 8] >> (7 - i % 8) & 1;
  int selected[56];
  for (int i = 0; i < 56; ++i) {
    const int at = pc1Table[i];
    selected[i] = at >= 1 && at <= 64 ? keyBits[at - 1] : 0;
  }
  int t = 0;
  for (int k = 1; k <= 16; ++k) {
    t += shiftTable[k - 1];
    uint64_t packed = 0;
    for (int l = 1; l <= 48; ++l) {
      const int p = pc2Table[l - 1];
      int x = p + t;
      if ((p <= 28 && x > 28) || (p > 28 && x > 56)) x -= 28;
      const int bit = x >= 1 && x <= 56 ? selected[x - 1] : 0;
      roundKeys[(k - 1) * 48 + (l - 1)] = bit;
      packed = packed << 1 | static_cast<uint64_t>(bit);
    }
    packedKeys_[k - 1] = packed;
  }
}

Bytes DesCipher::ProcessBlocks(std::string_view data, bool decrypt) const {
  Bytes out(data.substr(0, data.size() / 8 * 8));
  ProcessInPlace(out.data(), out.size(), decrypt);
  return out;
}

void DesCipher::ProcessInPlace(char* data, size_t size, bool decrypt) const {
  const size_t blocks = size / 8;
  const auto& ip = derived_->ip;
  const auto& fp = derived_->ipInverse;
  auto* in = reinterpret_cast<unsigned char*>(data);
  for (size_t n = 0; n < blocks; ++n, in += 8) {
    unsigned char* dst = in;
    uint64_t block = ip[0][in[0]] | ip[1][in[1]] | ip[2][in[2]] | ip[3][in[3]] | ip[4][in[4]] |
                     ip[5][in[5]] | ip[6][in[6]] | ip[7][in[7]];
    if (decrypt) {
      DecryptRounds(block);
    } else {
      EncryptRounds(block);
    }
    uint64_t result = 0;
    for (int b = 0; b < 8; ++b) result |= fp[b][block >> (56 - 8 * b) & 0xFF];
    for (int b = 0; b < 8; ++b) dst[b] = static_cast<unsigned char>(result >> (56 - 8 * b));
  }
}

void DesCipher::EncryptRounds(uint64_t& block) const {
  for (int k = 1; k <= 16; ++k) Round(block, k, k != 16);
}

void DesCipher::DecryptRounds(uint64_t& block) const {
  for (int k = 16; k >= 1; --k) Round(block, k, k != 1);
}

// The round function f: expansion, key, S-boxes and P, all through the derived tables.
uint32_t DesCipher::F(uint32_t right, int round) const {
  const auto& e = derived_->expansion;
  const auto& sp = derived_->sp;
  const uint64_t x = (e[0][right >> 24] | e[1][right >> 16 & 0xFF] | e[2][right >> 8 & 0xFF] |
                      e[3][right & 0xFF]) ^
                     packedKeys_[round - 1];
  return sp[0][x >> 42 & 63] | sp[1][x >> 36 & 63] | sp[2][x >> 30 & 63] | sp[3][x >> 24 & 63] |
         sp[4][x >> 18 & 63] | sp[5][x >> 12 & 63] | sp[6][x >> 6 & 63] | sp[7][x & 63];
}

void DesCipher::Round(uint64_t& block, int round, bool swap) const {
  if (round < 1 || round > 16) return;
  const auto left = static_cast<uint32_t>(block >> 32);
  const auto right = static_cast<uint32_t>(block);
  const uint32_t next = left ^ F(right, round);
  block = swap ? (uint64_t{right} << 32 | next) : (uint64_t{next} << 32 | right);
}

size_t DesEncryptToBase64(const DesCipher& cipher, char* data, size_t size, char* out) {
  // Pieces of whole base64 groups and whole DES blocks, each encrypted and encoded where its
  // output lies; below two pieces the threads are not worth starting.
  constexpr size_t kPiece = size_t{24} << 13;
  const size_t pieces = (size + kPiece - 1) / kPiece;
  auto piece = [&](size_t k) {
    char* at = data + k * kPiece;
    const size_t n = std::min(kPiece, size - k * kPiece);
    cipher.ProcessInPlace(at, n, false);
    DrelkBase64EncodeTo({at, n}, out + k * kPiece / 3 * 4);
  };
  if (pieces < 2) {
    for (size_t k = 0; k < pieces; ++k) piece(k);
  } else {
    RunBlocksInParallel(pieces, piece, nullptr);
  }
  return DrelkBase64EncodedSize(size);
}

Text DesKeyText(std::string_view password) {
  return Md5Hex(password).substr(0, 8);
}

Text DrelkDesEncrypt(std::string_view plaintext, std::string_view password) {
  DesCipher cipher;
  return DrelkBase64Encode(cipher.Encrypt(plaintext, DesKeyText(password)));
}

bool DesPaddingValid(std::string_view decrypted) {
  if (decrypted.empty()) return false;
  const auto v = static_cast<unsigned char>(decrypted.back());
  if (v < 1 || v > 8 || v > decrypted.size()) return false;
  for (size_t i = decrypted.size() - v; i < decrypted.size(); ++i)
    if (static_cast<unsigned char>(decrypted[i]) != v) return false;
  return true;
}

Text DrelkDesDecrypt(std::string_view ciphertext, std::string_view password, Heartbeat* heartbeat,
                     DesDecryptReport* report) {
  if (report) *report = DesDecryptReport{};
  // Decrypt, Unpad and the cut at the first zero, all in the decoded bytes themselves.
  Bytes data = DrelkBase64Decode(ciphertext, heartbeat);
  if (heartbeat && heartbeat->Stopped()) return {};
  if (report) report->decodedBytes = data.size();
  DesCipher cipher;
  cipher.ScheduleKeys(DesCipher::MakeKey(DesKeyText(password)));
  data.resize(data.size() / 8 * 8);
  // About a millisecond of blocks between two polls of the heartbeat; a large reply on several
  // cores (ECB blocks are independent).
  constexpr size_t kStep = size_t{64} << 10;
  // DES is slow enough per byte that a megabyte is worth the threads.
  constexpr size_t kParallelDesFrom = size_t{1} << 20;
  if (data.size() >= kParallelDesFrom) {
    const size_t steps = (data.size() + kStep - 1) / kStep;
    auto decrypt = [&](size_t k) {
      cipher.ProcessInPlace(data.data() + k * kStep, std::min(kStep, data.size() - k * kStep),
                            true);
    };
    if (!RunBlocksInParallel(steps, decrypt, heartbeat)) return {};
  } else {
    for (size_t at = 0; at < data.size(); at += kStep) {
      cipher.ProcessInPlace(data.data() + at, std::min(kStep, data.size() - at), true);
      if (!PollKeepGoing(heartbeat)) return {};
    }
  }
  if (report) {
    report->paddingValid = DesPaddingValid(data);
    report->lastByte = data.empty() ? 0 : static_cast<unsigned char>(data.back());
  }
  data.resize(UnpaddedLength(data));
  if (size_t zero = data.find('\0'); zero != Bytes::npos) {
    if (report) report->zeroAt = zero + 1;
    data.resize(zero);
  }
  return data;
}

}  // namespace drelk
