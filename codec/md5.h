// MD5 digests as 32 lowercase hexadecimal digits.
#pragma once

#include <string_view>

#include "codec/text.h"

namespace drelk {

// MD5 (RFC 1321) of `data`, two lowercase hex digits per digest byte, high digit first.
Text Md5Hex(std::string_view data);

// MD5 of a whole file; the MD5 of no bytes when it cannot be read.
Text Md5HexOfFile(const std::string& path);

}  // namespace drelk
