// How an https exchange checks the server it talks to.
#pragma once

#include <string>

namespace drelk {

struct TlsOptions {
  // A PEM file of CA certificates trusted besides the system's store; empty for none.
  std::string caFile;
  // No check of the certificate chain or the host name, for self-signed test servers.
  bool insecure = false;
};

}  // namespace drelk
