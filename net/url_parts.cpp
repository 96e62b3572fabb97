#include "net/url_parts.h"

namespace drelk {

namespace {

// 1-based start of the host part: right after the first "http://", else the first byte.
int HostStart(std::string_view url) {
  int scheme = Find(url, "http://");
  return scheme > 0 ? scheme + 7 : 1;
}

}  // namespace

Text UrlHostPart(std::string_view url, bool keepPort) {
  int start = HostStart(url);
  std::string_view rest = url.substr(static_cast<size_t>(start - 1));
  int slash = Find(rest, "/");
  std::string_view part = slash > 0 ? rest.substr(0, static_cast<size_t>(slash - 1)) : rest;
  if (!keepPort) {
    int colon = Find(part, ":");
    if (colon > 0) part = part.substr(0, static_cast<size_t>(colon - 1));
  }
  return ToLowerAscii(part);
}

int64_t UrlPort(std::string_view url) {
  Text part = UrlHostPart(url, true);
  int colon = Find(part, ":");
  if (colon < 0) return 80;
  return TextToInt(std::string_view(part).substr(static_cast<size_t>(colon)));
}

Text UrlObjectPath(std::string_view url) {
  // The host is looked for where its part starts, not from the first byte: a short host such as
  // "h" or "tp" would otherwise be found inside the scheme and give a path of "//h/...".
  int start = HostStart(url);
  Text host = UrlHostPart(url);
  int at = host.empty() ? start : Find(url, host, start, true);
  int slash = Find(url, "/", at > 0 ? at : start, true);
  if (slash < 0) return "/";
  return Text(url.substr(static_cast<size_t>(slash - 1)));
}

}  // namespace drelk
