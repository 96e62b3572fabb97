// The credential store in the desktop's Secret Service (libsecret).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/secret_store.h"

namespace drelk {

// Takes and gives nothing when no session bus is configured or the service does not answer
// within about 2 s; after one such failure it is not asked again.
class SecretServiceStore final : public SecretStore {
 public:
  std::optional<Bytes> Lookup(const std::string& runDir, std::string_view key) override;
  bool Store(const std::string& runDir, std::string_view key, std::string_view value) override;

 private:
  // One failure (no answer in time, no service, locked) passes the service over for the rest of
  // this store's life, so a session pays the time-out once.
  bool Usable();

  bool checked_ = false;
  bool usable_ = true;
};

}  // namespace drelk
