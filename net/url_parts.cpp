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
  Text host = UrlHostPart(url);
  // An empty host cannot be searched for; its part starts where the scheme ends.
  int from = host.empty() ? HostStart(url) : Find(url, host, 1, true);
  if (from < 0) from = HostStart(url);
  int slash = Find(url, "/", from, true);
  if (slash < 0) return "/";
  return Text(url.substr(static_cast<size_t>(slash - 1)));
}

}  // namespace drelk
