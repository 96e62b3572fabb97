// A raw loopback TCP server for tests: records the exact bytes of each request and answers with
// bytes given by the test, so wire transcripts and odd reply framings can be pinned.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace drelk::test {

// How the server answers each request.
struct CaptureReply {
  std::string bytes;                           // written exactly as given
  std::vector<size_t> pieces;                  // sizes of the successive writes; the rest at once
  std::chrono::milliseconds pieceDelay{0};     // pause between two writes
  std::chrono::milliseconds answerDelay{0};    // pause before the first write
  size_t closeAfterBytes = std::string::npos;  // close the connection once this many were written
  size_t resetAfterBytes = std::string::npos;  // reset it (RST) once this many were written
  bool neverAnswer = false;                    // hold the connection open, write nothing
  bool acceptNothing = false;                  // never accept: connections wait in the backlog
  // The reply to one request (given its whole text) instead of `bytes`.
  std::function<std::string(const std::string& request)> bytesFor;
  // The requests whose answer waits until the test calls Release().
  std::function<bool(const std::string& request)> holdIf;
};

inline CaptureReply HttpReply(std::string_view body, std::string_view status = "200 OK") {
  CaptureReply r;
  r.bytes = "HTTP/1.1 " + std::string(status) +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
            std::string(body);
  return r;
}

class CaptureServer {
 public:
  explicit CaptureServer(CaptureReply reply = HttpReply("")) : reply_(std::move(reply)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~CaptureServer() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {listen_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  // 0 when the server could not be set up.
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The next recorded request (complete headers plus Content-Length body, or what came before the
  // client closed); empty when none arrives within `timeout`.
  std::string WaitRequest(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return !requests_.empty(); })) return {};
    std::string r = std::move(requests_.front());
    requests_.pop_front();
    return r;
  }

  // Waits until a request is held by `holdIf`; false after `timeout` without one.
  bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return held_ > 0; });
  }
  // Lets the held answer (or the next one to be held) go.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      ++released_;
    }
    cv_.notify_all();
  }

  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  // Waits up to `ms` for `fd` to be readable, false on stop or time-out.
  bool WaitReadable(int fd, int ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = poll(fds, 2, ms);
    return n > 0 && !stop_ && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
  }

  void Pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return;
    pollfd fd{wake_[0], POLLIN, 0};
    poll(&fd, 1, static_cast<int>(d.count()));
  }

  // True when the header line starting at `at` has the name `lowerName` (given with its colon).
  static bool LineNamed(const std::string& head, size_t at, std::string_view lowerName) {
    if (head.size() - at < lowerName.size()) return false;
    for (size_t i = 0; i < lowerName.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(head[at + i])) != lowerName[i]) return false;
    }
    return true;
  }

  // The length of the whole request: the head plus its Content-Length body, or plus a chunked
  // body up to its last chunk; npos while that has not all arrived.
  static size_t ExpectedLength(const std::string& data) {
    size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos) return std::string::npos;
    size_t length = 0;
    bool chunked = false;
    std::string head = data.substr(0, end);
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
      static constexpr std::string_view kLength = "content-length:";
      if (LineNamed(head, at + 2, kLength))
        length = std::strtoull(head.c_str() + at + 2 + kLength.size(), nullptr, 10);
      chunked = chunked || (LineNamed(head, at + 2, "transfer-encoding:") &&
                            head.find("chunked", at + 2) < head.find("\r\n", at + 2));
    }
    if (!chunked) return end + 4 + length;
    size_t last = data.find("\r\n0\r\n\r\n", end + 2);
    return last == std::string::npos ? std::string::npos : last + 7;
  }

  void Record(std::string request) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    cv_.notify_all();
  }

  void Serve(int fd) {
    std::string data;
    char buf[4096];
    while (!stop_) {
      size_t want = ExpectedLength(data);
      if (want != std::string::npos && data.size() >= want) break;
      if (!WaitReadable(fd, 10000)) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    Record(data);
    if (reply_.neverAnswer) {
      while (!stop_ && WaitReadable(fd, 1000)) {
        if (read(fd, buf, sizeof buf) <= 0) break;
      }
      return;
    }
    if (reply_.holdIf && reply_.holdIf(data)) {
      std::unique_lock lock(mutex_);
      ++held_;
      cv_.notify_all();
      while (!stop_ && released_ == 0) cv_.wait_for(lock, std::chrono::milliseconds(50));
      --held_;
      if (released_ > 0) --released_;
    }
    Pause(reply_.answerDelay);
    const std::string bytes = reply_.bytesFor ? reply_.bytesFor(data) : reply_.bytes;
    std::string_view out(bytes);
    if (reply_.closeAfterBytes < out.size()) out = out.substr(0, reply_.closeAfterBytes);
    const bool reset = reply_.resetAfterBytes < out.size();
    if (reset) out = out.substr(0, reply_.resetAfterBytes);
    size_t piece = 0;
    while (!out.empty() && !stop_) {
      size_t n = piece < reply_.pieces.size() ? reply_.pieces[piece] : out.size();
      if (n == 0 || n > out.size()) n = out.size();
      if (piece > 0) Pause(reply_.pieceDelay);
      ssize_t w = send(fd, out.data(), n, MSG_NOSIGNAL);
      if (w <= 0) return;
      out.remove_prefix(static_cast<size_t>(w));
      ++piece;
    }
    if (reset) {
      // Time for the client to read what came, then a close without lingering sends RST.
      Pause(std::chrono::milliseconds(100));
      linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return;
    }
    shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes away.
    while (!stop_ && WaitReadable(fd, 2000)) {
      if (read(fd, buf, sizeof buf) <= 0) break;
    }
  }

  void Run() {
    while (!stop_) {
      if (reply_.acceptNothing) {
        Pause(std::chrono::milliseconds(1000));
        continue;
      }
      if (!WaitReadable(listen_, 1000)) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      Serve(fd);
      close(fd);
    }
  }

  CaptureReply reply_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex mutex_;
  int held_ = 0, released_ = 0;  // under mutex_
  std::condition_variable cv_;
  std::deque<std::string> requests_;
};

}  // namespace drelk::test
