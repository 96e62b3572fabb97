// Drelk_rc4: plain RC4 keyed by the password's bytes.
#pragma once

#include <string_view>

#include "codec/text.h"

namespace drelk {

// RC4 of `data` under the bytes of `password` (at most its first 256 bytes count; the empty
// password is the one-byte key 00). The result has the length of `data`.
Bytes DrelkRc4Encrypt(std::string_view data, std::string_view password);
// The same transformation, for the receiving direction.
Bytes DrelkRc4Decrypt(std::string_view data, std::string_view password);

}  // namespace drelk
