// One HTTP/1.1 exchange: the address split, the fixed header lines, the body, the whole reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/heartbeat.h"
#include "codec/text.h"
#include "net/tls_options.h"

namespace drelk {

// How an exchange is run. The defaults are what the window and the CLI use.
struct ExchangeOptions {
  using Clock = std::chrono::steady_clock;

  Heartbeat* heartbeat = nullptr;             // called from the transfer loop, at least every 10 ms
  const std::atomic<bool>* cancel = nullptr;  // checked at every turn of the loop
  long connectTimeoutMs = 15000;              // 0: libcurl's own limit (300 s)
  long idleTimeoutMs = 60000;                 // no byte for this long ends the exchange
  long maxTimeMs = 0;  // the whole exchange, connecting included, ends after this; 0: no limit
  size_t maxReplyBytes = size_t{256} << 20;       // a reply past this size ends the exchange
  std::function<void(size_t received)> progress;  // bytes of body received so far
  // Each piece of the body as it arrives, after the pieces before it (a failed exchange may end
  // after some); the view is valid during the call only.
  std::function<void(std::string_view piece)> body;
  // The clock of the idle time-out and of totalSeconds; steady_clock when empty.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  TlsOptions tls;            // https: an extra CA file, or no verification
  bool captureWire = false;  // keep the request and the response heads in ExchangeReport::wire
};

// What went over the wire in one exchange, as libcurl handed it to the socket and took it from
// there (the decrypted side of a TLS connection).
struct WireCapture {
  Bytes sent;            // request line, every header line, the blank line, the body
  Bytes received;        // every response's status and header lines with its blank line, in turn
                         // (a 100 Continue before the final response)
  size_t bodyBytes = 0;  // bytes of the final response's body, as delivered
  bool complete = true;  // false when a piece could not be kept (memory)
};

// What happened, in codes and figures, for the status bar and the CLI: the routine's result alone
// cannot tell a failure from an empty answer. The words for it are built above the transport.
struct ExchangeReport {
  enum class Failure {
    None,           // the server answered (whatever its HTTP status)
    BadAddress,     // the address cannot be used (scheme, host, port): nothing was looked up
    RefusedMethod,  // a method other than empty, GET or POST: nothing was sent
    Transport,      // setting up, resolve, connect, send or read failed
    Timeout,        // connect time-out, no byte for idleTimeoutMs, or maxTimeMs passed
    Cancelled,      // the cancel flag was set
    TooLarge,       // the reply passed maxReplyBytes
  };
  // The particular cause of a failure, and the fields it fills.
  enum class Cause {
    None,             // answered, or cancelled
    CurlUnavailable,  // libcurl or one of its handles could not be set up (curlCode when known)
    OutOfMemory,      // the header list could not be built
    ForeignScheme,    // the address starts with a scheme other than http or https
    InvalidHost,      // subject: the host split from the address, GBK
    InvalidPort,      // figure: the port
    UnknownMethod,    // subject: the method as given, GBK
    CurlCallFailed,   // subject: the option, info or function whose call failed; curlCode, error
    CurlError,        // libcurl ended the transfer: curlCode, error (subject names the call
                      // when curl_multi_perform itself failed)
    IdleTimeout,      // figure: idleTimeoutMs
    MaxTime,          // figure: maxTimeMs
    ReplyCap,         // figure: maxReplyBytes
    HeadLineTooLong,  // a status or header line past libcurl's line cap; figure: the most bytes
                      // a line may have, with its line end
    HeadTooLarge,     // the response heads past libcurl's total cap; figure: that cap
    CallbackFailed,   // subject: the libcurl callback that could not do its work
    CaFileUnusable,   // subject: the CA file that cannot be read or holds no certificate;
                      // figure: the errno value why it cannot be read (EISDIR: a folder, EINVAL:
                      // not a regular file), 0 when it was read; error: libcurl's, if it refused
    CaFileTooLarge,   // subject: the CA file; figure: its size, past kMaxCaFileBytes (unread)
    CertificateUntrusted,     // figure: the X509 verification result; error
    CertificateHostMismatch,  // subject: the host the certificate does not belong to; error
    TlsFailed,                // the TLS handshake or connection failed otherwise: curlCode, error
  };
  Failure failure = Failure::None;
  Cause cause = Cause::None;
  long httpStatus = 0;    // 0 when no status line came back
  int curlCode = 0;       // the CURLcode, or the CURLMcode of a curl_multi_* call; 0 for none
  std::string error{};    // libcurl's own error text for curlCode (English), empty without one
  std::string subject{};  // see Cause
  long long figure = 0;   // see Cause
  size_t bytesReceived = 0;
  double nameLookupSeconds = 0, connectSeconds = 0, firstByteSeconds = 0, totalSeconds = 0;
  double tlsSeconds = 0;    // from the start until the TLS handshake ended; 0 without one
  bool tls = false;         // the exchange went over https
  bool unverified = false;  // ... without checking the server's certificate
  WireCapture wire{};       // filled when ExchangeOptions::captureWire
  // Lines of the header block that did not go out: a line holding a bare CR or LF (it could
  // start a header line of its own), or one without a name and ":". GBK, as given.
  std::vector<Text> droppedHeaderLines{};
  // The caller's lines hold a Transfer-Encoding line, so the routine's Content-Length line was
  // left out: a request must not carry both.
  bool contentLengthLeftOut = false;

  bool Answered() const { return failure == Failure::None; }
};

// Sends one request and reads the whole reply body. `headers` (the caller's lines, each ending in
// CR LF) receives the routine's own lines; `rawHeaders` receives the reply's status and header
// lines, CR LF separated. Every failure gives the empty reply, or the bytes read before a failed
// read; `report` says what happened.
Bytes HttpExchange(std::string_view url, std::string_view method, std::string_view proxy,
                   Text& headers, std::string_view body, Text& rawHeaders,
                   const ExchangeOptions& options = {}, ExchangeReport* report = nullptr);

// What HttpExchange would put on the wire for the same arguments, worked out without connecting:
// the address split and checked, the routine's own header lines appended to `headers`, the list
// libcurl is given. Nothing when the exchange would end before sending; `report` says why.
struct RequestPlan {
  bool https = false;
  std::string url;            // what libcurl is given: scheme, host, the port unless default, "/"
  std::string requestTarget;  // the request line's target, sent verbatim
  std::string method;         // the method text as given; empty: GET
  bool post = false;          // sent as POST (any letter case), with `body`
  std::string userAgent;
  std::vector<std::string> headerList;  // the lines as libcurl gets them, in order
  std::string proxy;                    // trimmed; empty for a direct connection
  TlsOptions tls;
  Bytes body;
};
std::optional<RequestPlan> PlanExchange(std::string_view url, std::string_view method,
                                        std::string_view proxy, Text& headers,
                                        std::string_view body, const ExchangeOptions& options = {},
                                        ExchangeReport* report = nullptr);

// HttpExchange, with the reply cut at its first zero byte.
Text HttpExchangeText(std::string_view url, std::string_view method, std::string_view proxy,
                      Text& headers, std::string_view body, Text& rawHeaders,
                      const ExchangeOptions& options = {}, ExchangeReport* report = nullptr);

}  // namespace drelk
