// The address split (host, port, object path) of any address text, and of addresses put together
// from known pieces.
#include <string>

#include "codec/text.h"
#include "net/url_parts.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

namespace {

// Any text: the pieces are consistent with each other, and the host part with the port and the
// object path is the address from the host's start on (letter case aside).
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
  if (Find(rest, "/") > 0) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::View(data, size);
  CheckAnyAddress(in);
  CheckBuiltAddress(in);
  return 0;
}
