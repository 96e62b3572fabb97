// The first half of the send test: the input checks, the header block, the parameter string.
#pragma once

#include <functional>
#include <vector>

#include "model/field_model.h"

namespace drelk {

struct SendRequest;

// Shows one message (GBK) to the user: the GUI's modal box, the CLI's stderr.
using MessageSink = std::function<void(const Text& message)>;

// The address, the password, the mutualkey value and the api value must not be empty; the first
// that is shows its message through `sink` and refuses.
bool CheckSendInputs(const SendRequest& request, const MessageSink& sink);

// The input the checks refuse first, None when they pass: the one whose message CheckSendInputs
// shows.
enum class RefusedInput { None, Address, Password, Mutualkey, Api };
RefusedInput FirstRefusedInput(const SendRequest& request);

// A header row that BuildHeaderBlock left out: a CR or LF in its name or value would end the
// line early and start a header line of the typist's making (a second Host, say).
struct DroppedHeaderRow {
  int row = 0;          // 1 to 3
  Text name;            // as the row holds it
  bool inName = false;  // the line break is in the name, else in the value
};

// name ":" value CR LF for each header row whose name is not empty, rows 1 to 3. A row whose
// name or value holds a CR or LF is left out whole and listed in `dropped` when given.
Text BuildHeaderBlock(const SendRequest& request, std::vector<DroppedHeaderRow>* dropped = nullptr);

// "&" name "=" value for each of the 19 parameter rows whose name is not empty, in row order.
Text BuildParameterString(const SendRequest& request);

// The same over the request the form holds now (SendRequestFromFields).
bool CheckSendInputs(const FieldModel& model, const MessageSink& sink);
Text BuildHeaderBlock(const FieldModel& model, std::vector<DroppedHeaderRow>* dropped = nullptr);
Text BuildParameterString(const FieldModel& model);

}  // namespace drelk
