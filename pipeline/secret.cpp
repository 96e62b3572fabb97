#include "pipeline/secret.h"

#include <openssl/crypto.h>

namespace drelk {

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    Wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.Wipe();
  }
  return *this;
}

void Secret::Wipe() noexcept {
  // The whole buffer, not only the text in it: a shorter text may have been in it before.
  bytes_.resize(bytes_.capacity());  // within the capacity: no allocation
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

}  // namespace drelk
