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

namespace drelk {

// A secret of a send test collection in the Secret Service: an item of schema
// com.example.drelk.CollectionSecret with the attributes application = "drelk-tester",
// collection-secret = `name` and collection = `root` (the collection root's absolute path), so
// one collection never finds another's secret of the same name. Each takes and gives nothing
// when no session bus is configured or the service does not answer within about 2 s.
std::optional<Bytes> LookupCollectionSecret(const std::string& root, const std::string& name);
bool StoreCollectionSecret(const std::string& root, const std::string& name,
                           std::string_view value);
// True when the service answered; `removed` tells whether it held the secret.
bool ClearCollectionSecret(const std::string& root, const std::string& name, bool* removed);

}  // namespace drelk
