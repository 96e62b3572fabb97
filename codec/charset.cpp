#include "codec/charset.h"

#include <iconv.h>

#include <algorithm>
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
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Length of the one valid source character at the start of `in`, or 0 when its bytes are not
// valid in the source charset. Tells a bad source byte from a character the target lacks.
size_t ValidCharLength(iconv_t probe, std::string_view in) {
  iconv(probe, nullptr, nullptr, nullptr, nullptr);
  char wide[4];
  char* dst = wide;
  size_t dstLeft = sizeof wide;
  std::string_view window = in.substr(0, 8);
  char* src = const_cast<char*>(window.data());
  size_t srcLeft = window.size();
  iconv(probe, &src, &srcLeft, &dst, &dstLeft);
  return dstLeft == 0 ? window.size() - srcLeft : 0;
}

// Converts `in` and appends to `out`; characters that cannot be taken are skipped and counted.
void ConvertRun(iconv_t cd, iconv_t probe, std::string_view in, std::string& out,
                ConvertReport& rep) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t used = out.size();
  out.resize(used + in.size() * 2 + 16);
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
    } else if (errno == EILSEQ || errno == EINVAL) {
      size_t n = ValidCharLength(probe, std::string_view(src, srcLeft));
      if (n == 0) {
        n = 1;
        ++rep.invalidBytes;
      } else {
        ++rep.unmappableChars;
      }
      n = std::min(n, srcLeft);
      src += n;
      srcLeft -= n;
    } else {
      break;
    }
  }
  // Flush any shift state of the target.
  char* dst = out.data() + used;
  size_t dstLeft = out.size() - used;
  if (dstLeft < 16) {
    out.resize(out.size() + 16);
    dst = out.data() + used;
    dstLeft = out.size() - used;
  }
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  used = out.size() - dstLeft;
  out.resize(used);
}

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
  Iconv convert(to, from), probe("UTF-32LE", from);
  if (!convert.ok() || !probe.ok()) {
    rep.unknownCharset = true;
    return {};
  }
  const bool asciiBoth = AsciiCompatible(from) && AsciiCompatible(to);
  if (data.empty() || (asciiBoth && AllAscii(data))) return Bytes(data);

  Bytes out;
  out.reserve(data.size() + data.size() / 2 + 16);
  if (asciiBoth && from == "UTF-8") {
    // In UTF-8 a byte below 0x80 is always a character of its own: ASCII runs are copied and
    // only the runs between them go through iconv.
    size_t at = 0;
    while (at < data.size()) {
      size_t run = at;
      while (run < data.size() && static_cast<unsigned char>(data[run]) < 0x80) ++run;
      out.append(data.substr(at, run - at));
      at = run;
      while (run < data.size() && static_cast<unsigned char>(data[run]) >= 0x80) ++run;
      if (run > at) ConvertRun(convert.get(), probe.get(), data.substr(at, run - at), out, rep);
      at = run;
    }
  } else {
    ConvertRun(convert.get(), probe.get(), data, out, rep);
  }
  return out;
}

Text Gbk(std::string_view utf8) {
  return ConvertCharset(utf8, "utf-8", "gbk");
}

std::string Utf8(std::string_view gbk) {
  return ConvertCharset(gbk, "gbk", "utf-8");
}

}  // namespace drelk
