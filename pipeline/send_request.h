// The one input of a send test: the form's values as typed values, taken once. Below the window
// nothing reads the form's fields by name.
#pragma once

#include <array>
#include <cstddef>

#include "model/field_model.h"
#include "net/http_exchange.h"
#include "net/tls_options.h"
#include "pipeline/cipher_mode.h"
#include "pipeline/secret.h"

namespace drelk {

// A name/value row of the form; a row whose name is empty is not sent.
struct SendRow {
  Text name, value;
  bool operator==(const SendRow&) const = default;
};

// How long an exchange may take and how much it may receive.
struct SendLimits {
  long connectTimeoutMs = 15000;  // 0: libcurl's own limit
  long idleTimeoutMs = 60000;
  long maxTimeMs = 0;  // 0: no limit
  size_t maxReplyBytes = size_t{256} << 20;
};

struct SendRequest {
  Text address;         // 组合框_内容
  Text method;          // the method text; exactly "POST" runs the POST flow, any other GET
  int sendMode = 0;     // index of 组合框_发送加密 (any index outside 0..3 counts as plain)
  Text sendModeText;    // its item text, as the transcript shows it
  int receiveMode = 0;  // index of 组合框_接收解密
  Secret password;
  bool showPassword = false;  // the transcript shows the password, else "******"
  std::array<SendRow, 7> fixed;
  std::array<SendRow, 12> own;
  std::array<SendRow, 3> headers;
  SendLimits limits;
  TlsOptions tls;

  bool Post() const { return method == "POST"; }
  CipherMode Mode() const { return CipherModeAt(sendMode); }
  CipherMode ReceiveMode() const { return CipherModeAt(receiveMode); }
  // The api value (fixed row 1), which the history lists.
  const Text& Api() const { return fixed[0].value; }
};

// The request the form holds now: every row in order, the selectors' indexes and texts, the
// password and "显示密码". Limits and trust keep their defaults (the caller's to set).
SendRequest SendRequestFromFields(const FieldModel& model);

// The limits of `options`, and `limits` applied to `options`.
SendLimits LimitsOf(const ExchangeOptions& options);
void ApplyLimits(const SendLimits& limits, ExchangeOptions& options);

// The send side of a request worked out, without sending anything: what copy as curl and the
// test vectors show before any send, and what a send puts on the wire.
struct RequestStages {
  bool post = true;
  Text headers;     // the header block of the three header rows
  Text parameters;  // the parameter string
  Text encrypted;   // after the mode's transform
  Text urlEncoded;  // percent-encoded for the wire
  Text url;         // the address the exchange is given: GET appends "&parameter=" and the data
  Text body;        // POST: "&parameter=" and the data; GET: empty

  const char* Method() const { return post ? "POST" : "GET"; }
};

// The stages of `request`'s send side. No input is checked (CheckSendInputs does that).
RequestStages BuildRequestStages(const SendRequest& request);

}  // namespace drelk
