// Charset conversion of any bytes, GBK to UTF-8 and UTF-8 to GBK.
#include <string>

#include "codec/charset.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

namespace {

bool Clean(const ConvertReport& r) {
  return !r.unknownCharset && r.invalidBytes == 0 && r.unmappableChars == 0;
}

// The tag characters U+E0000..U+E007F (UTF-8 F3 A0 80 80 .. F3 A0 81 BF): iconv drops them on the
// way to GBK without a word, and only a UTF-8 source is checked for them.
bool HoldsTagCharacter(std::string_view utf8) {
  for (size_t at = 0; at + 3 < utf8.size(); ++at) {
    if (utf8[at] == '\xF3' && utf8[at + 1] == '\xA0' &&
        (utf8[at + 2] == '\x80' || utf8[at + 2] == '\x81'))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::View(data, size);

  // GBK to UTF-8: whatever comes out is valid UTF-8 of characters GBK holds, so it converts back
  // cleanly; valid GBK comes back byte for byte.
  ConvertReport fromGbk;
  const Bytes utf8 = ConvertCharset(in, "gbk", "utf-8", &fromGbk);
  ConvertReport back;
  const Bytes gbk = ConvertCharset(utf8, "utf-8", "gbk", &back);
  Require(Clean(back), "the UTF-8 of GBK input converts back without loss");
  if (Clean(fromGbk)) Require(gbk == in, "GBK -> UTF-8 -> GBK == x for valid GBK");
  Require(ConvertCharset(in, "GBK", "UTF8") == utf8 && ConvertCharset(in, "cp936", "utf-8") == utf8,
          "the charset names match loosely");

  // UTF-8 to GBK: the result is valid GBK; valid UTF-8 of characters GBK holds comes back, less
  // a byte-order mark at the start.
  ConvertReport fromUtf8;
  const Bytes toGbk = ConvertCharset(in, "utf-8", "gbk", &fromUtf8);
  ConvertReport again;
  const Bytes utf8Again = ConvertCharset(toGbk, "gbk", "utf-8", &again);
  Require(Clean(again), "the GBK of UTF-8 input is valid GBK");
  const std::string_view noMark = in.substr(0, 3) == "\xEF\xBB\xBF" ? in.substr(3) : in;
  if (Clean(fromUtf8))
    Require(utf8Again == noMark, "UTF-8 -> GBK -> UTF-8 == x for valid, mappable UTF-8");

  // The ASCII runs of UTF-8 input are copied around iconv: the same result as one conversion of
  // the whole text through UTF-16.
  if (fromUtf8.invalidBytes == 0) {
    ConvertReport viaReport;
    const Bytes via =
        ConvertCharset(ConvertCharset(in, "utf-8", "UTF-16LE"), "UTF-16LE", "gbk", &viaReport);
    Require(via == toGbk, "UTF-8 -> GBK directly and through UTF-16 agree");
    if (!HoldsTagCharacter(in))
      Require(viaReport.unmappableChars == fromUtf8.unmappableChars,
              "both ways count the same unmappable characters");
  }
  return 0;
}
