// A recording proxy running in the test's process, and a raw client that sends exact bytes to it
// and keeps exactly what comes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "proxy/proxy_server.h"

namespace drelk::test {

using namespace std::chrono_literals;

// A ProxyServer on its own thread; every exchange it hands on is kept for the test.
class RunningProxy {
 public:
  explicit RunningProxy(proxy::ProxyOptions options)
      : server_(std::move(options), [this](proxy::Capture c) {
          std::lock_guard lock(mutex_);
          captures_.push_back(std::move(c));
          changed_.notify_all();
        }) {
    listening_ = server_.Listen(error_);
    if (listening_) thread_ = std::thread([this] { server_.Run(); });
  }
  ~RunningProxy() { Stop(); }
  RunningProxy(const RunningProxy&) = delete;
  RunningProxy& operator=(const RunningProxy&) = delete;

  void Stop() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }

  bool listening() const { return listening_; }
  const std::string& error() const { return error_; }
  int port() const { return server_.port(); }
  proxy::ProxyServer& server() { return server_; }

  // The next exchange handed on; nothing after `timeout`.
  std::optional<proxy::Capture> Next(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return !captures_.empty(); }))
      return std::nullopt;
    proxy::Capture c = std::move(captures_.front());
    captures_.pop_front();
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<proxy::Capture> captures_;
  proxy::ProxyServer server_;
  bool listening_ = false;
  std::string error_;
  std::thread thread_;
};

// A blocking loopback TCP client.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads until `done` holds for what came so far, the peer closes, or `timeout` passes; what
  // came (all of it, also what was there before).
  std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (!done(got_) && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
  }
  // Until the peer closes.
  std::string ReadToEnd(std::chrono::milliseconds timeout = 10s) {
    return ReadUntil([](const std::string&) { return false; }, timeout);
  }
  // Until one whole response (Content-Length or chunked) has come.
  std::string ReadResponse(std::chrono::milliseconds timeout = 10s) {
    return ReadUntil([](const std::string& s) { return WholeResponse(s); }, timeout);
  }
  // Drops what was read so far.
  void Forget() { got_.clear(); }
  bool closed() const { return closed_; }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  // True when `s` holds a whole response after any 1xx: its head and a Content-Length body, or
  // a chunked body up to its last chunk.
  static bool WholeResponse(const std::string& s) {
    size_t at = 0;
    for (;;) {
      const size_t end = s.find("\r\n\r\n", at);
      if (end == std::string::npos) return false;
      const std::string head = s.substr(at, end - at);
      if (head.compare(9, 1, "1") == 0) {
        at = end + 4;
        continue;
      }
      std::string lower;
      for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.find("transfer-encoding: chunked") != std::string::npos)
        return s.find("\r\n0\r\n\r\n", end) != std::string::npos;
      const size_t cl = lower.find("content-length:");
      const size_t length = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15));
      return s.size() >= end + 4 + length;
    }
  }

 private:
  int fd_ = -1;
  std::string got_;
  bool closed_ = false;
};

// Options of a reverse proxy in front of `upstream`.
inline proxy::ProxyOptions Reverse(const std::string& upstream) {
  proxy::ProxyOptions o;
  o.upstream = upstream;
  return o;
}

}  // namespace drelk::test
