// What libcurl's callbacks share with the transfer loop, and the callbacks.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>

#include "codec/text.h"
#include "net/http_exchange.h"
#include "net/pages_ahead.h"

namespace drelk::net_detail {

using Clock = std::chrono::steady_clock;

// What the callbacks share with the transfer loop. No exception leaves a callback: a failure
// inside one is kept here and the callback returns libcurl's abort value.
struct Transfer {
  Bytes reply;
  Text rawHeaders;
  WireCapture wire;
  size_t cap = 0;
  bool tooLarge = false;
  // The final response's head has ended (its blank line came); a 1xx head does not count.
  bool headEnded = false;
  bool interimHead = false;
  const char* failedCallback = nullptr;  // the callback that could not do its work
  const ExchangeOptions* options = nullptr;
  Clock::time_point lastByte;
  PagesAhead pagesAhead;  // of `reply`, declared after it: stopped before the buffer goes

  Clock::time_point Now() const { return options->now ? options->now() : Clock::now(); }
};

// CURLOPT_WRITEFUNCTION: the body bytes, up to the reply cap.
size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept;
// CURLOPT_HEADERFUNCTION: the final response's status and header lines; a Content-Length sizes
// the reply buffer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept;
// CURLOPT_DEBUGFUNCTION, with a WireCapture as its data.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept;

}  // namespace drelk::net_detail
