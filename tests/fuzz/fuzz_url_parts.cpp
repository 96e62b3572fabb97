// The address split (host, port, object path) of any address text, and of addresses put together
// from known pieces: the three helpers, and the split the exchange uses, which also takes an
// "http://" or "https://" at the very start (any letter case) as the scheme; and the check for
// a foreign scheme at the start.
#include <algorithm>
#include <string>

#include "codec/text.h"
#include "net/url_parts.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

namespace {

// Any text: the pieces are consistent with each other. Without an "http://", or with one at the
// very start, the host part with the port and the object path is the address from the host's
// start on (letter case aside); with one later, the object path runs from the first "/" at or
// after the host's first occurrence, which is no later than where the host part starts.
void CheckAnyAddress(std::string_view url) {
  const Text host = UrlHostPart(url), hostPort = UrlHostPart(url, true);
  const Text path = UrlObjectPath(url);
  const int64_t port = UrlPort(url);
  Require(hostPort.starts_with(host), "the host is the start of the host part with its port");
  Require(Find(hostPort, "/") < 0 && Find(host, ":") < 0, "the host part ends before / and :");
  Require(ToLowerAscii(hostPort) == hostPort, "the host part is lower-cased");
  Require(!path.empty() && path.front() == '/', "the object path starts with /");
  if (Find(hostPort, ":") < 0) Require(port == 80, "no port text is port 80");

  const int scheme = Find(url, "http://");
  const std::string_view rest = url.substr(scheme > 0 ? static_cast<size_t>(scheme) + 6 : 0);
  if (scheme > 1 && !host.empty()) {
    const int at = Find(url, host, 1, true);
    Require(at > 0 && at <= scheme + 7, "the host is first found no later than its part");
    const int slash = Find(url, "/", at, true);
    Require(path == (slash > 0 ? Text(url.substr(static_cast<size_t>(slash - 1))) : "/"),
            "the object path runs from the first / after the host's first occurrence");
  } else if (Find(rest, "/") > 0) {
    Require(ToLowerAscii(rest) == hostPort + ToLowerAscii(path),
            "host part and object path recombine into the address");
  } else {
    Require(path == "/" && ToLowerAscii(rest) == hostPort,
            "without a / the host part is the rest of the address and the path is /");
  }
}

// An address made of a prefix, "http://", a host, an optional port and a path splits back into
// them: host lower-cased, the port's number, the path as it is.
void CheckBuiltAddress(std::string_view in) {
  if (in.size() < 3) return;
  constexpr std::string_view kHostBytes = "abcXYZ019.-_";
  const auto control = static_cast<unsigned char>(in[0]);
  const size_t hostLength = std::min<size_t>(control % 16, in.size() - 3);
  Text host;
  for (size_t i = 0; i < hostLength; ++i)
    host += kHostBytes[static_cast<unsigned char>(in[3 + i]) % kHostBytes.size()];
  const bool withPort = control & 0x40;
  const int64_t port = static_cast<unsigned char>(in[1]) * 256 + static_cast<unsigned char>(in[2]);
  const std::string_view pathBytes = in.substr(3 + hostLength);
  const Text path = "/" + Text(pathBytes);
  const Text prefix = control & 0x80 ? "go?to=" : "";
  const Text url = prefix + "http://" + host + (withPort ? ":" + IntToText(port) : "") + path;

  Require(UrlHostPart(url) == ToLowerAscii(host), "the built host comes back lower-cased");
  Require(UrlPort(url) == (withPort ? port : 80), "the built port comes back");
  Require(UrlObjectPath(url) == path, "the built path comes back");
}

// The length of the scheme the address starts with ("https://" or "http://", any letter case),
// 0 for none.
size_t SchemeLength(std::string_view url) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (url.size() >= scheme.size() && EqualsIgnoreCaseAscii(url.substr(0, scheme.size()), scheme))
      return scheme.size();
  }
  return 0;
}

