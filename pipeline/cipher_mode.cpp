#include "pipeline/cipher_mode.h"

#include <iterator>

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/des.h"
#include "codec/rc4.h"

namespace drelk {

namespace {

struct ModeNames {
  CipherMode mode;
  const char* itemUtf8;
  const char* shortName;
};

constexpr ModeNames kModes[] = {
    {CipherMode::Plain, "明文发送", "plain"},
    {CipherMode::Base64, "Drelk_base64", "base64"},
    {CipherMode::Rc4, "Drelk_rc4", "rc4"},
    {CipherMode::Des, "Drelk_Des", "des"},
};

const ModeNames& NamesOf(CipherMode mode) {
  return kModes[CipherModeIndex(mode)];
}

}  // namespace

CipherMode CipherModeAt(int index) {
  return index >= 0 && index < static_cast<int>(std::size(kModes)) ? kModes[index].mode
                                                                   : CipherMode::Plain;
}

int CipherModeIndex(CipherMode mode) {
  return static_cast<int>(mode);
}

Text CipherModeItemText(CipherMode mode) {
  return Gbk(NamesOf(mode).itemUtf8);
}

const char* CipherModeName(CipherMode mode) {
  return NamesOf(mode).shortName;
}

std::optional<CipherMode> CipherModeFromName(std::string_view name) {
  for (const ModeNames& m : kModes)
    if (name == m.shortName) return m.mode;
  return std::nullopt;
}

const std::vector<std::string>& CipherModeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const ModeNames& m : kModes) out.emplace_back(m.shortName);
    return out;
  }();
  return names;
}

Text EncryptForSend(CipherMode mode, std::string_view data, std::string_view password) {
  switch (mode) {
    case CipherMode::Plain:
      break;
    case CipherMode::Base64:
      return DrelkBase64Encode(data);
    case CipherMode::Rc4:
      return DrelkBase64Encode(DrelkRc4Encrypt(data, password));
    case CipherMode::Des:
      return DrelkDesEncrypt(data, password);
  }
  return Text(data);
}

Bytes Decrypt(CipherMode mode, std::string_view data, std::string_view password, Heartbeat* pump) {
  switch (mode) {
    case CipherMode::Plain:
      break;
    case CipherMode::Base64:
      return DrelkBase64Decode(data, pump);
    case CipherMode::Rc4: {
      // Deciphered in the decoded bytes themselves: no second copy of a large reply.
      Bytes bytes = DrelkBase64Decode(data, pump);
      if (pump && pump->Stopped()) return {};
      if (!DrelkRc4InPlace(bytes, password, pump)) return {};
      return bytes;
    }
    case CipherMode::Des:
      return DrelkDesDecrypt(data, password, pump);
  }
  return Bytes(data);
}

Text DecryptReply(CipherMode mode, std::string_view reply, std::string_view password,
                  Heartbeat* pump, DecryptFacts* facts) {
  if (facts) *facts = DecryptFacts{};
  if (mode == CipherMode::Plain) return Text(reply);
  if (mode == CipherMode::Des && facts) {
    Text text = DrelkDesDecrypt(reply, password, pump, &facts->des);
    facts->zeroAt = facts->des.zeroAt;
    // No data at all is an empty reply, not a doubtful one.
    facts->desPaddingInvalid = facts->des.decodedBytes > 0 && !facts->des.paddingValid;
    return text;
  }
  Bytes bytes = Decrypt(mode, reply, password, pump);
  // Cut in place: the text of the bytes without a second copy.
  if (size_t zero = bytes.find('\0'); zero != Bytes::npos) {
    if (facts) facts->zeroAt = zero + 1;
    bytes.resize(zero);
  }
  return bytes;
}

}  // namespace drelk
