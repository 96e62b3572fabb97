// Lenient base64 decoding of any text, and encoding of any bytes.
#include <string>

#include "codec/base64.h"
#include "tests/codec/openssl_oracle.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::View(data, size);

  // Any text decodes. A leading blank sends the whole text through the cleaning path, which must
  // agree with the fast path over clean groups of four.
  const Bytes decoded = DrelkBase64Decode(in);
  Require(decoded.size() <= (size + 3) / 4 * 3, "decoding gives at most three bytes a group");
  Require(DrelkBase64Decode(" " + std::string(in)) == decoded,
          "the fast path and the cleaning path decode alike");
  Heartbeat pump([] {}, std::chrono::milliseconds(0), 1);
  Require(DrelkBase64Decode(in, &pump) == decoded, "a pump does not change the result");

  // Encoding is RFC 4648 base64, and decoding gives the bytes back.
  const Text encoded = DrelkBase64Encode(in);
  Require(encoded == test::OpenSslBase64(in), "encoding matches OpenSSL");
  Require(DrelkBase64Decode(encoded) == in, "decode(encode(x)) == x");

  // Blanks, full-width blanks and CR LF pairs between the characters are cleaned away; where they
  // go is up to the input's own bytes.
  std::string spaced;
  for (size_t i = 0; i < encoded.size(); ++i) {
    spaced += encoded[i];
    switch (data[i % size] % 8) {
      case 0:
        spaced += ' ';
        break;
      case 1:
        spaced += "\r\n";
        break;
      case 2:
        spaced += "\xA1\xA1";
        break;
      default:
        break;
    }
  }
  Require(DrelkBase64Decode(spaced) == in, "decode(encode(x) with blanks and CR LF) == x");
  return 0;
}
