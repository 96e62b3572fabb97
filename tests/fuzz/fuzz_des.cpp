// DES decryption with unpadding of any reply under any password, and encryption of any bytes.
// Input: the password, a zero byte, then the data (no zero byte: all data, empty password).
#include <algorithm>
#include <string>

#include "codec/base64.h"
#include "codec/des.h"
#include "tests/codec/openssl_oracle.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [password, bytes] = fuzz::CutAtFirstZero(fuzz::View(data, size));
  const Text keyText = DesKeyText(password);
  const auto keyBytes = DesCipher::MakeKey(keyText);
  const std::string key(keyBytes.begin(), keyBytes.end());

  // One cipher object for the block-level checks: keyed once by hand, then by each call.
  DesCipher des;

  // The data as ciphertext: whole blocks decrypt as OpenSSL's DES-ECB does, the tail is ignored,
  // and the unpad removes as many bytes as the signed last byte says, within the length.
  const size_t whole = bytes.size() / 8 * 8;
  const std::string raw = test::OpenSslCrypt("DES-ECB", key, bytes.substr(0, whole), false, false);
  des.ScheduleKeys(keyBytes);
  Require(des.ProcessBlocks(bytes, true) == raw, "block decryption matches OpenSSL");
  const long length = static_cast<long>(raw.size());
  const long last = raw.empty() ? 0 : static_cast<signed char>(raw.back());
  const auto kept = static_cast<size_t>(std::max(0L, std::min(length, length - last)));
  Require(des.Decrypt(bytes, keyText) == raw.substr(0, kept),
          "decryption unpads by the signed last byte");

  // The data as a reply: lenient base64, decryption, the text up to the first zero byte.
  const Text reply = DrelkDesDecrypt(bytes, password);
  Require(reply.find('\0') == Text::npos, "a decrypted reply is a text");
  Require(reply.size() <= DrelkBase64Decode(bytes).size() / 8 * 8,
          "a decrypted reply is no longer than its whole blocks");

  // The data as plaintext: encryption pads to whole blocks and decryption gives it back, the
  // bytes for the cipher, the text for the base64 form.
  const Bytes cipher = des.Encrypt(bytes, keyText);
  Require(cipher.size() == (bytes.size() / 8 + 1) * 8, "padding adds 1 to 8 bytes");
  Require(cipher == test::OpenSslCrypt("DES-ECB", key, bytes, true, true),
          "encryption matches OpenSSL with PKCS #7 padding");
  Require(des.Decrypt(cipher, keyText) == bytes, "decrypt(encrypt(x)) == x");
  const Text plaintext = TextOf(bytes);
  const Text sent = DrelkDesEncrypt(plaintext, password);
  Require(sent.size() == ((plaintext.size() / 8 + 1) * 8 + 2) / 3 * 4,
          "the base64 form has 4 characters per 3 ciphertext bytes");
  Require(DrelkDesDecrypt(sent, password) == plaintext, "DrelkDesDecrypt(DrelkDesEncrypt(t)) == t");
  return 0;
}
