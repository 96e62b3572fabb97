// OpenSSL 3 as the reference for the ciphers and codecs under test.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace drelk::test {

// RC4 and single DES live in the legacy provider; loading it alone would hide the default one.
// Both are unloaded at exit so leak checks stay quiet.
inline void LoadLegacyProvider() {
  struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* defaults = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
      if (defaults) OSSL_PROVIDER_unload(defaults);
      if (legacy) OSSL_PROVIDER_unload(legacy);
    }
  };
  static const Providers providers;
  if (!providers.legacy || !providers.defaults)
    throw std::runtime_error("cannot load the OpenSSL legacy and default providers");
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// One-shot encryption (or decryption) with a named cipher of the legacy provider.
inline std::string OpenSslCrypt(const char* name, std::string_view key, std::string_view data,
                                bool encrypt, bool padding) {
  LoadLegacyProvider();
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx) throw std::runtime_error(std::string("no OpenSSL cipher ") + name);
  if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1)
    throw std::runtime_error("EVP_CipherInit_ex2");
  if (EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1)
    throw std::runtime_error("EVP_CIPHER_CTX_set_key_length");
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex2(ctx.get(), nullptr, k, nullptr, -1, nullptr) != 1)
    throw std::runtime_error("EVP_CipherInit_ex2 key");
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
  std::string out(data.size() + 16, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1)
    throw std::runtime_error("EVP_CipherUpdate/Final");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

inline std::string OpenSslBase64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Bytes of a hex string; blanks between digits are allowed.
inline std::string Unhex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// `length` random bytes; with `noZero`, a text (no zero byte).
inline std::string RandomBytes(std::mt19937& rng, size_t length, bool noZero = false) {
  std::uniform_int_distribution<int> byte(noZero ? 1 : 0, 255);
  std::string out(length, '\0');
  for (auto& c : out) c = static_cast<char>(byte(rng));
  return out;
}

}  // namespace drelk::test
