// drelk-mock's plain-http server: one thread over epoll, so many kept-alive connections cost no
// thread each and a request is answered as soon as it is whole. HTTP/1.1 and 1.0, bodies by
// Content-Length or chunked, "Expect: 100-continue", pipelined requests; every answer is written
// with one send (head and body together) on a socket without Nagle's algorithm.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mock/service.h"

namespace drelk::mock {

class HttpServer {
 public:
  // `handler` answers one whole request: its method, its target exactly as received and its
  // body (empty for a method other than POST, PUT, PATCH and DELETE). `afterRound` runs after
  // each batch of ready connections (drelk-mock flushes its log there).
  using Handler = std::function<Answer(std::string_view method, std::string_view target,
                                       std::string_view body)>;
  HttpServer(Handler handler, std::function<void()> afterRound, size_t maxBody);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on `host` (a numeric address) and `port` (0: a free one). The port, or -1
  // with `error` set.
  int Listen(const std::string& host, int port, std::string& error);

  // Serves until Stop(); false when the event loop could not run. Open connections are closed
  // when it returns.
  bool Run();

  // Ends Run() from any thread, also before it started.
  void Stop();

  // Answers written whole to their connection, any status.
  uint64_t Served() const { return served_.load(); }

 private:
  struct Connection;
  void Accept();
  void Read(Connection& c);
  void Parse(Connection& c);
  void Flush(Connection& c);
  void Close(int fd);
  void Watch(Connection& c);
  void PauseAccepting(bool pause);

  Handler handler_;
  std::function<void()> afterRound_;
  size_t maxBody_;
  int listen_ = -1;
  int epoll_ = -1;
  int wake_ = -1;
  bool acceptPaused_ = false;
  std::atomic<uint64_t> served_{0};
  struct Table;
  std::unique_ptr<Table> connections_;
};

}  // namespace drelk::mock
