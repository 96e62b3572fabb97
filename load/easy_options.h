// The pieces of the load engine around libcurl's handles: the options of one exchange on an easy
// handle, and an owned file descriptor.
#pragma once

#include <curl/curl.h>
#include <unistd.h>

#include <utility>

#include "net/http_exchange.h"

namespace drelk {

struct ExchangeHandleOptions {
  const RequestPlan* plan = nullptr;  // what goes out; it outlives the exchange
  curl_slist* headers = nullptr;      // the plan's header lines as libcurl's list
  char* errorBuffer = nullptr;        // CURL_ERROR_SIZE bytes
  bool newConnection = false;         // close the connection after the exchange
  long timeoutMs = 0, connectTimeoutMs = 0;
  curl_write_callback write = nullptr;
  void* writeData = nullptr;
};

// Sets the options of one exchange on `easy` (a connection it holds stays for reuse): the plan's
// address, target, method, agent, header lines and body as HttpExchange sends them, no proxy, no
// redirect. The name of the first option libcurl refused, or null.
const char* SetExchangeOptions(CURL* easy, const ExchangeHandleOptions& o);

// A file descriptor of ours, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace drelk
