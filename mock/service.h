// The logic of drelk-mock, apart from the HTTP server: which endpoint a request is for, how the
// test API decodes what it received and prepares its answer, and the catalogue replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/text.h"
#include "pipeline/cipher_mode.h"

namespace drelk::mock {

struct Config {
  CipherMode mode = CipherMode::Plain;
  Text password;               // GBK
  std::optional<Bytes> reply;  // the plaintext answer instead of the echo JSON
  std::string catalogueDir;    // empty: the built-in sample catalogue
};

// One answer, and the lines that describe the request on stdout (UTF-8, each ending in "\n").
struct Answer {
  // What the test API made of the request; Other for the catalogue endpoints.
  enum class Outcome {
    Other,
    Decoded,  // the parameter value decoded to GBK text without a fault
    Refused,  // no parameter field, or its value did not decode (DecodeParameter)
  };
  Outcome outcome = Outcome::Other;
  int status = 200;
  std::string contentType = "text/plain";
  Bytes body;
  std::string log;
};

// The value of form field `name` in `text`: the bytes after the first "name=" that starts the text
// or follows "&" or "?", up to the next "&" or the end. Nothing when there is no such field.
std::optional<std::string_view> FormField(std::string_view text, std::string_view name);

// The name=value pairs of a parameter string ("&a=1&b=2"): members between "&", split at their
// first "="; empty members are skipped, a member without "=" has an empty value.
std::vector<std::pair<Bytes, Bytes>> ParameterPairs(std::string_view parameterString);

// A parameter value taken back to its parameter string, and why it does not decode, if it does
// not: base64 that is not strict RFC 4648 (base64, rc4, des), DES padding that does not check
// out (des), or a result that is not GBK text, with a zero byte or a byte sequence GBK does not
// have (what a wrong password or mode gives).
struct DecodedParameter {
  Bytes plain;  // as ReverseSendTransform gives it
  std::optional<std::string> fault;
};

// `data` is the value already percent-decoded.
DecodedParameter DecodeParameter(std::string_view data, CipherMode mode, std::string_view password);

// Undoes the client's send transform of already percent-decoded data (every byte, zeros too).
Bytes ReverseSendTransform(std::string_view data, CipherMode mode, std::string_view password);

// The body that answers plaintext `plaintext`: UrlEncodeText, then the mode's send transform.
// A client that converts it from UTF-8 to GBK, reverses the mode, trims and runs UrlDecodeUtf8
// ends with `plaintext` converted from UTF-8 to GBK.
Bytes PrepareReply(std::string_view plaintext, CipherMode mode, std::string_view password);

// UTF-8 JSON {"code":0,"msg":"成功","received":{...}} echoing the GBK pairs.
std::string EchoJson(const std::vector<std::pair<Bytes, Bytes>>& pairs);

// GBK bytes as readable UTF-8 for a terminal: valid GBK characters converted, every other byte
// and every control byte written as \xNN.
std::string Readable(std::string_view gbk);

// The answer to one request. `rawTarget` is the request target exactly as received; `body` is the
// request body (empty for a request without one).
Answer Respond(const Config& config, std::string_view method, std::string_view rawTarget,
               std::string_view body);

// The built-in sample catalogue: API names and, per name, the info lines, all GBK.
const std::vector<std::pair<Text, std::vector<Text>>>& SampleCatalogue();

// The file name under DIR/apiinfo/ that holds the info reply for the raw api value `name`.
std::string CatalogueKey(std::string_view name);

// The names an info request's raw api value is looked up as, in this order and without repeats:
// the raw bytes (the tester sends GBK as it stands); the value as a web server's query parsing
// gives it ("+" a space, "%XX" the byte XX, any other "%" kept), so an escaped name is found;
// and, when those decoded bytes are valid UTF-8 that GBK can hold, their GBK form (how curl, a
// browser or Python escape a Chinese name).
std::vector<Bytes> InfoNameCandidates(std::string_view raw);

}  // namespace drelk::mock
