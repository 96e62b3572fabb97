// History entries as a HAR 1.2 file, the requests exactly as they went out, for tools that read
// HAR and for drelk-cli import har.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/history.h"

namespace drelk {

// The HAR text (UTF-8 JSON) of `entries`, one HAR entry each, in the given order: the request
// from the entry's wire record (every header line that went out, the body or the address with
// its parameter field), the HTTP status and the reply's size, the times, and the send mode as
// "_drelkMode". Nothing, and in `whyNot` the reason (UTF-8, naming the entry), when an entry's
// wire record holds no whole request (cut at history_max_reply, or none was sent).
std::optional<std::string> HistoryEntriesToHar(const std::vector<HistoryEntry>& entries,
                                               std::string* whyNot = nullptr);

}  // namespace drelk
