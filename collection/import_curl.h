// A curl command line (as a browser's "Copy as cURL" or our own copy as curl writes it) made into
// a send test.
#pragma once

#include <string_view>

#include "collection/import_request.h"

namespace drelk {

// The send test of the first curl command in `command` (UTF-8 text of a bash line: quotes,
// $'…', continuations, here-documents, process substitutions, pipes). Options read: -X/--request,
// -H/--header (also "@FILE" from a process substitution or standard input), -d/--data,
// --data-raw, --data-binary, --data-ascii, --data-urlencode (also "@-" and process
// substitutions), --url, -A/--user-agent, -G/--get, -b/--cookie with a cookie text,
// --request-target, -K/--config from standard input or a process substitution; -e/--referer
// and every other option are named in a note and left out. A line that is no curl command, or
// whose quotes do not close, is refused with the reason. See ImportCapturedRequest for the rest.
ImportResult ImportCurlCommand(std::string_view command, const ImportOptions& options);

}  // namespace drelk
