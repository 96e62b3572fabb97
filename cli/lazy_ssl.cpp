// libssl, loaded by the recording proxy's first TLS connection or TLS setting (an https listener
// or upstream); libcrypto's error calls that only the proxy makes are here too.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "cli/lazy_library.h"

#define DRELK_SSL(ret, name, params, args, fallback) \
  DRELK_LAZY_FORWARD(kSsl, ret, name, params, args, fallback)
#define DRELK_SSL_VOID(name, params, args) DRELK_LAZY_FORWARD_VOID(kSsl, name, params, args)
#define DRELK_CRYPTO(ret, name, params, args, fallback) \
  DRELK_LAZY_FORWARD(kCrypto, ret, name, params, args, fallback)
#define DRELK_CRYPTO_VOID(name, params, args) DRELK_LAZY_FORWARD_VOID(kCrypto, name, params, args)

// Without the library every call fails as OpenSSL's own failures do: no context, no connection.
DRELK_SSL(const SSL_METHOD*, TLS_client_method, (void), (), nullptr)
DRELK_SSL(const SSL_METHOD*, TLS_server_method, (void), (), nullptr)
DRELK_SSL(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* method), (method), nullptr)
DRELK_SSL_VOID(SSL_CTX_free, (SSL_CTX * ctx), (ctx))
DRELK_SSL(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg),
          (ctx, cmd, larg, parg), 0)
DRELK_SSL(int, SSL_CTX_check_private_key, (const SSL_CTX* ctx), (ctx), 0)
DRELK_SSL(int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* file, const char* path),
          (ctx, file, path), 0)
DRELK_SSL(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx), 0)
DRELK_SSL_VOID(SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),
               (ctx, mode, callback))
DRELK_SSL(int, SSL_CTX_use_PrivateKey_file, (SSL_CTX * ctx, const char* file, int type),
          (ctx, file, type), 0)
DRELK_SSL(int, SSL_CTX_use_certificate_chain_file, (SSL_CTX * ctx, const char* file), (ctx, file),
          0)
DRELK_SSL(SSL*, SSL_new, (SSL_CTX * ctx), (ctx), nullptr)
DRELK_SSL_VOID(SSL_free, (SSL * ssl), (ssl))
DRELK_SSL(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg), 0)
DRELK_SSL(int, SSL_set_fd, (SSL * ssl, int fd), (ssl, fd), 0)
DRELK_SSL(int, SSL_set1_host, (SSL * ssl, const char* host), (ssl, host), 0)
DRELK_SSL(int, SSL_accept, (SSL * ssl), (ssl), -1)
DRELK_SSL(int, SSL_connect, (SSL * ssl), (ssl), -1)
DRELK_SSL(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num), -1)
DRELK_SSL(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num), -1)
DRELK_SSL(int, SSL_pending, (const SSL* ssl), (ssl), 0)
DRELK_SSL(int, SSL_shutdown, (SSL * ssl), (ssl), -1)
DRELK_SSL(int, SSL_get_error, (const SSL* ssl, int ret), (ssl, ret), SSL_ERROR_SSL)
DRELK_SSL(long, SSL_get_verify_result, (const SSL* ssl), (ssl), X509_V_ERR_UNSPECIFIED)

DRELK_CRYPTO(unsigned long, ERR_peek_error, (void), (), 0)
DRELK_CRYPTO_VOID(ERR_clear_error, (void), ())
DRELK_CRYPTO(const char*, X509_verify_cert_error_string, (long code), (code),
             ::drelk::cli::kLazyUnavailable)
