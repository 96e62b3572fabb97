// The reply decryption of every mode on any reply under any password, and each mode's send-side
// transform undone by its reverse. Input: the password, a zero byte, then the data.
#include <string>

#include "pipeline/cipher_mode.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

namespace {

bool IsBase64Text(std::string_view text) {
  for (char c : text) {
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!alphabet) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [password, bytes] = fuzz::CutAtFirstZero(fuzz::View(data, size));
  for (const CipherMode mode :
       {CipherMode::Plain, CipherMode::Base64, CipherMode::Rc4, CipherMode::Des}) {
    const bool plain = mode == CipherMode::Plain;

    // The data as a reply: a mode that deciphers gives the text of its bytes, plain the reply as
    // it is (a pump running on every call changes nothing); deciphering again what the mode
    // would send for those bytes gives the same bytes.
    Heartbeat pump([] {}, std::chrono::milliseconds(0), 1);
    const Bytes decrypted = Decrypt(mode, bytes, password, &pump);
    Require(DecryptReply(mode, bytes, password) == (plain ? Text(bytes) : TextOf(decrypted)),
            "the reply's text is the text of its decrypted bytes");
    Require(Decrypt(mode, EncryptForSend(mode, decrypted, password), password) == decrypted,
            "decrypt(encrypt(decrypt(r))) == decrypt(r)");

    // The data as a parameter string: what goes out is base64 in every mode but plain, and the
    // reverse transform gives it back (DES gives a text: the bytes up to the first zero byte).
    const Text sent = EncryptForSend(mode, bytes, password);
    Require(plain || IsBase64Text(sent), "a mode that enciphers sends base64");
    const Bytes back = Decrypt(mode, sent, password);
    Require(back == (mode == CipherMode::Des ? TextOf(bytes) : Bytes(bytes)),
            "decrypt(encrypt(x)) == x");
    Require(DecryptReply(mode, sent, password) == (plain ? Text(bytes) : TextOf(back)),
            "DecryptReply(encrypt(x)) == the text of x");
  }
  return 0;
}
