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

// From the first "/" at or after the host (found ignoring case) to the end, query included;
// "/" when there is none.
Text UrlObjectPath(std::string_view url);

}  // namespace drelk
