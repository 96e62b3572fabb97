// The first half of the send test: the input checks, the header block, the parameter string.
#pragma once

#include <functional>

#include "app/field_model.h"

namespace drelk {

// Shows one message (GBK) to the user: the GUI's modal box, the CLI's stderr.
using MessageSink = std::function<void(const Text& message)>;

// The address, the password, the mutualkey value and the api value must not be empty; the first
// that is shows its message through `sink` and refuses.
bool CheckSendInputs(const FieldModel& model, const MessageSink& sink);

// name ":" value CR LF for each header row whose name is not empty, rows 1 to 3.
Text BuildHeaderBlock(const FieldModel& model);

// "&" name "=" value for each of the 19 parameter rows whose name is not empty, in row order.
Text BuildParameterString(const FieldModel& model);

}  // namespace drelk
