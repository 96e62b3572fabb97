// How an https exchange checks the server it talks to.
#pragma once

#include <cstddef>
#include <string>

namespace drelk {

// The largest CA file an exchange reads (the bundle of every public CA is well under 1 MiB);
// a larger one is refused by its size, unread.
inline constexpr size_t kMaxCaFileBytes = size_t{16} << 20;

struct TlsOptions {
  // A PEM file of CA certificates trusted besides the system's store; empty for none. At most
  // kMaxCaFileBytes.
  std::string caFile;
  // No check of the certificate chain or the host name, for self-signed test servers.
  bool insecure = false;
};

}  // namespace drelk
