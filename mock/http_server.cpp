/*
 * A single-threaded HTTP/1.x server on epoll that passes complete requests to a handler and queues
 * the answers. Listen must succeed before Run, which loops over socket events: Accept adds
 * connections, Read collects bytes, Parse cuts whole requests out of them in order and Flush sends
 * what is queued. Flush calls Parse again for requests held back behind a large answer. Read,
 * Parse and Flush can each close and destroy the connection they are given, so a caller must look
 * its descriptor up again before touching it.
 */
#include "mock/http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>
#include <vector>

namespace drelk::mock {
namespace {

using Clock = std::chrono::steady_clock;

// A kept-alive connection without traffic, or a request that stops arriving, is closed after
// this long.
constexpr auto kIdle = std::chrono::seconds(5);
constexpr size_t kMaxHead = 64 * 1024;
// Bytes of answers waiting for the client before the connection's further requests wait too.
constexpr size_t kMaxQueued = size_t{1} << 20;
constexpr int kBacklog = 1024;

const char* Reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    // The handler may choose a status that is not listed; it is still sent, with this text.
    default:
      return "Unknown";
  }
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// True when the comma-separated header value holds `token` (any case).
bool HasToken(std::string_view value, std::string_view token) {
  // Compares whole items, not substrings: "keep-alive, Close" holds the token "close", while
  // "closed" does not.
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualsIgnoreCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<size_t> ParseSize(std::string_view digits, int base) {
  // Fifteen hex digits fill 60 bits, so neither the value nor its later sum with a body size can
  // overflow a 64-bit size_t.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  size_t v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'                 ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return std::nullopt;
    // For example "1a" in base 16 gives 1, then 1 * 16 + 10 = 26. Signs and blanks are refused
    // above, as they are not digits.
    v = v * static_cast<size_t>(base) + static_cast<size_t>(d);
  }
  return v;
}

// Partial means waiting for more bytes; Bad is answered with 400 and TooLarge with 413.
enum class Chunked { Whole, Partial, Bad, TooLarge };

// Decodes a chunked body that starts at `at` of `in`; on Whole, `end` is where the next request
// starts. Extensions and trailers are skipped.
Chunked DecodeChunked(std::string_view in, size_t at, size_t maxBody, std::string& body,
                      size_t& end) {
  // Nothing is remembered between calls: after a Partial, the next call decodes from the first
  // chunk again. For "5\r\nhello\r\n0\r\n\r\n" starting at 0, `at` goes to 3, past the data to 10
  // and past the zero size to 13, and `end` is 15.
  body.clear();
  for (;;) {
    size_t eol = in.find("\r\n", at);
    if (eol == std::string_view::npos)
      return in.size() - at > 1024 ? Chunked::Bad : Chunked::Partial;
    std::string_view line = in.substr(at, eol - at);
    // Without a ';' the find gives npos, and substr keeps the whole line.
    line = line.substr(0, line.find(';'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::optional<size_t> size = ParseSize(line, 16);
    if (!size) return Chunked::Bad;
    at = eol + 2;
    if (*size == 0) {
      // Trailer lines up to an empty one.
      for (;;) {
        size_t next = in.find("\r\n", at);
        if (next == std::string_view::npos) return Chunked::Partial;
        if (next == at) {
          end = at + 2;
          return Chunked::Whole;
        }
        at = next + 2;
      }
    }
    // Tested before the chunk has arrived, so an announced size over the limit is refused without
    // buffering its data.
    if (body.size() + *size > maxBody) return Chunked::TooLarge;
    if (in.size() < at + *size + 2) return Chunked::Partial;
    // The line break after the data must be exactly where the size says; anything else means the
    // framing is lost.
    if (in.substr(at + *size, 2) != "\r\n") return Chunked::Bad;
    body.append(in.substr(at, *size));
    at += *size + 2;
  }
}

}  // namespace

// State of one client, owned by the table and destroyed by HttpServer::Close. `in` holds bytes not
// yet parsed into requests, and the part of `out` before `outAt` has been sent.
struct HttpServer::Connection {
  int fd = -1;
  std::string in;
  std::string out;  // answers not yet taken by the socket
  size_t outAt = 0;
  uint64_t answersQueued = 0;  // whole answers in `out`
  bool closeWhenFlushed = false;
  // Cleared after each request, so that the next one on the connection can get its own 100
  // Continue.
  bool continueSent = false;
  // Mirrors what epoll was last told, which lets Watch skip needless system calls.
  bool watchingOut = false;
  bool reading = true;   // false once an answer said "Connection: close" or the client finished
  bool blocked = false;  // requests wait until the queued answers have gone
  Clock::time_point active = Clock::now();
};

// Keyed by descriptor because that is what an epoll event carries.
struct HttpServer::Table {
  std::unordered_map<int, std::unique_ptr<Connection>> byFd;
};

// A failure to create either descriptor is not reported here; Listen checks both.
HttpServer::HttpServer(Handler handler, std::function<void()> afterRound, size_t maxBody)
    : handler_(std::move(handler)),
      afterRound_(std::move(afterRound)),
      maxBody_(maxBody),
      connections_(std::make_unique<Table>()) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpServer::~HttpServer() {
  for (auto& [fd, c] : connections_->byFd) close(fd);
  if (listen_ >= 0) close(listen_);
  if (wake_ >= 0) close(wake_);
  if (epoll_ >= 0) close(epoll_);
}

// Returns the port in use, or -1 with the reason in `error`.
int HttpServer::Listen(const std::string& host, int port, std::string& error) {
  if (epoll_ < 0 || wake_ < 0) {
    error = std::string("cannot set up the event loop: ") + std::strerror(errno);
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // getaddrinfo returns its own codes, which need gai_strerror and not strerror.
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    error = gai_strerror(rc);
    return -1;
  }
  error = "no address";
  // Stops at the first address that can be bound. If none can, `error` keeps the reason of the
  // last one tried.
  for (addrinfo* ai = found; ai && listen_ < 0; ai = ai->ai_next) {
    // Accept calls accept4 until it would block, so the listening socket has to be non-blocking.
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
      error = std::strerror(errno);
      close(fd);
      continue;
    }
    listen_ = fd;
  }
  freeaddrinfo(found);
  if (listen_ < 0) return -1;
  // Asks the socket for its port, since port 0 lets the system pick one.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error = std::strerror(errno);
    return -1;
  }
  const int bound = addr.ss_family == AF_INET6
                        ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                        : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  epoll_event listenEvent{};
  listenEvent.events = EPOLLIN;
  listenEvent.data.fd = listen_;
  epoll_event wakeEvent{};
  wakeEvent.events = EPOLLIN;
  wakeEvent.data.fd = wake_;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &listenEvent) != 0 ||
      epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wakeEvent) != 0) {
    error = std::strerror(errno);
    return -1;
  }
  return bound;
}

