#include "codec/charset.h"

#include <iconv.h>

#include <cerrno>
#include <string>

namespace drelk {
namespace {

std::string IconvName(std::string_view name) {
  Text lower = ToLowerAscii(name);
  if (lower == "utf-8" || lower == "utf8") return "UTF-8";
  if (lower == "gbk" || lower == "cp936" || lower == "gb2312" || lower == "936") return "CP936";
  return std::string(name);
}

bool AsciiCompatible(const std::string& iconvName) {
  return iconvName == "UTF-8" || iconvName == "CP936";
}

bool AllAscii(std::string_view data) {
  for (unsigned char c : data)
    if (c >= 0x80) return false;
  return true;
}

class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; on a byte sequence it cannot take, skips `skip` input bytes and
  // counts one in `*skipped`.
  std::string Run(std::string_view in, size_t skip, size_t* skipped) {
    std::string out;
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t used = 0;
    while (true) {
      char* dst = out.data() + used;
      size_t dstLeft = out.size() - used;
      size_t r = iconv(cd_, srcLeft ? &src : nullptr, &srcLeft, &dst, &dstLeft);
      used = out.size() - dstLeft;
      if (r != static_cast<size_t>(-1)) {
        if (srcLeft == 0) break;
        continue;
      }
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
      } else if (errno == EILSEQ || errno == EINVAL) {
        size_t n = std::min(skip, srcLeft);
        src += n;
        srcLeft -= n;
        ++*skipped;
        if (srcLeft == 0) break;
      } else {
        break;
      }
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

Bytes ConvertCharset(std::string_view data, std::string_view fromCharset,
                     std::string_view toCharset, ConvertReport* report) {
  ConvertReport local;
  ConvertReport& rep = report ? *report : local;
  rep = ConvertReport{};
  const std::string from = IconvName(fromCharset);
  const std::string to = IconvName(toCharset);
  if (from == "UTF-8" && data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF")
    data.remove_prefix(3);
  if (data.empty()) {
    Iconv probeFrom("UTF-32LE", from), probeTo(to, "UTF-32LE");
    rep.unknownCharset = !probeFrom.ok() || !probeTo.ok();
    return {};
  }
  if (AsciiCompatible(from) && AsciiCompatible(to) && AllAscii(data)) return Bytes(data);

  // Two steps through UTF-32 tell bad source bytes (skip one byte) from characters the
  // target cannot hold (skip one four-byte character).
  Iconv decode("UTF-32LE", from), encode(to, "UTF-32LE");
  if (!decode.ok() || !encode.ok()) {
    rep.unknownCharset = true;
    return {};
  }
  std::string wide = decode.Run(data, 1, &rep.invalidBytes);
  return encode.Run(wide, 4, &rep.unmappableChars);
}

Text Gbk(std::string_view utf8) {
  return ConvertCharset(utf8, "utf-8", "gbk");
}

std::string Utf8(std::string_view gbk) {
  return ConvertCharset(gbk, "gbk", "utf-8");
}

}  // namespace drelk
