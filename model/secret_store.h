// The per-user store of the two credential settings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/text.h"

namespace drelk {

// Credentials are filed under a key name (GBK, as in data.ini) and the run directory, so two
// copies of the program in two folders keep separate values.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored value, or nothing when the store holds none for the key.
  virtual std::optional<Bytes> Lookup(const std::string& runDir, std::string_view key) = 0;
  // True when the store has taken the value.
  virtual bool Store(const std::string& runDir, std::string_view key, std::string_view value) = 0;
};

// The Secret Service (libsecret) when it answers within about 2 s, else an AES-256-GCM file
// under the user's data folder with a key file of mode 0600. Lookups look in both.
std::unique_ptr<SecretStore> MakeDefaultSecretStore();

// The Secret Service alone (model/secret_service_store.h): takes and gives nothing when no
// session bus is configured or the service does not answer within about 2 s (after one such
// failure it is not asked again).
std::unique_ptr<SecretStore> MakeSecretServiceStore();

// The encrypted file alone (model/file_secret_store.h), kept in `folder` (created with mode 0700
// when missing): credentials.bin sealed with AES-256-GCM under the random key in credentials.key
// (mode 0600).
std::unique_ptr<SecretStore> MakeFileSecretStore(const std::string& folder);

// Where the default store keeps its file: $XDG_DATA_HOME (or ~/.local/share) + "/drelk-tester";
// empty when the user has no home folder.
std::string DefaultSecretFolder();

}  // namespace drelk
