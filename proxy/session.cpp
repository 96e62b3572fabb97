// One client connection of the proxy: its requests one after another, each forwarded to the
// upstream with its body streamed, the reply streamed back, and a Capture of each handed on.
#include <poll.h>

#include <chrono>
#include <optional>

#include "proxy/server_impl.h"

namespace drelk::proxy {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPiece = 64 * 1024;
// Waits are cut into slices this long so that a stop is seen.
constexpr int kSliceMs = 200;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 502:
      return "Bad Gateway";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

void Keep(std::string& copy, std::string_view piece, size_t most) {
  if (copy.size() < most) copy.append(piece.substr(0, most - copy.size()));
}

// Which of two links can be read now, within `timeoutMs`: bit 1 the first, bit 2 the second.
int Readable(const Link* a, const Link* b, int timeoutMs) {
  int ready = 0;
  if (a && a->tls() && a->WaitReadable(0)) ready |= 1;
  if (b && b->tls() && b->WaitReadable(0)) ready |= 2;
  if (ready) return ready;
  pollfd fds[2];
  nfds_t n = 0;
  if (a) fds[n++] = {a->fd(), POLLIN, 0};
  if (b) fds[n++] = {b->fd(), POLLIN, 0};
  if (poll(fds, n, timeoutMs) <= 0) return 0;
  nfds_t i = 0;
  if (a && fds[i++].revents) ready |= 1;
  if (b && fds[i].revents) ready |= 2;
  return ready;
}

class Session {
 public:
  Session(ProxyServer::Impl& server, SessionSlot& slot, std::unique_ptr<Link> client)
      : s_(server), o_(server.options), slot_(slot), client_(std::move(client)) {}

  void Run() {
    if (s_.serverTls) {
      std::string why;
      if (!client_->AcceptTls(s_.serverTls.get(), o_.idleTimeoutMs, why)) return;
    }
    while (!s_.stopping && Exchange()) {
    }
  }

 private:
  // One request and its reply; false when the connection is to close.
  bool Exchange();
  // The next request's head into `head` (up to its blank line); false when the connection is
  // to close (the client left, stayed idle, the proxy stops, or the head was refused).
  bool ReadHead(std::string& head);
  bool Tunnel(Capture& c);
  // The proxy's own answer; the connection closes after it.
  void Answer(Capture& c, int status, const std::string& why);
  std::unique_ptr<Link> OpenUpstream(const Origin& origin, std::string& why);
  void Hand(Capture& c) {
    if (s_.sink) s_.sink(std::move(c));
  }

