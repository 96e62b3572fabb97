// The per-user store of the two credential settings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/text.h"

namespace drelk {

// Credentials are filed per user under their key name (GBK, as in data.ini), so a copy of the
// program keeps them when its folder is copied or moved. Older versions filed them per settings
// folder; such an entry stays that folder's: while it exists, the copy whose settings are there
// reads and writes it, and it never reaches nor takes the per-user entry.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The value for the copy whose settings are in `settingsDir`: its folder's older entry while
  // there is one, else the per-user entry; nothing when the store holds neither.
  std::optional<Bytes> Lookup(const std::string& settingsDir, std::string_view key);
  // Stores the value where Lookup reads it. True when the store has taken it.
  bool Store(const std::string& settingsDir, std::string_view key, std::string_view value);

  // One entry as filed: the per-user one when `folder` is empty, else the one an older version
  // filed for that settings folder.
  virtual std::optional<Bytes> LookupFiled(const std::string& folder, std::string_view key) = 0;
  virtual bool StoreFiled(const std::string& folder, std::string_view key,
                          std::string_view value) = 0;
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

// Where the default store keeps its file: UserDataFolder() (model/folders.h), that is
// $XDG_DATA_HOME (or ~/.local/share) + "/drelk-tester"; empty when the user has no home folder.
std::string DefaultSecretFolder();

}  // namespace drelk
