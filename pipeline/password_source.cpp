#include "pipeline/password_source.h"

#include <cstdlib>

#include "codec/charset.h"
#include "model/files.h"

namespace drelk {

std::optional<Text> ResolvePassword(const PasswordSources& sources, std::string& error, bool* given,
                                    PasswordCheck check, bool* unreadable) {
  if (given) *given = true;
  if (unreadable) *unreadable = false;
  std::string utf8;
  std::string source;
  if (!sources.file.empty()) {
    source = "--password-file " + sources.file;
    std::optional<std::string> bytes = TryReadWholeFile(sources.file);
    if (!bytes) {
      error = "cannot read the password file " + sources.file;
      if (unreadable) *unreadable = true;
      return std::nullopt;
    }
    utf8 = std::move(*bytes);
    if (!utf8.empty() && utf8.back() == '\n') utf8.pop_back();
    if (!utf8.empty() && utf8.back() == '\r') utf8.pop_back();
  } else if (sources.text) {
    source = "--password";
    utf8 = *sources.text;
  } else if (const char* env = std::getenv("DRELK_PASSWORD")) {
    source = "DRELK_PASSWORD";
    utf8 = env;
  } else if (given) {
    *given = false;
  }
  if (check == PasswordCheck::Lenient) return TextOf(Gbk(utf8));
  ConvertReport report;
  Text gbk = ConvertCharset(utf8, "utf-8", "gbk", &report);
  const char* why = report.invalidBytes            ? "is not valid UTF-8"
                    : report.unmappableChars       ? "has a character GBK cannot hold"
                    : report.unknownCharset        ? "cannot be converted to GBK"
                    : gbk.find('\0') != Text::npos ? "holds a zero byte"
                                                   : nullptr;
  if (why) {
    error = source + ": the password " + why;
    return std::nullopt;
  }
  return gbk;
}

}  // namespace drelk
