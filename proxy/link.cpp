#include "proxy/link.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace drelk::proxy {

namespace {

// OpenSSL's words for the error at the front of its queue, or `fallback`.
std::string SslError(const char* fallback) {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

bool ReadableFile(const std::string& path, std::string& error, const char* what) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = std::string(what) + " " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = std::string(what) + " " + path + ": not a regular file";
    return false;
  }
  if (static_cast<size_t>(st.st_size) > kMaxCaFileBytes) {
    error = std::string(what) + " " + path + ": larger than " +
            std::to_string(kMaxCaFileBytes >> 20) + " MiB";
    return false;
  }
  return true;
}

}  // namespace

SslCtx MakeServerTls(const std::string& certFile, const std::string& keyFile, std::string& error) {
  if (!ReadableFile(certFile, error, "--tls-cert") || !ReadableFile(keyFile, error, "--tls-key"))
    return nullptr;
  SslCtx ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    error = SslError("cannot set up TLS");
    return nullptr;
  }
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    error = SslError("cannot set up TLS");
    return nullptr;
  }
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), certFile.c_str()) != 1) {
    error = "--tls-cert " + certFile + ": " + SslError("no certificate");
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "--tls-key " + keyFile + ": " + SslError("no key");
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx.get()) != 1) {
    error = "--tls-key " + keyFile + ": does not match the certificate";
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

SslCtx MakeClientTls(const TlsOptions& tls, std::string& error) {
  SslCtx ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    error = SslError("cannot set up TLS");
    return nullptr;
  }
  if (tls.insecure) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    return ctx;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    error = SslError("cannot read the system's CA store");
    return nullptr;
  }
  if (!tls.caFile.empty()) {
    if (!ReadableFile(tls.caFile, error, "--cacert")) return nullptr;
    if (SSL_CTX_load_verify_locations(ctx.get(), tls.caFile.c_str(), nullptr) != 1) {
      error = "--cacert " + tls.caFile + ": " + SslError("holds no certificate");
      return nullptr;
    }
  }
  return ctx;
}

Link::Link(UniqueFd fd) : fd_(std::move(fd)) {}

Link::~Link() {
  if (ssl_) SSL_free(ssl_);
}

bool Link::WaitFor(short events, int timeoutMs) const {
  pollfd p{fd_.get(), events, 0};
  for (;;) {
    const int n = poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool Link::WaitReadable(int timeoutMs) const {
  if (ssl_ && SSL_pending(ssl_) > 0) return true;
  return WaitFor(POLLIN, timeoutMs);
}

bool Link::PeerGone() const {
  if (ssl_ && SSL_pending(ssl_) > 0) return false;
  pollfd p{fd_.get(), POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP)) return true;
  char c;
  const ssize_t n = recv(fd_.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // Bytes nobody asked for, or the end: the connection cannot carry another exchange.
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

bool Link::Handshake(int timeoutMs, std::string& why, bool accept) {
  for (;;) {
    ERR_clear_error();
    const int rc = accept ? SSL_accept(ssl_) : SSL_connect(ssl_);
    if (rc == 1) return true;
    const int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs)) {
        why = "TLS handshake timed out";
        return false;
      }
      continue;
    }
    if (!accept) {
      const long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        why = std::string("certificate not trusted: ") + X509_verify_cert_error_string(verify);
        ERR_clear_error();
        return false;
      }
    }
    why = "TLS handshake failed: " + SslError("the peer broke off");
    return false;
  }
}

bool Link::AcceptTls(SSL_CTX* ctx, int timeoutMs, std::string& why) {
  ssl_ = SSL_new(ctx);
  if (!ssl_ || SSL_set_fd(ssl_, fd_.get()) != 1) {
    why = SslError("cannot set up TLS");
    return false;
  }
  return Handshake(timeoutMs, why, true);
}

bool Link::ConnectTls(SSL_CTX* ctx, const std::string& host, bool verify, int timeoutMs,
                      std::string& why) {
  ssl_ = SSL_new(ctx);
  if (!ssl_ || SSL_set_fd(ssl_, fd_.get()) != 1 ||
      SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
               const_cast<char*>(host.c_str())) != 1) {
    why = SslError("cannot set up TLS");
    return false;
  }
  if (verify && SSL_set1_host(ssl_, host.c_str()) != 1) {
    why = SslError("cannot set the host name to check");
    return false;
  }
  return Handshake(timeoutMs, why, false);
}

long Link::Read(char* buf, size_t n, int timeoutMs, std::string& why) {
  if (!ssl_) {
    for (;;) {
      const ssize_t got = recv(fd_.get(), buf, n, 0);
      if (got >= 0) return static_cast<long>(got);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        why = std::strerror(errno);
        return kFailed;
      }
      if (!WaitFor(POLLIN, timeoutMs)) return kTimedOut;
    }
  }
  for (;;) {
    ERR_clear_error();
    const int got = SSL_read(ssl_, buf, static_cast<int>(n > (1u << 30) ? (1u << 30) : n));
    if (got > 0) return got;
    const int err = SSL_get_error(ssl_, got);
    if (err == SSL_ERROR_ZERO_RETURN) return kClosed;
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs)) return kTimedOut;
      continue;
    }
    // A peer that closes the socket without close_notify ends its data all the same; the
    // framing of the message tells whether anything was missing.
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      if (errno == 0) return kClosed;
      why = std::strerror(errno);
      return kFailed;
    }
    if (err == SSL_ERROR_SSL &&
        ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      ERR_clear_error();
      return kClosed;
    }
    why = SslError("TLS read failed");
    return kFailed;
  }
}

bool Link::Write(std::string_view data, int timeoutMs, std::string& why) {
  while (!data.empty()) {
    if (!ssl_) {
      const ssize_t sent = send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        data.remove_prefix(static_cast<size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitFor(POLLOUT, timeoutMs)) {
          why = "timed out";
          return false;
        }
        continue;
      }
      why = std::strerror(errno);
      return false;
    }
    ERR_clear_error();
    const int size = static_cast<int>(data.size() > (1u << 30) ? (1u << 30) : data.size());
    const int sent = SSL_write(ssl_, data.data(), size);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    const int err = SSL_get_error(ssl_, sent);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs)) {
        why = "timed out";
        return false;
      }
      continue;
    }
    why = err == SSL_ERROR_SYSCALL && errno != 0 ? std::string(std::strerror(errno))
                                                 : SslError("TLS write failed");
    return false;
  }
  return true;
}

void Link::ShutdownWrite() {
  if (ssl_) {
    ERR_clear_error();
    // One try: a peer that does not read it is about to be closed anyway.
    (void)SSL_shutdown(ssl_);
    ERR_clear_error();
    return;
  }
  (void)shutdown(fd_.get(), SHUT_WR);
}

void Link::Abort() {
  (void)shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace drelk::proxy