// The exchange's split of any text. Without a scheme at the start it is the helpers' split,
// scheme http. With one, the rest is cut at its first "/" into the host part and the object
// path, the host part at its first ":" into the host and the port (the scheme's default without
// one), whatever the rest holds; the scheme's letter case and which of the two it is change
// nothing else.
void CheckSplitAddress(std::string_view url) {
  const AddressParts parts = SplitAddress(url);
  Require(ToLowerAscii(parts.host) == parts.host, "split: the host is lower-cased");
  Require(Find(parts.host, "/") < 0 && Find(parts.host, ":") < 0,
          "split: the host holds no / and no :");
  Require(!parts.objectPath.empty() && parts.objectPath.front() == '/',
          "split: the object path starts with /");

  const size_t schemeLength = SchemeLength(url);
  if (schemeLength == 0) {
    Require(parts.scheme == UrlScheme::Http, "split: no scheme at the start is http");
    Require(parts.host == UrlHostPart(url) && parts.port == UrlPort(url) &&
                parts.objectPath == UrlObjectPath(url),
            "split: without a scheme at the start the helpers' split");
    return;
  }
  const bool https = schemeLength == 8;
  Require(parts.scheme == (https ? UrlScheme::Https : UrlScheme::Http),
          "split: the scheme comes from the start");

  const std::string_view rest = url.substr(schemeLength);
  const int slash = Find(rest, "/");
  const Text hostPart =
      ToLowerAscii(slash > 0 ? rest.substr(0, static_cast<size_t>(slash - 1)) : rest);
  const int colon = Find(hostPart, ":");
  if (colon < 0) {
    Require(parts.host == hostPart && parts.port == DefaultPort(parts.scheme),
            "split: without a port text the host part is the host, on the scheme's port");
  } else {
    Require(parts.host == hostPart.substr(0, static_cast<size_t>(colon - 1)),
            "split: the host ends at the first :");
    Require(parts.port == TextToInt(std::string_view(hostPart).substr(static_cast<size_t>(colon))),
            "split: the port is the number after the first :");
  }
  Require(parts.objectPath == (slash > 0 ? Text(rest.substr(static_cast<size_t>(slash - 1))) : "/"),
          "split: the object path runs from the first / to the end");
  // Without a later "http://" the helpers split the rest alike (one would move the start of
  // their host, never of this split's).
  if (Find(rest, "http://") < 0) {
    Require(parts.host == UrlHostPart(rest) && parts.objectPath == UrlObjectPath(rest),
            "split: the rest splits as the helpers split it");
  }

  const AddressParts other = SplitAddress((https ? "hTtP://" : "HTTPS://") + Text(rest));
  Require(other.scheme == (https ? UrlScheme::Http : UrlScheme::Https) &&
              other.host == parts.host && other.objectPath == parts.objectPath,
          "split: the other scheme in another letter case splits the rest alike");
  Require(other.port == (colon < 0 ? DefaultPort(other.scheme) : parts.port),
          "split: the other scheme changes only the default port");
}

// An address made of "http://" or "https://" in some letter case, a host, an optional port and
// a path splits back into them through the exchange's split, the scheme's port without a port.
void CheckBuiltSchemeAddress(std::string_view in) {
  if (in.size() < 4) return;
  constexpr std::string_view kHostBytes = "abcXYZ019.-_";
  const auto control = static_cast<unsigned char>(in[0]);
  const auto letterCase = static_cast<unsigned char>(in[3]);
  const size_t hostLength = std::min<size_t>(control % 16, in.size() - 4);
  Text host;
  for (size_t i = 0; i < hostLength; ++i)
    host += kHostBytes[static_cast<unsigned char>(in[4 + i]) % kHostBytes.size()];
  const bool https = control & 0x20;
  const bool withPort = control & 0x40;
  const int64_t port = static_cast<unsigned char>(in[1]) * 256 + static_cast<unsigned char>(in[2]);
  const Text path = "/" + Text(in.substr(4 + hostLength));
  Text scheme(https ? "https://" : "http://");
  for (size_t i = 0; i < scheme.size(); ++i)
    if (letterCase & (1u << i)) scheme[i] = ToUpperAscii(scheme.substr(i, 1))[0];
  const Text url = scheme + host + (withPort ? ":" + IntToText(port) : "") + path;

  const AddressParts parts = SplitAddress(url);
  Require(parts.scheme == (https ? UrlScheme::Https : UrlScheme::Http),
          "split: the built scheme comes back");
  Require(parts.host == ToLowerAscii(host), "split: the built host comes back lower-cased");
  Require(parts.port == (withPort ? port : (https ? 443 : 80)), "split: the built port comes back");
  Require(parts.objectPath == path, "split: the built path comes back");
}

// Whether an address starts with a foreign scheme is decided by its start alone, up to the byte
// after its first "/"; an address without "/" or starting with http:// or https:// never does.
void CheckForeignScheme(std::string_view url) {
  const bool foreign = StartsWithForeignScheme(url);
  if (SchemeLength(url) > 0) Require(!foreign, "foreign: http:// and https:// are not foreign");
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos) {
    Require(!foreign, "foreign: never without a /");
    return;
  }
  Require(StartsWithForeignScheme(url.substr(0, slash + 2)) == foreign,
          "foreign: decided by the start up to the byte after the first /");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::View(data, size);
  CheckAnyAddress(in);
  CheckBuiltAddress(in);
  CheckSplitAddress(in);
  CheckBuiltSchemeAddress(in);
  CheckForeignScheme(in);
  return 0;
}
