// OpenSSL for the commands that make no TLS connection: started without openssl.cnf.
#pragma once

namespace drelk::cli {

// Starts libcrypto without reading the system's openssl.cnf, whose settings (protocol floors,
// cipher lists, engines, extra providers) act on TLS, which these commands never open, and
// without the legacy tables of cipher and digest names (EVP_get_digestbyname and the like then
// find nothing): both cost every start. The default provider still loads on the first digest or
// cipher. Call before any other OpenSSL call; false (the reason printed) when OpenSSL refused,
// after which its calls fail and each command reports its own failure.
bool StartOpensslWithoutConfig();

}  // namespace drelk::cli
