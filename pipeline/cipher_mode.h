// The four ways a parameter string and its reply are enciphered, and every name they go by.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/des.h"
#include "codec/heartbeat.h"
#include "codec/text.h"

namespace drelk {

// In the order of the window's mode selector (组合框_发送加密).
enum class CipherMode { Plain, Base64, Rc4, Des };

// The mode at `index` of the mode selector; any index other than 0..3 counts as Plain.
CipherMode CipherModeAt(int index);
// The mode's index in the mode selector.
int CipherModeIndex(CipherMode mode);

// The selector's item text (GBK): "明文发送", "Drelk_base64", "Drelk_rc4", "Drelk_Des".
Text CipherModeItemText(CipherMode mode);
// The short name of drelk-cli and drelk-mock: "plain", "base64", "rc4", "des".
const char* CipherModeName(CipherMode mode);
// The mode of a short name; nothing for any other name.
std::optional<CipherMode> CipherModeFromName(std::string_view name);
// Every short name, in selector order (for option checks).
const std::vector<std::string>& CipherModeNames();

// The send-side transform: plain as is; base64 DrelkBase64Encode; rc4
// DrelkBase64Encode(DrelkRc4Encrypt); des DrelkDesEncrypt.
Text EncryptForSend(CipherMode mode, std::string_view data, std::string_view password);
// The reverse transform, every byte it gives (zeros too): plain as is; base64 DrelkBase64Decode;
// rc4 DrelkRc4Decrypt(DrelkBase64Decode); des DrelkDesDecrypt. `pump` runs during decoding;
// when it says stop, the result is incomplete (the caller drops it).
Bytes Decrypt(CipherMode mode, std::string_view data, std::string_view password,
              Heartbeat* pump = nullptr);
// What the reverse transform met, for telling the user that its result is doubtful.
struct DecryptFacts {
  size_t zeroAt = 0;               // 1-based position of the zero byte that cut the text; 0: none
  bool desPaddingInvalid = false;  // Des: data came, and did not decrypt to valid padding
  DesDecryptReport des;            // Des: the whole report
};

// The reply's text after the reverse transform: a mode that deciphers gives its bytes up to the
// first zero; plain leaves the reply as it is. `facts`, when given, receives what it met.
Text DecryptReply(CipherMode mode, std::string_view reply, std::string_view password,
                  Heartbeat* pump = nullptr, DecryptFacts* facts = nullptr);

}  // namespace drelk