  ProxyServer::Impl& s_;
  const ProxyOptions& o_;
  SessionSlot& slot_;
  std::unique_ptr<Link> client_;
  std::string in_;  // bytes from the client not yet used
  char buf_[kPiece];
};

bool Session::ReadHead(std::string& head) {
  int idleMs = 0;
  for (;;) {
    while (in_.starts_with("\r\n")) in_.erase(0, 2);
    if (const size_t end = HeadEnd(in_); end != std::string::npos) {
      if (end > o_.maxHeaderBytes) break;
      head = in_.substr(0, end - 4);
      in_.erase(0, end);
      return true;
    }
    if (in_.size() > o_.maxHeaderBytes) break;
    if (in_.empty() && s_.stopping) return false;
    std::string why;
    const long got = client_->Read(buf_, sizeof buf_, kSliceMs, why);
    if (got == Link::kTimedOut) {
      idleMs += kSliceMs;
      if (idleMs < o_.idleTimeoutMs && !s_.aborting) continue;
      if (!in_.empty()) {
        Capture c;
        c.startedMs = NowMs();
        Answer(c, 408, "the request head did not arrive within the idle time");
      }
      return false;
    }
    if (got <= 0) return false;
    idleMs = 0;
    in_.append(buf_, static_cast<size_t>(got));
  }
  Capture c;
  c.startedMs = NowMs();
  Answer(c, 431, "the request head is larger than " + std::to_string(o_.maxHeaderBytes) + " bytes");
  return false;
}

void Session::Answer(Capture& c, int status, const std::string& why) {
  const std::string body = why + "\n";
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  std::string ignored;
  // The client may be gone already; the record says what it was told.
  (void)client_->Write(answer, o_.idleTimeoutMs, ignored);
  c.status = status;
  if (c.end == Capture::End::Complete) c.end = Capture::End::Refused;
  if (c.reason.empty()) c.reason = why;
  c.replyHeads = answer.substr(0, answer.size() - body.size());
  c.replyBody = body;
  c.replyBytes = body.size();
  Hand(c);
}

std::unique_ptr<Link> Session::OpenUpstream(const Origin& origin, std::string& why) {
  std::unique_ptr<Link> link = ConnectTcp(origin.host, origin.port, o_.connectTimeoutMs, why);
  if (link && origin.https &&
      !link->ConnectTls(s_.clientTls.get(), origin.host, !o_.upstreamTls.insecure,
                        o_.connectTimeoutMs, why))
    return nullptr;
  return link;
}

bool Session::Tunnel(Capture& c) {
  c.tunnel = true;
  Origin to;
  std::string why;
  // The authority form "host:port".
  if (!ParseOrigin("http://" + c.target, to, why) || c.target.find('/') != std::string::npos ||
      c.target.rfind(':') == std::string::npos) {
    Answer(c, 400, "CONNECT needs host:port");
    return false;
  }
  c.origin = to.host + ":" + std::to_string(to.port);
  const auto began = Clock::now();
  std::unique_ptr<Link> up = ConnectTcp(to.host, to.port, o_.connectTimeoutMs, why);
  if (!up) {
    c.end = Capture::End::UpstreamFailed;
    Answer(c, 502, why);
    return false;
  }
  s_.SetUpstream(slot_, up.get());
  const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";
  if (!client_->Write(established, o_.idleTimeoutMs, why)) {
    c.end = Capture::End::ClientGone;
    c.reason = why;
  } else {
    c.status = 200;
    c.replyHeads = established;
  }
  // Bytes the client sent behind its CONNECT head go first.
  if (!in_.empty() && c.end == Capture::End::Complete) {
    if (!up->Write(in_, o_.idleTimeoutMs, why)) {
      c.end = Capture::End::UpstreamFailed;
      c.reason = why;
    }
    c.bytesUp += in_.size();
    in_.clear();
  }
  bool clientOpen = true, upOpen = true;
  int idleMs = 0;
  while (c.end == Capture::End::Complete && (clientOpen || upOpen) && !s_.aborting) {
    const int ready =
        Readable(clientOpen ? client_.get() : nullptr, upOpen ? up.get() : nullptr, kSliceMs);
    if (!ready) {
      idleMs += kSliceMs;
      if (idleMs >= o_.idleTimeoutMs) {
        c.reason = "idle for " + std::to_string(o_.idleTimeoutMs / 1000) + " s";
        break;
      }
      continue;
    }
    idleMs = 0;
    auto pass = [&](Link& from, Link& to2, bool& open, uint64_t& count, Capture::End broke) {
      const long got = from.Read(buf_, sizeof buf_, 0, why);
      if (got == Link::kTimedOut) return;
      if (got <= 0) {
        open = false;
        to2.ShutdownWrite();
        if (got == Link::kFailed) {
          c.end = broke;
          c.reason = why;
        }
        return;
      }
      count += static_cast<uint64_t>(got);
      if (!to2.Write(std::string_view(buf_, static_cast<size_t>(got)), o_.idleTimeoutMs, why)) {
        c.end = broke == Capture::End::ClientGone ? Capture::End::UpstreamFailed
                                                  : Capture::End::ClientGone;
        c.reason = why;
      }
    };
    if (ready & 1) pass(*client_, *up, clientOpen, c.bytesUp, Capture::End::ClientGone);
    if ((ready & 2) && c.end == Capture::End::Complete)
      pass(*up, *client_, upOpen, c.bytesDown, Capture::End::UpstreamFailed);
  }
  if (s_.aborting && c.end == Capture::End::Complete && (clientOpen || upOpen)) {
    c.end = Capture::End::Stopped;
    c.reason = "the proxy stopped";
  }
  c.upstreamSeconds = std::chrono::duration<double>(Clock::now() - began).count();
  s_.SetUpstream(slot_, nullptr);
  Hand(c);
  return false;
}

bool Session::Exchange() {
  std::string headText;
  if (!ReadHead(headText)) return false;
  Capture c;
  c.startedMs = NowMs();
  c.clientTls = client_->tls();
  std::string why;
  std::optional<Head> request = ParseRequestHead(headText, why);
  if (!request) {
    const size_t sp = headText.find(' ');
    c.method = headText.substr(0, std::min(sp, size_t{32}));
    Answer(c, 400, why);
    return false;
  }
  c.method = request->method;
  c.target = request->target;
  std::optional<Framing> framing = RequestFraming(*request, why);
  if (!framing) {
    Answer(c, 400, why);
    return false;
  }
  if (request->method == "CONNECT") {
    if (s_.forward) return Tunnel(c);
    Answer(c, 400, "CONNECT is served in forward mode only");
    return false;
  }

  // Where the request goes, and its target there.
  Origin to = s_.origin;
  std::string path = request->target;
  if (s_.forward) {
    if (!path.starts_with("http://")) {
      Answer(c, 400,
             path.starts_with("https://")
                 ? "https goes through CONNECT"
                 : "a forward proxy needs the absolute form http://host/path");
      return false;
    }
    const size_t slash = path.find_first_of("/?", 7);
    const std::string origin = path.substr(0, slash);
    if (!ParseOrigin(origin, to, why)) {
      Answer(c, 400, why);
      return false;
    }
    path = slash == std::string::npos ? "/" : path.substr(slash);
    if (path.front() == '?') path = "/" + path;
  }
  c.origin = to.Base();
  c.path = path;
  c.upstreamTls = to.https;

  // The head as the upstream gets it: the same line (origin form in forward mode), the fields
  // that are not the hop's own, Host naming the upstream.
  Head& out = c.request;
  out.method = request->method;
  out.target = path;
  out.version = request->version;
  out.startLine =
      s_.forward ? request->method + " " + path + " " + request->version : request->startLine;
  out.fields = EndToEndFields(*request, s_.forward);
  bool hostSet = false;
  for (Field& f : out.fields) {
    if (!SameName(f.name, "Host")) continue;
    if (hostSet) {
      Answer(c, 400, "two Host lines");
      return false;
    }
    f.value = to.Authority();
    f.line = f.name + ": " + f.value;
    hostSet = true;
  }
  if (!hostSet) out.fields.insert(out.fields.begin(), Field{"Host", to.Authority(), {}});
  c.sentHead = out.Serialize();

  const bool clientWantsClose =
      request->version == "HTTP/1.0" ||
      (request->Find("Connection") && HasToken(request->Find("Connection")->value, "close"));

  // The upstream connection: a kept one (tried again on a new one if it turns out closed before
  // anything came back), else a new one.
  const auto began = Clock::now();
  const std::string key = to.Base();
  ChunkedReader chunks;
  uint64_t left = framing->kind == BodyKind::Length ? framing->length : 0;
  bool bodyDone = framing->kind == BodyKind::None;
  if (framing->kind == BodyKind::Length)
    c.requestBody.reserve(static_cast<size_t>(std::min<uint64_t>(framing->length, o_.copyBytes)));
  // The body bytes already here go out with the head, in one write: the upstream is not woken
  // for a head whose body follows a moment later.
  const size_t first = static_cast<size_t>(std::min<uint64_t>(left, in_.size()));
  std::unique_ptr<Link> up = s_.pool.Take(key);
  bool sent = false;
  for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
    if (!up) up = OpenUpstream(to, why);
    if (!up) break;
    s_.SetUpstream(slot_, up.get());
    sent = up->Write(first ? c.sentHead + in_.substr(0, first) : c.sentHead, o_.idleTimeoutMs, why);
    if (!sent) {
      s_.SetUpstream(slot_, nullptr);
      up.reset();
    }
  }
  if (sent && first) {
    c.requestBytes += first;
    Keep(c.requestBody, std::string_view(in_).substr(0, first), o_.copyBytes);
    left -= first;
    bodyDone = left == 0;
    in_.erase(0, first);
  }
  if (!sent) {
    s_.SetUpstream(slot_, nullptr);
    c.end = Capture::End::UpstreamFailed;
    Answer(c, 502, why);
    return false;
  }

