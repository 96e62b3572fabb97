// The callbacks libcurl calls during a transfer; no exception leaves them.
#include "net/transfer_callbacks.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace drelk::net_detail {

namespace {

// The most the reply buffer is sized up front from a Content-Length; past it, it grows as bytes
// arrive. Reserving takes only address space (pages are used as bytes arrive), so a reply within
// the size cap is never copied to grow.
constexpr size_t kMaxReserve = size_t{1} << 30;

}  // namespace

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    size_t n = size * count;
    t->lastByte = t->Now();
    if (n > t->cap - t->reply.size()) {
      t->reply.append(data, t->cap - t->reply.size());
      t->tooLarge = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->reply.append(data, n);
    t->pagesAhead.Received(t->reply.data(), t->reply.size());
    if (t->options->body) t->options->body(std::string_view(data, n));
    return n;
  } catch (...) {
    t->failedCallback = "CURLOPT_WRITEFUNCTION";
    return CURL_WRITEFUNC_ERROR;
  }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    size_t n = size * count;
    t->lastByte = t->Now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Each status line starts a new response (after a 100 Continue): keep the final one only.
    if (line.substr(0, 5) == "HTTP/") {
      t->rawHeaders.clear();
      const size_t code = line.find(' ');
      t->interimHead = code != std::string_view::npos && line.substr(code + 1, 1) == "1";
    }
    if (line.empty()) {
      if (!t->interimHead) t->headEnded = true;
      return n;
    }
    t->rawHeaders.append(line);
    t->rawHeaders += "\r\n";
    if (line.size() > 15 && EqualsIgnoreCaseAscii(line.substr(0, 15), "content-length:")) {
      int64_t length = TextToInt(line.substr(15));
      // The announced length is only a hint: a server may claim much and send nothing.
      if (length > 0) {
        size_t want = std::min({static_cast<uint64_t>(length), static_cast<uint64_t>(t->cap),
                                static_cast<uint64_t>(kMaxReserve)});
        if (want > t->reply.capacity()) {
          t->reply.reserve(want);
          t->pagesAhead.Start(t->reply.data(), t->reply.capacity());
        }
      }
    }
    return n;
  } catch (...) {
    t->failedCallback = "CURLOPT_HEADERFUNCTION";
    return CURL_WRITEFUNC_ERROR;
  }
}

// Keeps what libcurl writes to the socket and the response heads it reads from it (after TLS:
// the plain HTTP). Body bytes coming in are only counted, at the end. libcurl takes no result
// from this callback, so a piece that cannot be kept only marks the record incomplete.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept {
  auto* wire = static_cast<WireCapture*>(user);
  try {
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
      wire->sent.append(data, size);
    } else if (type == CURLINFO_HEADER_IN) {
      // libcurl does not pass on the blank line that ends an interim (1xx) head: it is put back
      // before the next status line, as it came over the wire.
      Bytes& in = wire->received;
      std::string_view line(data, size);
      if (line.substr(0, 5) == "HTTP/" && !in.empty() && in.back() == '\n' &&
          !(in.size() >= 2 && in[in.size() - 2] == '\n') &&
          !(in.size() >= 3 && in.compare(in.size() - 3, 3, "\n\r\n") == 0)) {
        in += in.size() >= 2 && in[in.size() - 2] == '\r' ? "\r\n" : "\n";
      }
      in.append(line);
    }
  } catch (...) {
    wire->complete = false;
  }
  return 0;
}

}  // namespace drelk::net_detail
