#include "proxy/proxy_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "proxy/server_impl.h"

namespace drelk::proxy {

namespace {

constexpr int kBacklog = 512;

// The port of `text` (1..65535); 0 when it is not one.
int PortOf(std::string_view text) {
  if (text.empty() || text.size() > 5) return 0;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

const char kBusyAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 25\r\n"
    "Connection: close\r\n\r\ntoo many open connections";

}  // namespace

const char* EndName(Capture::End end) {
  switch (end) {
    case Capture::End::Complete:
      return "complete";
    case Capture::End::Refused:
      return "refused";
    case Capture::End::ClientGone:
      return "client-gone";
    case Capture::End::ClientTooSlow:
      return "client-too-slow";
    case Capture::End::UpstreamFailed:
      return "upstream-failed";
    case Capture::End::UpstreamSilent:
      return "upstream-silent";
    case Capture::End::Stopped:
      return "stopped";
  }
  return "complete";
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string Origin::Authority() const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port == (https ? 443 : 80) ? h : h + ":" + std::to_string(port);
}

std::string Origin::Base() const {
  return (https ? "https://" : "http://") + Authority();
}

bool ParseOrigin(const std::string& url, Origin& out, std::string& why) {
  std::string_view rest = url;
  if (rest.starts_with("http://")) {
    out.https = false;
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    out.https = true;
    rest.remove_prefix(8);
  } else {
    why = "the address must start with http:// or https://";
    return false;
  }
  // A path after the authority is not ours to add: the client's target goes as it came.
  const size_t slash = rest.find_first_of("/?#");
  if (slash != std::string_view::npos) {
    if (rest.substr(slash) != "/") {
      why = "the upstream address holds a path; give only scheme://host[:port]";
      return false;
    }
    rest = rest.substr(0, slash);
  }
  if (rest.find('@') != std::string_view::npos) {
    why = "the upstream address holds a user name";
    return false;
  }
  out.port = out.https ? 443 : 80;
  std::string_view host = rest;
  if (rest.starts_with("[")) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      why = "an unclosed [ in the host";
      return false;
    }
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' || !(out.port = PortOf(rest.substr(1)))) {
        why = "an unusable port";
        return false;
      }
    }
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    if (!(out.port = PortOf(rest.substr(colon + 1)))) {
      why = "an unusable port";
      return false;
    }
  }
  if (host.empty()) {
    why = "no host";
    return false;
  }
  out.host = std::string(host);
  return true;
}

ProxyServer::ProxyServer(ProxyOptions options, Sink sink) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->sink = std::move(sink);
}

ProxyServer::~ProxyServer() {
  Stop();
  std::unique_lock lock(impl_->mutex);
  impl_->aborting = true;
  for (SessionSlot& s : impl_->sessions) {
    if (s.client) s.client->Abort();
    if (s.upstream) s.upstream->Abort();
  }
  impl_->changed.wait(lock, [this] { return impl_->open == 0; });
  for (SessionSlot& s : impl_->sessions)
    if (s.thread.joinable()) s.thread.join();
}

