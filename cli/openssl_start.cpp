#include "cli/openssl_start.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstdint>
#include <string>

#include "cli/common.h"

namespace drelk::cli {

bool StartOpensslWithoutConfig() {
  // The legacy tables of every cipher and digest name are what costs most: our calls take their
  // algorithms by function (EVP_md5, EVP_aes_256_gcm), never by name, so they are not built.
  constexpr uint64_t kOptions = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_NO_ADD_ALL_DIGESTS;
  if (OPENSSL_init_crypto(kOptions, nullptr) == 1) return true;
  char reason[256] = "no reason given";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
  PrintError(std::string("OpenSSL could not be started: ") + reason);
  return false;
}

}  // namespace drelk::cli
