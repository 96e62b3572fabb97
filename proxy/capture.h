// One exchange as the recording proxy saw it go through: what the upstream received, what the
// client received, and how it ended. The proxy hands it on as soon as the exchange is over; the
// decoding and the history take it from there, off the forwarding path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proxy/http_head.h"

namespace drelk::proxy {

struct Capture {
  enum class End {
    Complete,        // the reply went to the client whole
    Refused,         // the proxy answered the request itself (malformed, framing, limits)
    ClientGone,      // the client hung up, or sent its body no further
    ClientTooSlow,   // the client took no reply byte for the idle time
    UpstreamFailed,  // the upstream could not be reached, or broke off
    UpstreamSilent,  // the upstream sent nothing for the idle time
    Stopped,         // the proxy was stopping and the exchange ran out of time
  };

  int64_t startedMs = 0;       // wall clock, ms since the epoch
  double upstreamSeconds = 0;  // from the request going out to the reply's end
  bool clientTls = false, upstreamTls = false;

  // A CONNECT tunnel: the host asked for and the bytes each way; nothing else is filled.
  bool tunnel = false;
  uint64_t bytesUp = 0, bytesDown = 0;

  std::string method, target;  // as the client sent them
  std::string origin;          // "http://host:port" the request went to
  std::string path;            // the target as the upstream got it
  Head request;                // the head as it went to the upstream (its fields end to end)
  std::string sentHead;        // ... in bytes
  std::string requestBody;     // the body's data (de-chunked), cut at the copy limit
  uint64_t requestBytes = 0;   // all of the body's data

  std::string replyHeads;   // interim and final status and field lines, as received
  int status = 0;           // of the final reply; 0 when none came
  std::string replyBody;    // the body's data, cut at the copy limit
  uint64_t replyBytes = 0;  // all of the body's data the client was sent

  End end = End::Complete;
  std::string reason;  // what ended an exchange that did not complete (English words)
};

// "complete", "refused", "client-gone", ...
const char* EndName(Capture::End end);

}  // namespace drelk::proxy
