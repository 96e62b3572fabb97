// OpenSSL for the commands that make no TLS connection: started without openssl.cnf.
#pragma once

namespace drelk::cli {

// Has libcrypto, when the first call that needs it loads it, started without reading the system's
// openssl.cnf, whose settings (protocol floors, cipher lists, engines, extra providers) act on
// TLS, which these commands never open, and without the legacy tables of cipher and digest names
// (EVP_get_digestbyname and the like then find nothing): both cost every start. The default
// provider still loads on the first digest or cipher. Call before any OpenSSL call. When OpenSSL
// refuses, the reason is printed; its calls then fail and each command reports its own failure.
void StartOpensslWithoutConfig();

}  // namespace drelk::cli
