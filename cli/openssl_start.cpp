#include "cli/openssl_start.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <string>

#include "cli/common.h"
#include "cli/lazy_library.h"

namespace drelk::cli {

namespace {

// Runs as libcrypto is loaded, before any other call reaches it.
void StartWithoutConfig(void* handle) {
  using Init = int (*)(uint64_t, const void*);
  using Error = unsigned long (*)();
  using ErrorText = void (*)(unsigned long, char*, size_t);
  const auto init = AsFunction<Init>(HandleSymbol(handle, "OPENSSL_init_crypto"));
  // The legacy tables of every cipher and digest name are what costs most: our calls take their
  // algorithms by function (EVP_md5, EVP_aes_256_gcm), never by name, so they are not built.
  constexpr uint64_t kOptions = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_NO_ADD_ALL_DIGESTS;
  if (init && init(kOptions, nullptr) == 1) return;
  char reason[256] = "no reason given";
  const auto error = AsFunction<Error>(HandleSymbol(handle, "ERR_get_error"));
  const auto text = AsFunction<ErrorText>(HandleSymbol(handle, "ERR_error_string_n"));
  if (const unsigned long code = error ? error() : 0; code && text)
    text(code, reason, sizeof reason);
  PrintError(std::string("OpenSSL could not be started: ") + reason);
}

}  // namespace

void StartOpensslWithoutConfig() {
  SetLazyLoadHook(LazyLibrary::kCrypto, StartWithoutConfig);
}

}  // namespace drelk::cli
