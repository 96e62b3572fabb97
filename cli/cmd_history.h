// drelk-cli's side of the history: recording a send test (send --record).
#pragma once

#include <string>

#include "pipeline/history_entry.h"
#include "pipeline/send_request.h"
#include "pipeline/transcript.h"

namespace drelk::cli {

// Writes the send test of `request` that gave `result` into the user's history, bounded by the
// [tester] keys of `runDir`'s data.ini (the defaults without one). Says on stderr which entry it
// became or why the history could not take it; a refused test records nothing.
void RecordSend(const SendRequest& request, const SendTranscript& result,
                const std::string& runDir);

}  // namespace drelk::cli
