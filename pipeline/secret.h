// A secret text (the encryption password) that is never printed: no stream operator, no implicit
// conversion to a text; its bytes are wiped when it is dropped or overwritten.
#pragma once

#include <string_view>

#include "codec/text.h"

namespace drelk {

class Secret {
 public:
  Secret() = default;
  explicit Secret(Text bytes) : bytes_(std::move(bytes)) {}
  Secret(const Secret& other) : bytes_(other.bytes_) {}
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.Wipe(); }
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { Wipe(); }

  // The bytes, for the cipher and for a line that is meant to show them.
  std::string_view Reveal() const { return bytes_; }
  bool Empty() const { return bytes_.empty(); }
  bool operator==(const Secret& other) const { return bytes_ == other.bytes_; }

 private:
  void Wipe() noexcept;
  Text bytes_;
};

}  // namespace drelk
