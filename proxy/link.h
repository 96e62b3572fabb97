// One connection of the proxy, to a client or to an upstream server: a non-blocking socket,
// plain or under TLS, read and written with a time-out on each wait.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

#include "model/unique_fd.h"
#include "net/tls_options.h"

namespace drelk::proxy {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtx = std::unique_ptr<SSL_CTX, SslCtxFree>;

// The context of an https listener from a PEM certificate (chain) and its key; null, with the
// reason in `error`, when either cannot be used.
SslCtx MakeServerTls(const std::string& certFile, const std::string& keyFile, std::string& error);
// The context of https upstream connections: the system's CA store plus `tls.caFile`, or no
// verification with `tls.insecure`; null, with the reason, when the CA file cannot be used.
SslCtx MakeClientTls(const TlsOptions& tls, std::string& error);

class Link {
 public:
  // What a read gave besides bytes.
  static constexpr long kClosed = 0;
  static constexpr long kFailed = -1;
  static constexpr long kTimedOut = -2;

  explicit Link(UniqueFd fd);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The server side of a TLS handshake; false with the reason.
  bool AcceptTls(SSL_CTX* ctx, int timeoutMs, std::string& why);
  // The client side, for `host` (SNI, and the name the certificate must hold when `verify`).
  bool ConnectTls(SSL_CTX* ctx, const std::string& host, bool verify, int timeoutMs,
                  std::string& why);

  // Up to `n` bytes, waiting at most `timeoutMs` for the first: their count, kClosed at the end
  // of the peer's data, kFailed (reason in `why`) or kTimedOut.
  long Read(char* buf, size_t n, int timeoutMs, std::string& why);
  // All of `data`, waiting at most `timeoutMs` each time the peer takes nothing; false with the
  // reason (a peer that stopped reading: "timed out").
  bool Write(std::string_view data, int timeoutMs, std::string& why);
  // Waits until the link can be read (or holds decrypted bytes); false after `timeoutMs`.
  bool WaitReadable(int timeoutMs) const;
  // The peer's data has ended or the connection broke, seen without waiting: a kept-alive
  // upstream connection the server has closed meanwhile.
  bool PeerGone() const;
  // No more writes (a TCP half-close; for TLS a close_notify first).
  void ShutdownWrite();
  // Ends every wait on this link at once, from any thread.
  void Abort();

  int fd() const { return fd_.get(); }
  bool tls() const { return ssl_ != nullptr; }

 private:
  bool Handshake(int timeoutMs, std::string& why, bool accept);
  bool WaitFor(short events, int timeoutMs) const;

  UniqueFd fd_;
  SSL* ssl_ = nullptr;
};

}  // namespace drelk::proxy
