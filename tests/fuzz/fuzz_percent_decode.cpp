// Percent-decoding of any text, and percent-encoding of any bytes.
#include <string>

#include "codec/charset.h"
#include "codec/url_codec.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

namespace {

// The decoding rule byte by byte, as simply as it can be written: "%" takes the next two bytes as
// digits (upper-cased; a non-hex digit counts -2, a digit past the end 0), the byte is
// (16 * high + low) mod 256 and a zero appends nothing.
std::string SimpleDecode(std::string_view text) {
  auto digit = [&text](size_t at) -> int {
    if (at >= text.size()) return 0;
    const char c = text[at];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -2;
  };
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out.push_back(text[at]);
      continue;
    }
    const int value = (16 * digit(at + 1) + digit(at + 2)) & 0xFF;
    if (value != 0) out.push_back(static_cast<char>(value));
    at += 2;
  }
  return out;
}

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::View(data, size);

  // Any text decodes, malformed escapes too, by the byte rule.
  Require(PercentDecode(in) == SimpleDecode(in), "decoding follows the byte rule");

  // Encoding keeps digits and ASCII letters and escapes every other byte as "%" and two
  // upper-case hex digits; decoding gives the bytes back, less the zero bytes.
  const Text encoded = UrlEncodeText(in);
  size_t escaped = 0;
  for (size_t at = 0; at < encoded.size(); ++at) {
    if (IsAlnum(encoded[at])) continue;
    Require(encoded[at] == '%' && at + 2 < encoded.size() && IsUpperHex(encoded[at + 1]) &&
                IsUpperHex(encoded[at + 2]),
            "encoding writes only letters, digits and upper-case escapes");
    ++escaped;
    at += 2;
  }
  Require(encoded.size() == size + 2 * escaped, "one escape per byte that is not kept");
  Require(PercentDecode(encoded) == fuzz::WithoutZeros(in), "decode(encode(x)) == x less zeros");
  std::string lower = encoded;
  for (size_t at = 0; at < lower.size(); ++at) {
    if (lower[at] != '%') continue;
    for (size_t d = at + 1; d <= at + 2; ++d)
      if (lower[d] >= 'A' && lower[d] <= 'F') lower[d] = static_cast<char>(lower[d] - 'A' + 'a');
    at += 2;
  }
  Require(PercentDecode(lower) == PercentDecode(encoded), "lower-case escapes decode alike");

  // A GBK text sent as escaped UTF-8 comes back from UrlDecodeUtf8 as the same text.
  ConvertReport report;
  const Bytes utf8 = ConvertCharset(in, "gbk", "utf-8", &report);
  if (report.invalidBytes == 0 && report.unmappableChars == 0)
    Require(UrlDecodeUtf8(UrlEncodeText(utf8)) == fuzz::WithoutZeros(in),
            "UrlDecodeUtf8(encode(utf8(x))) == x for valid GBK");
  return 0;
}