// Only writes to the eventfd and leaves connections alone; Run does the rest on its own thread.
void HttpServer::Stop() {
  const uint64_t one = 1;
  // A full counter already wakes the loop.
  (void)!write(wake_, &one, sizeof one);
}

// Returns true after Stop, and false when there is no listening socket or epoll_wait fails.
bool HttpServer::Run() {
  if (listen_ < 0) return false;
  std::vector<epoll_event> events(256);
  auto lastSweep = Clock::now();
  for (;;) {
    // The one-second timeout lets the idle sweep run even when no socket has traffic.
    int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 1000);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<size_t>(i)].data.fd;
      const uint32_t what = events[static_cast<size_t>(i)].events;
      // Remaining events of this round are dropped. The counter is not read back, so a Stop made
      // before Run still ends it.
      if (fd == wake_) {
        if (afterRound_) afterRound_();
        return true;
      }
      if (fd == listen_) {
        Accept();
        continue;
      }
      auto it = connections_->byFd.find(fd);
      if (it == connections_->byFd.end()) continue;
      Connection& c = *it->second;
      if (what & EPOLLOUT) Flush(c);
      // Flush may have closed the connection, so `c` is used again only if the descriptor is still
      // in the table.
      if (connections_->byFd.count(fd) && (what & (EPOLLIN | EPOLLHUP | EPOLLERR))) Read(c);
    }
    if (afterRound_) afterRound_();
    const auto now = Clock::now();
    if (now - lastSweep >= std::chrono::seconds(1)) {
      lastSweep = now;
      // Collected first, because Close erases from the map this loop walks.
      std::vector<int> idle;
      for (auto& [fd, c] : connections_->byFd)
        if (now - c->active > kIdle) idle.push_back(fd);
      for (int fd : idle) Close(fd);
    }
  }
}

// Takes every waiting client, until accept4 fails.
void HttpServer::Accept() {
  for (;;) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the rest wait in the backlog until a connection closes, and the
      // listening socket is not watched meanwhile (it would wake the loop without end).
      if (errno == EMFILE || errno == ENFILE) PauseAccepting(true);
      return;
    }
    // Answers are one send each, so nothing is gained by holding a small one back.
    const int one = 1;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
      close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    connections_->byFd[fd] = std::move(c);
  }
}

