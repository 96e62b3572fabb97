// The pieces of the request an exchange builds itself: the fixed lines, the escaped address,
// the lines in the form libcurl takes them.
#pragma once

#include <string>
#include <string_view>

#include "codec/text.h"

namespace drelk::net_detail {

// The User-Agent and Accept lines every request carries.
inline constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
inline constexpr std::string_view kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// The control bytes (below 0x20), DEL and, for the request line, the blank as %XX, so an
// address can never split the request line or a header line. Every other byte stays: GBK bytes,
// "%" and, in a header value, the blank and the tab (which a header value may hold).
Text EncodeControlBytes(std::string_view text, bool requestLine);

// A host name (letters, digits, "-", "_", dot-separated labels) or an IPv4 literal; nothing
// that libcurl could read as user info, a query or a second address.
bool IsUsableHost(std::string_view host);

// One line of the block as libcurl must be given it: "Name:" alone would remove a header, so an
// empty value is written "Name;", which libcurl sends as "Name:". Lines libcurl would not send
// as given (no colon) give nothing.
bool CurlHeaderLine(std::string_view line, std::string& out);

// True when the block holds a line named `name` (the text before its first ":", blanks and tabs
// around it aside, letter case aside).
bool HoldsHeaderNamed(std::string_view block, std::string_view name);

}  // namespace drelk::net_detail
