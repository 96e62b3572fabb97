#include "proxy/upstream.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace drelk::proxy {

namespace {

// A getaddrinfo answer, freed when it goes.
struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list) freeaddrinfo(list);
  }
};

// Waits for a non-blocking connect; 0 or its errno.
int FinishConnect(int fd, int timeoutMs) {
  pollfd p{fd, POLLOUT, 0};
  int n;
  do {
    n = poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return ETIMEDOUT;
  if (n < 0) return errno;
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

}  // namespace

std::unique_ptr<Link> ConnectTcp(const std::string& host, int port, int timeoutMs,
                                 std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  AddrInfo found;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found.list); rc != 0) {
    why = "cannot resolve " + host + ": " + gai_strerror(rc);
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  why = "no address for " + host;
  for (addrinfo* ai = found.list; ai; ai = ai->ai_next) {
    UniqueFd fd(
        socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      why = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    const int one = 1;
    if (setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
      why = std::string("setsockopt: ") + std::strerror(errno);
      continue;
    }
    int error = 0;
    if (connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        error = FinishConnect(fd.get(), left > 0 ? static_cast<int>(left) : 0);
      }
    }
    if (error == 0) return std::make_unique<Link>(std::move(fd));
    why = "cannot connect to " + host + ":" + service + ": " + std::strerror(error);
  }
  return nullptr;
}

std::unique_ptr<Link> UpstreamPool::Take(const std::string& key) {
  std::lock_guard lock(mutex_);
  for (size_t i = kept_.size(); i-- > 0;) {
    if (kept_[i].key != key) continue;
    std::unique_ptr<Link> link = std::move(kept_[i].link);
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!link->PeerGone()) return link;
  }
  return nullptr;
}

void UpstreamPool::Give(const std::string& key, std::unique_ptr<Link> link) {
  std::lock_guard lock(mutex_);
  if (kept_.size() >= kMostKept) kept_.erase(kept_.begin());
  kept_.push_back({key, std::move(link)});
}

void UpstreamPool::Clear() {
  std::lock_guard lock(mutex_);
  kept_.clear();
}

}  // namespace drelk::proxy
