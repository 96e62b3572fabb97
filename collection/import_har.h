// A HAR 1.2 file (a browser's or a proxy's record of requests) made into send tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collection/import_request.h"

namespace drelk {

struct HarImport {
  std::string refusal;              // the text is no HAR file (UTF-8); empty when it is one
  std::vector<ImportResult> tests;  // one per entry that carries a parameter field and decodes
  std::vector<std::string> notes;   // entries left out and why (UTF-8)
};

// One test per entry of `json` whose request carries a "parameter" field (body or address),
// decoded with `options` (an entry's "_drelkMode", as drelk-cli export har writes it, stands in
// for a mode not given). Authorization and Cookie rows are written as {{authorization}} and
// {{cookie}} (their values in each test's `variables`). Entries without the field are counted
// in a note, entries whose field does not decode are named with the reason.
HarImport ImportHar(std::string_view json, const ImportOptions& options);

}  // namespace drelk