  // The body goes on as it comes while the upstream's answer is watched for: an interim answer
  // (100 Continue) is relayed, a final one ends the body's forwarding.
  std::string reply;  // bytes from the upstream not yet used
  std::optional<Head> final;
  int idleMs = 0;
  auto fail = [&](Capture::End end, std::string reason, bool answer502) {
    s_.SetUpstream(slot_, nullptr);
    up.reset();
    c.end = s_.aborting ? Capture::End::Stopped : end;
    if (s_.aborting) reason = "the proxy stopped: " + reason;
    c.upstreamSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (answer502) {
      Answer(c,
             end == Capture::End::Refused          ? 400
             : end == Capture::End::UpstreamSilent ? 504
                                                   : 502,
             reason);
    } else {
      c.reason = std::move(reason);
      Hand(c);
    }
    return false;
  };
  while (!final) {
    if (!bodyDone && !in_.empty()) {
      size_t used;
      std::string data;
      if (framing->kind == BodyKind::Chunked) {
        used = chunks.Feed(in_, &data);
        if (chunks.Failed()) return fail(Capture::End::Refused, "a malformed chunked body", true);
        bodyDone = chunks.Done();
      } else {
        used = static_cast<size_t>(std::min<uint64_t>(left, in_.size()));
        data = in_.substr(0, used);
        left -= used;
        bodyDone = left == 0;
      }
      c.requestBytes += data.size();
      Keep(c.requestBody, data, o_.copyBytes);
      if (!up->Write(std::string_view(in_).substr(0, used), o_.idleTimeoutMs, why))
        return fail(Capture::End::UpstreamFailed, "sending the body: " + why, true);
      in_.erase(0, used);
      continue;
    }
    const int ready = Readable(bodyDone ? nullptr : client_.get(), up.get(), kSliceMs);
    if (!ready) {
      idleMs += kSliceMs;
      if (s_.aborting) return fail(Capture::End::Stopped, "waiting for the upstream", false);
      if (idleMs < o_.idleTimeoutMs) continue;
      if (!bodyDone)
        return fail(Capture::End::ClientGone, "the request body stopped arriving", false);
      return fail(Capture::End::UpstreamSilent, "the upstream sent nothing for the idle time",
                  true);
    }
    idleMs = 0;
    if (ready & 1) {
      const long got = client_->Read(buf_, sizeof buf_, 0, why);
      if (got == Link::kClosed || got == Link::kFailed)
        return fail(Capture::End::ClientGone,
                    "the client hung up during the request body" +
                        (got == Link::kFailed ? ": " + why : std::string()),
                    false);
      if (got > 0) in_.append(buf_, static_cast<size_t>(got));
    }
    if (ready & 2) {
      const long got = up->Read(buf_, sizeof buf_, 0, why);
      if (got == Link::kClosed || got == Link::kFailed)
        return fail(Capture::End::UpstreamFailed,
                    got == Link::kClosed ? "the upstream closed without an answer"
                                         : "the upstream broke off: " + why,
                    true);
      if (got > 0) reply.append(buf_, static_cast<size_t>(got));
      // Interim answers are relayed as they are; the final one ends this loop.
      for (;;) {
        const size_t end = HeadEnd(reply);
        if (end == std::string::npos) break;
        std::optional<Head> head =
            ParseResponseHead(std::string_view(reply).substr(0, end - 4), why);
        if (!head) return fail(Capture::End::UpstreamFailed, "the upstream's answer: " + why, true);
        c.replyHeads += reply.substr(0, end);
        if (head->status >= 200 || head->status == 101) {
          final = std::move(head);
          reply.erase(0, end);
          break;
        }
        // An HTTP/1.0 client knows no interim answers.
        if (request->version == "HTTP/1.1" &&
            !client_->Write(std::string_view(reply).substr(0, end), o_.idleTimeoutMs, why))
          return fail(Capture::End::ClientGone, "the client hung up: " + why, false);
        reply.erase(0, end);
      }
      if (!final && reply.size() > o_.maxHeaderBytes)
        return fail(Capture::End::UpstreamFailed, "the upstream's answer head is too large", true);
    }
  }
  c.status = final->status;
  std::optional<Framing> replyFraming = ResponseFraming(*final, request->method, why);
  if (!replyFraming || final->status == 101)
    return fail(Capture::End::UpstreamFailed,
                replyFraming ? "the upstream switched protocols" : "the upstream's answer: " + why,
                true);

