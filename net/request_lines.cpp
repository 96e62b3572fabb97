#include "net/request_lines.h"

namespace drelk::net_detail {

Text EncodeControlBytes(std::string_view text, bool requestLine) {
  static const char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool escaped =
        requestLine ? c <= 0x20 || c == 0x7F : (c < 0x20 && c != '\t') || c == 0x7F;
    if (escaped) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool IsUsableHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;
}

bool CurlHeaderLine(std::string_view line, std::string& out) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  size_t value = line.find_first_not_of(" \t\v\f", colon + 1);
  if (value == std::string_view::npos) {
    out.assign(line.substr(0, colon));
    out += ';';
  } else {
    out.assign(line);
  }
  return true;
}

bool HoldsHeaderNamed(std::string_view block, std::string_view name) {
  size_t begin = 0;
  while (begin < block.size()) {
    size_t end = block.find("\r\n", begin);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(begin, end - begin);
    begin = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view lineName = line.substr(0, colon);
    while (!lineName.empty() && (lineName.front() == ' ' || lineName.front() == '\t'))
      lineName.remove_prefix(1);
    while (!lineName.empty() && (lineName.back() == ' ' || lineName.back() == '\t'))
      lineName.remove_suffix(1);
    if (EqualsIgnoreCaseAscii(lineName, name)) return true;
  }
  return false;
}

}  // namespace drelk::net_detail
