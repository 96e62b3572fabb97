// The address split of the HTTP routine: host, port and object path of an address text.
#pragma once

#include <cstdint>
#include <string_view>

#include "codec/text.h"

namespace drelk {

// After the first "http://" anywhere (else from the start) up to the first "/"; cut before the
// first ":" unless `keepPort`; lower-cased.
Text UrlHostPart(std::string_view url, bool keepPort = false);

// 80 without a ":" in the host part; else the number at the start of the text after the ":"
// (full-width digits count), 0 when none (which the exchange treats as 80).
int64_t UrlPort(std::string_view url);

// From the first "/" at or after the host's first occurrence (found ignoring case, from the first
// byte, or after a leading "http://") to the end, query included; "/" when there is none. So
// "h:1/a?u=http://h:2/b" gives "/a?u=http://h:2/b" while its port is 2.
Text UrlObjectPath(std::string_view url);

// True when the address starts with a scheme that is neither http nor https: a scheme-shaped
// word (a letter, then letters, digits, "+", "." or "-") and "://" naming another scheme, or a
// mistyped "http//", "https//", "http:/" or "https:/" without a second "/" (any letter case).
// The exchange refuses such an address before any lookup; any other address is split as below.
bool StartsWithForeignScheme(std::string_view url);

enum class UrlScheme { Http, Https };

// 80 for http, 443 for https.
int64_t DefaultPort(UrlScheme scheme);

struct AddressParts {
  UrlScheme scheme = UrlScheme::Http;
  Text host;          // lower-cased, without the port
  int64_t port = 80;  // the scheme's default without a ":"; 0 when the port text is no number
  Text objectPath;    // "/" when the address has none
};

// The split the exchange uses. An address that starts with "http://" or "https://" (any letter
// case) takes its scheme from there and its host from right after it; the host part, the port
// and the object path are then found as the three functions above find them, from that point
// on. Any other address is split exactly by those three functions, scheme http.
// StartsWithForeignScheme is not looked at here.
AddressParts SplitAddress(std::string_view url);

}  // namespace drelk