  // The reply head as received, its hop's own fields aside; a connection that ends with this
  // exchange says so.
  const bool closeAfter =
      clientWantsClose || !bodyDone || replyFraming->kind == BodyKind::UntilClose || s_.stopping;
  Head back = *final;
  back.fields = EndToEndFields(*final, false);
  if (closeAfter) back.fields.push_back({"Connection", "close", {}});
  // The head goes with the first body bytes when they are here already.
  std::string front = back.Serialize();
  if (reply.empty() || replyFraming->kind == BodyKind::None) {
    if (!client_->Write(front, o_.idleTimeoutMs, why))
      return fail(why == "timed out" ? Capture::End::ClientTooSlow : Capture::End::ClientGone,
                  "the client took no reply: " + why, false);
    front.clear();
  }

  // The body, as it comes.
  ChunkedReader replyChunks;
  uint64_t replyLeft = replyFraming->kind == BodyKind::Length ? replyFraming->length : 0;
  c.replyBody.reserve(static_cast<size_t>(std::min<uint64_t>(replyLeft, o_.copyBytes)));
  bool replyDone = replyFraming->kind == BodyKind::None;
  idleMs = 0;
  while (!replyDone) {
    if (!reply.empty()) {
      size_t used = reply.size();
      std::string data;
      if (replyFraming->kind == BodyKind::Chunked) {
        used = replyChunks.Feed(reply, &data);
        if (replyChunks.Failed())
          return fail(Capture::End::UpstreamFailed, "a malformed chunked reply", false);
        replyDone = replyChunks.Done();
      } else if (replyFraming->kind == BodyKind::Length) {
        used = static_cast<size_t>(std::min<uint64_t>(replyLeft, reply.size()));
        data = reply.substr(0, used);
        replyLeft -= used;
        replyDone = replyLeft == 0;
      } else {
        data = reply;
      }
      const bool written =
          front.empty()
              ? client_->Write(std::string_view(reply).substr(0, used), o_.idleTimeoutMs, why)
              : client_->Write(front + reply.substr(0, used), o_.idleTimeoutMs, why);
      front.clear();
      if (!written)
        return fail(why == "timed out" ? Capture::End::ClientTooSlow : Capture::End::ClientGone,
                    why == "timed out" ? "the client took no reply byte for the idle time"
                                       : "the client hung up during the reply: " + why,
                    false);
      c.replyBytes += data.size();
      Keep(c.replyBody, data, o_.copyBytes);
      reply.erase(0, used);
      continue;
    }
    const long got = up->Read(buf_, sizeof buf_, kSliceMs, why);
    if (got == Link::kTimedOut) {
      idleMs += kSliceMs;
      if (s_.aborting) return fail(Capture::End::Stopped, "during the reply", false);
      if (idleMs >= o_.idleTimeoutMs)
        return fail(Capture::End::UpstreamSilent, "the reply stopped arriving", false);
      continue;
    }
    idleMs = 0;
    if (got == Link::kClosed && replyFraming->kind == BodyKind::UntilClose) break;
    if (got <= 0)
      return fail(Capture::End::UpstreamFailed,
                  got == Link::kClosed ? "the upstream closed during the reply"
                                       : "the upstream broke off during the reply: " + why,
                  false);
    reply.append(buf_, static_cast<size_t>(got));
  }
  c.upstreamSeconds = std::chrono::duration<double>(Clock::now() - began).count();
  s_.SetUpstream(slot_, nullptr);
  const Field* upConnection = final->Find("Connection");
  const bool reusable = bodyDone && reply.empty() && replyFraming->kind != BodyKind::UntilClose &&
                        final->version == "HTTP/1.1" &&
                        !(upConnection && HasToken(upConnection->value, "close"));
  if (reusable) s_.pool.Give(key, std::move(up));
  Hand(c);
  return !closeAfter;
}

}  // namespace

void ProxyServer::Impl::Serve(UniqueFd fd, SessionSlot& slot) {
  auto client = std::make_unique<Link>(std::move(fd));
  {
    std::lock_guard lock(mutex);
    slot.client = client.get();
    if (aborting) client->Abort();
  }
  // The session's buffer is large: it lives on the heap, not the thread's stack.
  auto session = std::make_unique<Session>(*this, slot, std::move(client));
  session->Run();
  std::lock_guard lock(mutex);
  slot.client = nullptr;
}

}  // namespace drelk::proxy
