#include "net/url_parts.h"

#include <algorithm>

namespace drelk {

namespace {

// 1-based start of the host part: right after the first "http://", else the first byte.
int HostStart(std::string_view url) {
  int scheme = Find(url, "http://");
  return scheme > 0 ? scheme + 7 : 1;
}

// The host part starting at 1-based `start`: up to the first "/", lower-cased, cut before the
// first ":" unless `keepPort`.
Text HostPartFrom(std::string_view url, int start, bool keepPort) {
  std::string_view rest = url.substr(static_cast<size_t>(start - 1));
  int slash = Find(rest, "/");
  std::string_view part = slash > 0 ? rest.substr(0, static_cast<size_t>(slash - 1)) : rest;
  if (!keepPort) {
    int colon = Find(part, ":");
    if (colon > 0) part = part.substr(0, static_cast<size_t>(colon - 1));
  }
  return ToLowerAscii(part);
}

// The port of the host part starting at `start`; `absent` without a ":".
int64_t PortFrom(std::string_view url, int start, int64_t absent) {
  Text part = HostPartFrom(url, start, true);
  int colon = Find(part, ":");
  if (colon < 0) return absent;
  return TextToInt(std::string_view(part).substr(static_cast<size_t>(colon)));
}

// The object path of the host part starting at `start`: from the first "/" at or after the
// host's first occurrence at or after `searchFrom` (letter case ignored) to the end. An empty
// host is taken where its part starts.
Text ObjectPathFrom(std::string_view url, int start, int searchFrom) {
  Text host = HostPartFrom(url, start, false);
  int at = host.empty() ? start : Find(url, host, searchFrom, true);
  int slash = Find(url, "/", at > 0 ? at : start, true);
  if (slash < 0) return "/";
  return Text(url.substr(static_cast<size_t>(slash - 1)));
}

// Where the host is looked for: after a leading "http://", else from the first byte (so an
// "http://" later in the address moves the host part but not the search). A leading scheme is
// skipped because a short host such as "h" or "tp" would otherwise be found inside it and give a
// path of "//h/...".
int HostSearchStart(std::string_view url) {
  return url.starts_with("http://") ? 8 : 1;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoreCaseAscii(text.substr(0, prefix.size()), prefix);
}

}  // namespace

Text UrlHostPart(std::string_view url, bool keepPort) {
  return HostPartFrom(url, HostStart(url), keepPort);
}

int64_t UrlPort(std::string_view url) {
  return PortFrom(url, HostStart(url), 80);
}

Text UrlObjectPath(std::string_view url) {
  return ObjectPathFrom(url, HostStart(url), HostSearchStart(url));
}

bool StartsWithForeignScheme(std::string_view url) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!url.empty() && letter(url[0])) {
    size_t end = 1;
    while (end < url.size() && (letter(url[end]) || (url[end] >= '0' && url[end] <= '9') ||
                                url[end] == '+' || url[end] == '.' || url[end] == '-')) {
      ++end;
    }
    if (url.substr(end, 3) == "://") {
      const std::string_view word = url.substr(0, end);
      return !EqualsIgnoreCaseAscii(word, "http") && !EqualsIgnoreCaseAscii(word, "https");
    }
  }
  for (std::string_view word : {std::string_view("http"), std::string_view("https")}) {
    const std::string_view rest = url.substr(std::min(url.size(), word.size()));
    if (!StartsWithIgnoringCase(url, word)) continue;
    if (rest.starts_with("//")) return true;
    if (rest.starts_with(":/") && !rest.starts_with("://")) return true;
  }
  return false;
}

int64_t DefaultPort(UrlScheme scheme) {
  return scheme == UrlScheme::Https ? 443 : 80;
}

AddressParts SplitAddress(std::string_view url) {
  AddressParts parts;
  int start = 0, searchFrom = 0;
  if (StartsWithIgnoringCase(url, "https://")) {
    parts.scheme = UrlScheme::Https;
    start = searchFrom = 9;
  } else if (StartsWithIgnoringCase(url, "http://")) {
    start = searchFrom = 8;
  } else {
    start = HostStart(url);
    searchFrom = 1;
  }
  parts.host = HostPartFrom(url, start, false);
  parts.port = PortFrom(url, start, DefaultPort(parts.scheme));
  parts.objectPath = ObjectPathFrom(url, start, searchFrom);
  return parts;
}

}  // namespace drelk
