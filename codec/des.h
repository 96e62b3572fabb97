// Drelk_Des: DES-ECB keyed by the first eight hex digits of the password's MD5, PKCS #7 padding,
// a trusting unpad, base64 around the ciphertext.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "codec/heartbeat.h"
#include "codec/text.h"

namespace drelk {

// One DES cipher with its own copies of the standard tables and its round keys. Bits are numbered
// from 1 as FIPS 46-3 numbers them; bit 1 is the most significant bit of a block's first byte.
class DesCipher {
 public:
  DesCipher();

  Bytes Encrypt(std::string_view data,
                std::string_view keyText);  // MakeKey, ScheduleKeys, Pad, ProcessBlocks
  Bytes Decrypt(std::string_view data,
                std::string_view keyText);  // MakeKey, ScheduleKeys, ProcessBlocks, Unpad
  static Bytes Pad(std::string_view data);  // PKCS #7, block size 8
  static std::array<uint8_t, 8> MakeKey(std::string_view keyText);   // first 8 bytes, zero-filled
  static Bytes Unpad(std::string_view data);                         // trusts the signed last byte
  void ScheduleKeys(const std::array<uint8_t, 8>& key);              // fills roundKeys
  Bytes ProcessBlocks(std::string_view data, bool decrypt) const;    // whole blocks only
  void ProcessInPlace(char* data, size_t size, bool decrypt) const;  // whole blocks only
  void EncryptRounds(uint64_t& block) const;                         // rounds 1..16
  void DecryptRounds(uint64_t& block) const;                         // rounds 16..1
  // One round on a block held as a word (bit 1 the most significant): L, R -> R, L ^ f(R, key)
  // with `swap`, else L ^ f(R, key), R. Rounds outside 1..16 leave the block alone.
  void Round(uint64_t& block, int round, bool swap) const;

  // The nine arrays: copies of the eight standard tables, and the 16 round keys of 48 bits.
  std::array<int32_t, 56> pc1Table{};
  std::array<int32_t, 16> shiftTable{};
  std::array<int32_t, 48> pc2Table{};
  std::array<int32_t, 64> ipTable{};
  std::array<int32_t, 64> ipInverseTable{};
  std::array<int32_t, 48> expansionTable{};
  std::array<int32_t, 512> sBoxTable{};
  std::array<int32_t, 32> pTable{};
  std::array<int32_t, 768> roundKeys{};

 private:
  // Word-wide lookup tables derived from the copies above at construction, and the round keys
  // packed 48 bits to a word: the block operations run on these, with the same results as the
  // bit-per-element form.
  struct Derived;
  std::shared_ptr<const Derived> derived_;
  std::array<uint64_t, 16> packedKeys_{};
  uint32_t F(uint32_t right, int round) const;
};

// The key text of a password: the first 8 lowercase hex digits of its MD5.
Text DesKeyText(std::string_view password);

// What DrelkDesDecrypt met on its way, for callers that tell the user about a doubtful reply.
struct DesDecryptReport {
  size_t decodedBytes = 0;     // the base64-decoded length; only whole blocks of 8 are decrypted
  bool paddingValid = false;   // the last byte v was 1..8 and the last v bytes were all v
  unsigned char lastByte = 0;  // the last decrypted byte: the pad length Unpad trusted
  size_t zeroAt = 0;           // 1-based position of the zero byte that cut the text; 0: none
};

// True when `block` (decrypted, before Unpad) ends in valid PKCS #7 padding of block size 8.
bool DesPaddingValid(std::string_view decrypted);

// DES-ECB encryption of `size` bytes of `data` in place (whole blocks: `size` a multiple of 8)
// and their base64 into `out`, which has DrelkBase64EncodedSize(size) bytes; the length written.
// Pieces whose sizes are multiples of 24 (whole base64 groups), encoded one after the other, give
// the encoding of the whole. A large piece is spread over the CPUs the process may use.
size_t DesEncryptToBase64(const DesCipher& cipher, char* data, size_t size, char* out);

// Base64 of DES-ECB(PKCS#7(plaintext)) under the key text of `password`.
Text DrelkDesEncrypt(std::string_view plaintext, std::string_view password);
// Lenient base64 decoding, DES-ECB decryption, Unpad, cut at the first zero byte. `heartbeat` runs
// during the decoding and between blocks of the decryption; when it says stop, the result is
// empty. `report`, when given, receives what the decryption met.
Text DrelkDesDecrypt(std::string_view ciphertext, std::string_view password,
                     Heartbeat* heartbeat = nullptr, DesDecryptReport* report = nullptr);

}  // namespace drelk
