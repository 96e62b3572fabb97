// A history entry from one send test: the request as it went out, what came back, the panes
// with the password masked.
#pragma once

#include <cstddef>
#include <optional>

#include "model/history.h"
#include "pipeline/send_request.h"
#include "pipeline/transcript.h"

namespace drelk {

// When an entry's panes are made into bytes: at once, or by the history's writer on its own
// thread (the entry then holds the transcript's stages shared, not copied).
enum class PaneMaking { Now, ByTheWriter };

// The entry of the send test of `request` that gave `transcript`, with every pane cut at
// `maxPaneBytes` and the two transcript lines that show the password showing "******" instead,
// whatever "显示密码" showed. Nothing for a test that was refused or found another one running.
std::optional<HistoryEntry> EntryFromSend(const SendRequest& request,
                                          const SendTranscript& transcript, size_t maxPaneBytes,
                                          PaneMaking making = PaneMaking::Now);

}  // namespace drelk
