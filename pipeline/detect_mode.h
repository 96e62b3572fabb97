// Which of the four modes a captured request's parameter was enciphered with, found by decoding
// it each way: the decoding tool, curl import and the recording proxy share it.
#pragma once

#include <optional>
#include <string_view>

#include "codec/text.h"
#include "pipeline/cipher_mode.h"

namespace drelk {

// The parameter string (GBK) that `value` decodes to in `mode`: percent-decoding, then the reverse
// transform. `value` is the parameter's value as it went over the wire; a leading "&parameter="
// or "parameter=" is dropped.
Text DecodeParameterValue(std::string_view value, CipherMode mode, std::string_view password);

// Whether `parameters` has the shape of a parameter string: it begins with "&", holds an "api="
// pair, and is valid GBK text.
bool LooksLikeParameterString(std::string_view parameters);

struct DetectedMode {
  CipherMode mode = CipherMode::Plain;
  Text parameters;  // the decoded parameter string
};

// The first mode, in selector order (plain, base64, rc4, des), whose decoding of `value` looks
// like a parameter string; rc4 and des use `password`. Nothing when no mode gives one.
std::optional<DetectedMode> DetectMode(std::string_view value, std::string_view password);

}  // namespace drelk
