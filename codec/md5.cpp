#include "codec/md5.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

namespace drelk {
namespace {

Text Hex(const unsigned char* digest, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  Text out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 15]);
  }
  return out;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Text Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  return Hex(digest, length);
}

Text Md5HexOfFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Md5Hex({});
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {};
  char buffer[64 * 1024];
  while (file) {
    file.read(buffer, sizeof buffer);
    if (file.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(file.gcount()));
  }
  if (file.bad()) return Md5Hex({});
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  return Hex(digest, length);
}

}  // namespace drelk