bool ProxyServer::Listen(std::string& error, bool* usage) {
  Impl& s = *impl_;
  const ProxyOptions& o = s.options;
  auto refuse = [&](std::string why) {
    error = std::move(why);
    if (usage) *usage = true;
    return false;
  };
  if (usage) *usage = false;
  s.forward = o.upstream.empty();
  if (!s.forward && !ParseOrigin(o.upstream, s.origin, error))
    return refuse("--upstream: " + error);
  if (!IsLoopback(o.listenHost)) {
    if (s.forward)
      return refuse(
          "forward mode listens on loopback only (no open relay); give --upstream to "
          "listen on " +
          o.listenHost);
    if (!o.listenAny)
      return refuse(o.listenHost + " is not a loopback address: give --listen-any to listen there");
  }
  if (o.tlsCert.empty() != o.tlsKey.empty()) return refuse("--tls-cert and --tls-key go together");
  if (!o.tlsCert.empty() && !(s.serverTls = MakeServerTls(o.tlsCert, o.tlsKey, error)))
    return refuse(error);
  if (!(s.clientTls = MakeClientTls(o.upstreamTls, error))) return refuse(error);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  s.wakeRead = UniqueFd(pipeFds[0]);
  s.wakeWrite = UniqueFd(pipeFds[1]);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(o.listenPort);
  if (int rc = getaddrinfo(o.listenHost.c_str(), service.c_str(), &hints, &found); rc != 0) {
    error = o.listenHost + ": " + gai_strerror(rc);
    return false;
  }
  error = "no address";
  for (addrinfo* ai = found; ai && !s.listen; ai = ai->ai_next) {
    UniqueFd fd(
        socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    const int one = 1;
    if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), kBacklog) != 0) {
      error = std::strerror(errno);
      continue;
    }
    s.listen = std::move(fd);
  }
  freeaddrinfo(found);
  if (!s.listen) {
    error = "cannot listen on " + o.listenHost + ":" + service + ": " + error;
    return false;
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(s.listen.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error = std::string("getsockname: ") + std::strerror(errno);
    return false;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    s.port = ntohs(a->sin6_port);
    if (!inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) text[0] = 0;
    s.bound = std::string("[") + text + "]:" + std::to_string(s.port);
  } else {
    const auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    s.port = ntohs(a->sin_port);
    if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) text[0] = 0;
    s.bound = std::string(text) + ":" + std::to_string(s.port);
  }
  return true;
}

std::string ProxyServer::BoundAddress() const {
  return impl_->bound;
}

int ProxyServer::port() const {
  return impl_->port;
}

int ProxyServer::Open() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

void ProxyServer::Stop() {
  impl_->stopping = true;
  if (impl_->wakeWrite) {
    // A full pipe already wakes the loop.
    (void)!write(impl_->wakeWrite.get(), "x", 1);
  }
}

void ProxyServer::Run() {
  Impl& s = *impl_;
  if (!s.listen) return;
  while (!s.stopping) {
    pollfd fds[2] = {{s.listen.get(), POLLIN, 0}, {s.wakeRead.get(), POLLIN, 0}};
    const int n = poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    {
      // Sessions that have ended.
      std::lock_guard lock(s.mutex);
      for (auto it = s.sessions.begin(); it != s.sessions.end();) {
        if (!it->done) {
          ++it;
          continue;
        }
        it->thread.join();
        it = s.sessions.erase(it);
      }
    }
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    for (;;) {
      UniqueFd fd(accept4(s.listen.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) break;
      // A head and its body go in two writes: neither may wait for the other's acknowledgement.
      const int one = 1;
      if (setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) continue;
      std::lock_guard lock(s.mutex);
      if (s.open >= s.options.maxConnections) {
        // Told at once rather than left to wait: the answer fits any socket buffer.
        (void)!send(fd.get(), kBusyAnswer, sizeof kBusyAnswer - 1, MSG_NOSIGNAL);
        continue;
      }
      ++s.open;
      SessionSlot& slot = s.sessions.emplace_back();
      slot.thread = std::thread([&s, &slot, owned = std::move(fd)]() mutable {
        s.Serve(std::move(owned), slot);
        std::lock_guard done(s.mutex);
        slot.done = true;
        slot.client = slot.upstream = nullptr;
        --s.open;
        s.changed.notify_all();
      });
    }
  }
  s.listen = UniqueFd();
  // The exchanges in flight may finish; idle connections close at once.
  std::unique_lock lock(s.mutex);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(s.options.drainMs);
  s.changed.wait_until(lock, deadline, [&s] { return s.open == 0; });
  s.aborting = true;
  for (SessionSlot& slot : s.sessions) {
    if (slot.client) slot.client->Abort();
    if (slot.upstream) slot.upstream->Abort();
  }
  s.changed.wait(lock, [&s] { return s.open == 0; });
  for (SessionSlot& slot : s.sessions)
    if (slot.thread.joinable()) slot.thread.join();
  s.sessions.clear();
  lock.unlock();
  s.pool.Clear();
}

}  // namespace drelk::proxy
