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
    if (file.gcount() > 0 &&
        EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(file.gcount())) != 1)
      return {};
  }
  if (file.bad()) return Md5Hex({});
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  return Hex(digest, length);
}

struct Md5Stream::Context {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
  bool ok = false;
};

Md5Stream::Md5Stream() : context_(std::make_unique<Context>()) {
  context_->ok = context_->ctx && EVP_DigestInit_ex(context_->ctx.get(), EVP_md5(), nullptr) == 1;
}

Md5Stream::~Md5Stream() = default;

bool Md5Stream::Update(std::string_view data) {
  if (context_->ok && !data.empty())
    context_->ok = EVP_DigestUpdate(context_->ctx.get(), data.data(), data.size()) == 1;
  return context_->ok;
}

Text Md5Stream::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = context_->ok && EVP_DigestFinal_ex(context_->ctx.get(), digest, &length) == 1;
  context_->ok = false;
  return ok ? Hex(digest, length) : Text();
}

}  // namespace drelk
