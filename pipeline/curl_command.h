// Copy as curl: a bash command that makes the curl tool send the request our exchange
// sends, byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/field_model.h"
#include "net/http_exchange.h"
#include "pipeline/request_assembly.h"
#include "pipeline/send_request.h"

namespace drelk {

// `bytes` as one bash word: in single quotes when every byte is printable ASCII and none is a
// single quote; otherwise in $'…' with \xNN for every byte outside printable ASCII and for the
// quote, the backslash and "!", so any value survives the shell and a clipboard. A zero byte
// cannot be passed on a command line: nothing for it.
std::optional<std::string> BashQuote(std::string_view bytes);

// The command for a planned exchange: curl -q (no ~/.curlrc), --http1.1, the method when curl
// would not infer it, the address with the object path (or the bare address and
// --request-target where curl would change the path), no proxy from the environment, the same
// User-Agent, every header line libcurl is given, the body with --data-binary, and for https
// the trust options in use. One line as a rule; values that curl cannot take as they are go in
// other ways: a header line that starts with "@" (curl would read a file for it) or one over
// 100 KiB through a header file, `-H @<(printf '%s\n' LINE)`; a body over 100 KiB through
// standard input, `base64 -d <<'EOF' | curl … --data-binary @-`, with the body's base64 and the
// line "EOF" below the command. Nothing, and in `whyNot` the reason (UTF-8), for a zero byte in
// the body or an address over 100 KiB: curl takes an address unchanged only as an argument.
std::optional<std::string> CurlCommand(const RequestPlan& plan, std::string* whyNot = nullptr);

struct CurlCommandOutcome {
  bool refused = false;  // CheckSendInputs refused; its message went to the sink
  std::string command;   // the command line, empty when none was built
  std::string reason;    // why none was built (UTF-8), unless refused
};

// The command for the send side `stages` (a send's own, or one worked out now) with `tls`.
CurlCommandOutcome CurlCommandForStages(const RequestStages& stages, const TlsOptions& tls);

// The command for the request `request` would send now, with its trust options. Sends nothing.
// The same input checks as a send test come first.
CurlCommandOutcome CurlCommandForSend(const SendRequest& request, const MessageSink& sink);

// The same for the request the fields make now (SendRequestFromFields) and `tls`.
CurlCommandOutcome CurlCommandForSend(const FieldModel& model, const TlsOptions& tls,
                                      const MessageSink& sink);

// `command` with its reply piped into drelk-cli decrypt in `mode`, which reads the password from
// DRELK_PASSWORD: the password is never part of the line. The pipe goes on the command's own
// line, before a here-document that feeds a long body.
std::string PipeIntoDecrypt(std::string command, CipherMode mode);

}  // namespace drelk
