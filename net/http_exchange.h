// One HTTP/1.1 exchange: the address split, the fixed header lines, the body, the whole reply.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "codec/pump.h"
#include "codec/text.h"

namespace drelk {

// How an exchange is run. The defaults are what the window and the CLI use.
struct ExchangeOptions {
  EventPump* pump = nullptr;                    // run from the transfer loop, at least every 10 ms
  const std::atomic<bool>* cancel = nullptr;    // checked at every turn of the loop
  long connectTimeoutMs = 15000;
  long idleTimeoutMs = 60000;                   // no byte for this long ends the exchange
  size_t maxReplyBytes = size_t{256} << 20;     // a reply past this size ends the exchange
  std::function<void(size_t received)> progress;  // bytes of body received so far
};

// What happened, for the status bar and the CLI: the routine's result alone cannot tell a
// failure from an empty answer.
struct ExchangeReport {
  enum class Failure {
    None,           // the server answered (whatever its HTTP status)
    BadAddress,     // the address cannot be used (host, port)
    RefusedMethod,  // a method other than empty, GET or POST: nothing was sent
    Transport,      // resolve, connect, send or read failed
    Timeout,        // connect time-out or no byte for idleTimeoutMs
    Cancelled,      // the cancel flag was set
    TooLarge,       // the reply passed maxReplyBytes
  };
  Failure failure = Failure::None;
  long httpStatus = 0;     // 0 when no status line came back
  std::string error;       // the reason in words (curl's error text or ours), UTF-8
  size_t bytesReceived = 0;
  double nameLookupSeconds = 0, connectSeconds = 0, firstByteSeconds = 0, totalSeconds = 0;

  bool Answered() const { return failure == Failure::None; }
  // One line in words, UTF-8: "HTTP 200，1234 字节，12 ms" or the failure and its reason.
  std::string Summary() const;
};

// Sends one request and reads the whole reply body. `headers` (the caller's lines, each ending in
// CR LF) receives the routine's own lines; `rawHeaders` receives the reply's status and header
// lines, CR LF separated. Every failure gives the empty reply, or the bytes read before a failed
// read; `report` says what happened.
Bytes HttpExchange(std::string_view url, std::string_view method, std::string_view proxy,
                   Text& headers, std::string_view body, Text& rawHeaders,
                   const ExchangeOptions& options = {}, ExchangeReport* report = nullptr);

// HttpExchange, with the reply cut at its first zero byte.
Text HttpExchangeText(std::string_view url, std::string_view method, std::string_view proxy,
                      Text& headers, std::string_view body, Text& rawHeaders,
                      const ExchangeOptions& options = {}, ExchangeReport* report = nullptr);

}  // namespace drelk
