// The request of a send test worked out from the fields as they stand, without sending anything
// or writing a pane: what "copy as curl" and the test vectors show.
#pragma once

#include "model/field_model.h"
#include "pipeline/cipher_mode.h"

namespace drelk {

struct SendRequest {
  bool post = true;  // 组合框_POST reads "POST"; otherwise GET
  CipherMode mode = CipherMode::Plain;
  Text password;
  Text address;     // 组合框_内容
  Text headers;     // the header block of the three header rows
  Text parameters;  // the parameter string
  Text encrypted;   // after the mode's transform
  Text urlEncoded;  // percent-encoded for the wire
  Text url;         // the address the exchange is given: GET appends "&parameter=" and the data
  Text body;        // POST: "&parameter=" and the data; GET: empty

  const char* Method() const { return post ? "POST" : "GET"; }
};

// The stages of the send side as the send test builds them, from the fields now. No input is
// checked (CheckSendInputs does that).
SendRequest BuildSendRequest(const FieldModel& model);

}  // namespace drelk
