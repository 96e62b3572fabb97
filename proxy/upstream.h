// Connections to upstream servers: opened with a time-out, kept alive after a whole exchange and
// handed to the next request for the same server.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proxy/link.h"

namespace drelk::proxy {

// A TCP connection to `host`:`port` (Nagle off), within `timeoutMs`; null with the reason.
std::unique_ptr<Link> ConnectTcp(const std::string& host, int port, int timeoutMs,
                                 std::string& why);

class UpstreamPool {
 public:
  // A kept connection to `key` that is still open, or null.
  std::unique_ptr<Link> Take(const std::string& key);
  // Keeps `link` for `key`; the oldest goes when more than kMostKept are kept.
  void Give(const std::string& key, std::unique_ptr<Link> link);
  void Clear();

  static constexpr size_t kMostKept = 256;

 private:
  struct Kept {
    std::string key;
    std::unique_ptr<Link> link;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

}  // namespace drelk::proxy