// Erasing the entry destroys the Connection, so references to it dangle from here on. The
// descriptor just freed may be what a paused Accept was waiting for.
void HttpServer::Close(int fd) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  connections_->byFd.erase(fd);
  if (acceptPaused_) PauseAccepting(false);
}

void HttpServer::PauseAccepting(bool pause) {
  epoll_event event{};
  event.events = pause ? 0u : EPOLLIN;
  event.data.fd = listen_;
  // The flag follows only a change that epoll accepted, so a resume that failed is tried again at
  // the next Close.
  if (epoll_ctl(epoll_, EPOLL_CTL_MOD, listen_, &event) == 0) acceptPaused_ = pause;
}

// EPOLLOUT is asked for only while bytes are waiting: an idle socket is nearly always writable and
// would wake the loop without end.
void HttpServer::Watch(Connection& c) {
  const bool wantOut = c.outAt < c.out.size();
  if (wantOut == c.watchingOut) return;
  epoll_event event{};
  event.events = EPOLLIN | (wantOut ? EPOLLOUT : 0u);
  event.data.fd = c.fd;
  if (epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event) == 0) c.watchingOut = wantOut;
}

void HttpServer::Read(Connection& c) {
  const int fd = c.fd;
  char buf[16384];
  for (;;) {
    ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got > 0) {
      c.active = Clock::now();
      // Once reading is off, bytes are still taken from the socket but thrown away.
      if (c.reading) c.in.append(buf, static_cast<size_t>(got));
      // A short read means the socket is empty for now. Anything that arrives later raises a new
      // event, as epoll is level-triggered here.
      if (static_cast<size_t>(got) < sizeof buf) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The client is gone or has finished sending: what it asked for so far is still answered.
    Parse(c);
    // Parse ends in Flush, which may have closed the connection and destroyed `c`.
    if (!connections_->byFd.count(fd)) return;
    c.reading = false;
    c.closeWhenFlushed = true;
    // With nothing left to send it closes at once; otherwise Flush closes after the last byte.
    if (c.outAt >= c.out.size()) Close(fd);
    return;
  }
  Parse(c);
}

