// drelk-cli's side of the history: recording a send test (send --record).
#pragma once

#include <string>

#include "model/field_model.h"
#include "pipeline/history_entry.h"
#include "pipeline/send_run.h"

namespace drelk::cli {

// Writes the send test that `watch` saw into the user's history, bounded by the [tester] keys
// of `runDir`'s data.ini (the defaults without one). Says on stderr which entry it became or
// why the history could not take it; a refused test records nothing.
void RecordSend(const FieldModel& model, const SendResult& result, const SendWatch& watch,
                const std::string& runDir);

}  // namespace drelk::cli
