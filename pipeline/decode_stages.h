// The stages of a send test for data captured elsewhere (the user's own client or server): a
// reply body or a request's parameter value taken back to its plaintext, or a parameter string
// taken to the data on the wire, each stage as the transcript shows it and each fault named with
// its place. The window's decoding tool and drelk-cli's --stages share these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/heartbeat.h"
#include "codec/text.h"
#include "pipeline/cipher_mode.h"

namespace drelk {

// Where a stage's step goes wrong. The stage still gives what the lenient step makes of it, as the
// transcript would.
struct StageProblem {
  std::string step;  // UTF-8: the step within the stage ("base64 解码", "去除填充", …)
  size_t at = 0;     // 1-based byte position in that step's input
  std::string what;  // UTF-8 words
};

struct Stage {
  std::string title;  // UTF-8
  Text text;          // what the transcript shows for this stage (GBK)
  std::vector<StageProblem> problems;
};

enum class StageDirection {
  Reply,    // a reply body, as it came over the wire, to the decrypted reply
  Request,  // a request's parameter value (as sent, percent-encoded) to the parameter string
};

// Takes `input` back through the receive side of a send test (Reply: the raw reply, its
// conversion from UTF-8, the reverse transform, the trimmed and percent-decoded plaintext) or
// through what the service does with a request (Request: the value, percent-decoding, the reverse
// transform, the parameters one a line). A leading "&parameter=" or "parameter=" of a request's
// value is dropped. The texts equal the transcript's for the same data, mode and password.
std::vector<Stage> DecodeStages(StageDirection direction, std::string_view input, CipherMode mode,
                                std::string_view password, Heartbeat* pump = nullptr);

// A parameter string to the data on the wire: the string, its transform, its percent-encoding,
// and the POST body "&parameter=" + data.
std::vector<Stage> EncodeStages(std::string_view parameterString, CipherMode mode,
                                std::string_view password);

// Bytes from hexadecimal digits, two a byte; blanks, line ends, ':' and '-' between bytes and a
// "0x" before a byte are allowed. Nothing when anything else is met or a digit is left over;
// `badAt` then receives its 1-based position.
std::optional<Bytes> ParseHex(std::string_view hex, size_t* badAt = nullptr);

// The places where `encoded` breaks strict base64 (RFC 4648) after the decoder's own cleaning:
// a byte outside the alphabet, data after "=", a length that is not a multiple of four.
std::vector<StageProblem> Base64Problems(std::string_view encoded);

}  // namespace drelk
