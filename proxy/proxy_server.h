// The recording proxy's listener: reverse mode in front of one upstream, or forward mode for
// absolute-form requests and CONNECT tunnels. A thread per client connection (at most
// maxConnections), bodies streamed both ways with a copy kept for the record, upstream
// connections kept alive and reused.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/tls_options.h"
#include "proxy/capture.h"

namespace drelk::proxy {

struct ProxyOptions {
  std::string listenHost = "127.0.0.1";  // a numeric address or "localhost"
  int listenPort = 0;                    // 0: a free one
  bool listenAny = false;                // a listen address other than loopback is allowed
  std::string upstream;  // "http://host[:port]" or "https://…" (reverse mode); empty: forward
  std::string tlsCert, tlsKey;  // both: the listener speaks https
  TlsOptions upstreamTls;
  size_t maxHeaderBytes = size_t{64} << 10;
  int maxConnections = 256;
  int idleTimeoutMs = 30000;
  int connectTimeoutMs = 15000;
  size_t copyBytes = size_t{16} << 20;  // of each body kept for the record
  int drainMs = 10000;                  // how long a stop lets the exchanges in flight finish
};

// Whether `host` is a loopback address ("localhost", 127.0.0.0/8, ::1).
bool IsLoopback(const std::string& host);

// The upstream "scheme://host[:port]" of --upstream, split; false with the reason.
struct Origin {
  bool https = false;
  std::string host;  // without brackets
  int port = 80;
  std::string Authority() const;  // host, with the port when it is not the scheme's
  std::string Base() const;       // scheme://authority
};
bool ParseOrigin(const std::string& url, Origin& out, std::string& why);

class ProxyServer {
 public:
  using Sink = std::function<void(Capture capture)>;

  // `sink` takes each exchange once it is over, on the thread that forwarded it: it should
  // queue and return.
  ProxyServer(ProxyOptions options, Sink sink);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // Checks the options, binds and listens; false with the reason (`usage` true when the options
  // themselves are refused: a non-loopback address without listenAny or in forward mode, an
  // upstream that cannot be read, TLS files that cannot be used).
  bool Listen(std::string& error, bool* usage = nullptr);
  // "HOST:PORT" bound ("[::1]:PORT" for IPv6).
  std::string BoundAddress() const;
  int port() const;

  // Serves until Stop(); returns once the exchanges in flight have finished (or were ended
  // after drainMs) and every connection is closed.
  void Run();
  // Ends Run() from any thread.
  void Stop();

  // Client connections open now.
  int Open() const;

  // The state its sessions share (proxy/server_impl.h).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelk::proxy
