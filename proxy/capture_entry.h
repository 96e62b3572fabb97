// An exchange the proxy forwarded, decoded both ways as the decoding tool does it, and made into
// a history entry with the four panes of a send test and into the one line drelk-cli prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/history.h"
#include "pipeline/cipher_mode.h"
#include "pipeline/decode_stages.h"
#include "proxy/capture.h"

namespace drelk::proxy {

// The mode a request is decoded in: one of the four, or found from the request itself.
struct ModeChoice {
  bool automatic = true;
  CipherMode mode = CipherMode::Plain;
};

// Where the request's parameter was found.
enum class ParameterPlace { None, Body, Query, Target };

struct Decoded {
  ParameterPlace place = ParameterPlace::None;
  std::string value;                   // the parameter's value as it went over the wire
  size_t fieldAt = std::string::npos;  // Target and Query: where "&parameter=" starts in the target
  CipherMode mode = CipherMode::Plain;
  bool automatic = false;             // the mode was found by DetectMode
  bool undetected = false;            // automatic, and no mode gave a parameter string
  std::vector<Stage> request, reply;  // the stages both ways (empty when there is no parameter)
  Text parameters;                    // the decoded parameter string
  Text api;                           // its api value
  std::string fault;                  // UTF-8: the first stage that failed, with its place

  bool Ok() const { return fault.empty() && place != ParameterPlace::None; }
};

// The parameter of `c`'s request: the body's "parameter" field; else the query's; else the last
// "&parameter=" anywhere in the target (a GET address without "?"). Decoded in `choice`'s mode,
// or in the first that gives a parameter string; the reply in the same mode.
Decoded DecodeCapture(const Capture& c, ModeChoice choice, std::string_view password);

struct EntryOptions {
  size_t maxPaneBytes = size_t{16} << 20;
  bool recordCredentials = false;  // Authorization, Cookie, Proxy-Authorization as they were
};

// The history entry of `c`: the address and method the client used, the parameter rows, the
// header fields the form can hold, the four panes as a send test draws them (password masked),
// the status and how the exchange ended. The stages' texts are moved out of `d` into the panes,
// which the history's writer makes (a large reply is not copied on the way).
HistoryEntry EntryFromCapture(const Capture& c, Decoded&& d, std::string_view password,
                              const EntryOptions& options);

// One line (UTF-8, no line end): time, method, path, api, status, request and reply sizes,
// upstream time, mode, and "ok" or the first fault (or how the exchange ended).
std::string ExchangeLine(const Capture& c, const Decoded& d);

// Whether a header field's value is a credential kept as "******" unless asked otherwise.
bool IsCredentialField(std::string_view name);

}  // namespace drelk::proxy