// `at` counts the bytes of c.in used so far, and they are erased together at the end. A request
// that is still incomplete stays in c.in and is parsed from its start when more arrives.
void HttpServer::Parse(Connection& c) {
  size_t at = 0;
  for (;;) {
    if (!c.reading) break;
    // Keeps a client that sends requests but does not read answers from growing `out` with each
    // one. Flush lifts the block when the queue is empty.
    if (c.out.size() - c.outAt >= kMaxQueued) {
      c.blocked = true;
      break;
    }
    std::string_view in(c.in);
    in.remove_prefix(at);
    // Blank lines before a request are allowed.
    while (in.substr(0, 2) == "\r\n") {
      in.remove_prefix(2);
      at += 2;
    }
    const size_t headEnd = in.find("\r\n\r\n");
    // A request that cannot be framed ends the connection after its answer.
    auto fail = [&](int status) {
      c.reading = false;
      c.closeWhenFlushed = true;
      c.out += "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ++c.answersQueued;
    };
    if (headEnd == std::string_view::npos) {
      if (in.size() > kMaxHead) fail(431);
      break;
    }
    std::string_view head = in.substr(0, headEnd);
    const size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    // The target lies between the first and the last space, so "GET /a b HTTP/1.1" gives "/a b". A
    // line with a single space has sp1 equal to sp2 and is refused.
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1 || sp1 == 0 || sp2 + 1 >= line.size()) {
      fail(400);
      break;
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
      // Another HTTP version gets 505; a line that does not end in an HTTP version gets 400.
      fail(version.substr(0, 5) == "HTTP/" ? 505 : 400);
      break;
    }
    // HTTP/1.1 keeps the connection open by default and HTTP/1.0 closes it; a Connection header
    // can change either.
    bool keepAlive = version == "HTTP/1.1";
    std::optional<size_t> length;
    bool chunked = false, expectContinue = false, badHeader = false;
    for (std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
         !rest.empty();) {
      size_t eol = rest.find("\r\n");
      std::string_view field = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? "" : rest.substr(eol + 2);
      size_t colon = field.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        badHeader = true;
        break;
      }
      std::string_view name = field.substr(0, colon), value = field.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      if (EqualsIgnoreCase(name, "content-length")) {
        std::optional<size_t> v = ParseSize(value, 10);
        // A repeated Content-Length is accepted only when the values agree.
        if (!v || (length && *length != *v)) badHeader = true;
        length = v;
      } else if (EqualsIgnoreCase(name, "transfer-encoding")) {
        if (!HasToken(value, "chunked")) badHeader = true;  // no other coding is understood
        chunked = true;
      } else if (EqualsIgnoreCase(name, "connection")) {
        if (HasToken(value, "close")) keepAlive = false;
        if (HasToken(value, "keep-alive")) keepAlive = true;
      } else if (EqualsIgnoreCase(name, "expect")) {
        expectContinue = HasToken(value, "100-continue");
      }
    }
    // A length together with chunked coding would give two answers to where the next request
    // starts, so it is refused.
    if (badHeader || (chunked && length)) {
      fail(400);
      break;
    }
    const size_t bodyAt = headEnd + 4;
    std::string body;
    size_t end = bodyAt;
    if (chunked) {
      Chunked state = DecodeChunked(in, bodyAt, maxBody_, body, end);
      if (state == Chunked::Bad || state == Chunked::TooLarge) {
        fail(state == Chunked::Bad ? 400 : 413);
        break;
      }
      if (state == Chunked::Partial) {
        // Parse meets the same unfinished request again with each part that arrives; the flag
        // keeps the interim answer to one. It is not counted as an answer.
        if (expectContinue && !c.continueSent) {
          c.out += "HTTP/1.1 100 Continue\r\n\r\n";
          c.continueSent = true;
        }
        break;
      }
    } else if (length) {
      // Refused on the announced length, before the body is waited for.
      if (*length > maxBody_) {
        fail(413);
        break;
      }
      if (in.size() < bodyAt + *length) {
        if (expectContinue && !c.continueSent) {
          c.out += "HTTP/1.1 100 Continue\r\n\r\n";
          c.continueSent = true;
        }
        break;
      }
      body.assign(in.substr(bodyAt, *length));
      end = bodyAt + *length;
    }
    // `end` is counted from the start of `in`, which already begins at `at`, hence the addition.
    // After requests of 40 and 60 bytes `at` is 100.
    at += end;
    c.continueSent = false;
    // A body sent with another method is still read past, so that the next request is found, but
    // the handler gets an empty view.
    const bool takesBody =
        method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
    Answer a;
    try {
      // The views point into c.in and `body` and hold only during the call; a handler that needs
      // them later must copy them.
      a = handler_(method, target, takesBody ? std::string_view(body) : std::string_view());
    } catch (const std::exception&) {
      a = Answer{};
      a.status = 500;
      a.body.clear();
    }
    std::string response = "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) +
                           "\r\nContent-Type: " + a.contentType +
                           "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n" +
                           (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
    c.out += response;
    // An answer to HEAD keeps the Content-Length of the body but leaves the body out.
    if (method != "HEAD") c.out += a.body;
    ++c.answersQueued;
    if (!keepAlive) {
      c.reading = false;
      c.closeWhenFlushed = true;
    }
  }
  c.in.erase(0, at);
  // Bytes after the last request that will be answered are dropped.
  if (!c.reading) c.in.clear();
  Flush(c);
}

void HttpServer::Flush(Connection& c) {
  const int fd = c.fd;
  while (c.outAt < c.out.size()) {
    // MSG_NOSIGNAL turns a send to a vanished client into an error here, where SIGPIPE would by
    // default end the process.
    ssize_t sent = send(fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL);
    if (sent > 0) {
      c.outAt += static_cast<size_t>(sent);
      c.active = Clock::now();
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Answers still queued are lost and are not added to served_.
    Close(fd);
    return;
  }
  if (c.outAt >= c.out.size()) {
    // Counted only when the whole queue has gone out, so served_ grows in steps when several
    // answers were waiting.
    served_ += c.answersQueued;
    c.answersQueued = 0;
    c.out.clear();
    c.outAt = 0;
    if (c.closeWhenFlushed) {
      Close(fd);
      return;
    }
    // Requests that waited behind a large answer.
    if (c.blocked) {
      // Cleared before Parse, which may set it again. Parse may also destroy `c`, so nothing may
      // follow it but the return.
      c.blocked = false;
      Watch(c);
      Parse(c);
      return;
    }
  }
  Watch(c);
}

}  // namespace drelk::mock
