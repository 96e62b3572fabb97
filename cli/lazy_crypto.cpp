// libcrypto, loaded by the first digest, cipher or random call (the MD5 of a DES key, of the
// executable, the encrypted credential file).
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "cli/lazy_library.h"

#define DRELK_CRYPTO(ret, name, params, args, fallback) \
  DRELK_LAZY_FORWARD(kCrypto, ret, name, params, args, fallback)
#define DRELK_CRYPTO_VOID(name, params, args) DRELK_LAZY_FORWARD_VOID(kCrypto, name, params, args)

// Every call answers failure without the library: no digest, no cipher, no random bytes.
DRELK_CRYPTO(int, OPENSSL_init_crypto, (uint64_t options, const OPENSSL_INIT_SETTINGS* settings),
             (options, settings), 0)
DRELK_CRYPTO(unsigned long, ERR_get_error, (void), (), 0)
DRELK_CRYPTO_VOID(ERR_error_string_n, (unsigned long code, char* text, size_t size),
                  (code, text, size))
DRELK_CRYPTO(int, RAND_bytes, (unsigned char* bytes, int count), (bytes, count), 0)

DRELK_CRYPTO(const EVP_MD*, EVP_md5, (void), (), nullptr)
DRELK_CRYPTO(int, EVP_Digest,
             (const void* data, size_t count, unsigned char* digest, unsigned int* size,
              const EVP_MD* type, ENGINE* engine),
             (data, count, digest, size, type, engine), 0)
DRELK_CRYPTO(EVP_MD_CTX*, EVP_MD_CTX_new, (void), (), nullptr)
DRELK_CRYPTO_VOID(EVP_MD_CTX_free, (EVP_MD_CTX * context), (context))
DRELK_CRYPTO(int, EVP_DigestInit_ex, (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine),
             (context, type, engine), 0)
DRELK_CRYPTO(int, EVP_DigestUpdate, (EVP_MD_CTX * context, const void* data, size_t count),
             (context, data, count), 0)
DRELK_CRYPTO(int, EVP_DigestFinal_ex,
             (EVP_MD_CTX * context, unsigned char* digest, unsigned int* size),
             (context, digest, size), 0)

DRELK_CRYPTO(const EVP_CIPHER*, EVP_aes_256_gcm, (void), (), nullptr)
DRELK_CRYPTO(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), (), nullptr)
DRELK_CRYPTO_VOID(EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * context), (context))
DRELK_CRYPTO(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * context, int type, int arg, void* data),
             (context, type, arg, data), 0)
DRELK_CRYPTO(int, EVP_EncryptInit_ex,
             (EVP_CIPHER_CTX * context, const EVP_CIPHER* type, ENGINE* engine,
              const unsigned char* key, const unsigned char* iv),
             (context, type, engine, key, iv), 0)
DRELK_CRYPTO(int, EVP_EncryptUpdate,
             (EVP_CIPHER_CTX * context, unsigned char* out, int* outSize, const unsigned char* in,
              int inSize),
             (context, out, outSize, in, inSize), 0)
DRELK_CRYPTO(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * context, unsigned char* out, int* size),
             (context, out, size), 0)
DRELK_CRYPTO(int, EVP_DecryptInit_ex,
             (EVP_CIPHER_CTX * context, const EVP_CIPHER* type, ENGINE* engine,
              const unsigned char* key, const unsigned char* iv),
             (context, type, engine, key, iv), 0)
DRELK_CRYPTO(int, EVP_DecryptUpdate,
             (EVP_CIPHER_CTX * context, unsigned char* out, int* outSize, const unsigned char* in,
              int inSize),
             (context, out, outSize, in, inSize), 0)
DRELK_CRYPTO(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * context, unsigned char* out, int* size),
             (context, out, size), 0)

// Secrets are wiped with or without the library.
extern "C" void OPENSSL_cleanse(void* memory, size_t size) {
  static const auto real = drelk::cli::LazyFunction<decltype(&OPENSSL_cleanse)>(
      drelk::cli::LazyLibrary::kCrypto, "OPENSSL_cleanse");
  if (real) return real(memory, size);
  volatile auto* bytes = static_cast<volatile unsigned char*>(memory);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}
