// The credential store in the desktop's Secret Service (libsecret).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/secret_store.h"

namespace drelk {

// A per-user entry is an item of schema com.example.drelk.UserCredential with the attribute
// "key" (the key name in UTF-8); an older version's per-folder entry is one of schema
// com.example.drelk.Credential with "key" and "rundir" (the settings folder). The schema name is
// part of every search, so neither kind is ever found for the other.
// Takes and gives nothing when no session bus is configured or the service does not answer
// within about 2 s; after one such failure it is not asked again.
class SecretServiceStore final : public SecretStore {
 public:
  std::optional<Bytes> LookupFiled(const std::string& folder, std::string_view key) override;
  bool StoreFiled(const std::string& folder, std::string_view key, std::string_view value) override;

 private:
  // One failure (no answer in time, no service, locked) passes the service over for the rest of
  // this store's life, so a session pays the time-out once.
  bool Usable();

  bool checked_ = false;
  bool usable_ = true;
};

}  // namespace drelk
