// The credential store in an encrypted file of the user's own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/secret_store.h"

namespace drelk {

// credentials.bin in `folder` (created with mode 0700 when missing), sealed with AES-256-GCM
// under the random key in credentials.key (mode 0600), which is made once and kept for every
// later run. The key file's lock lets one read-modify-write of the data file run at a time.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::string folder);

  std::optional<Bytes> LookupFiled(const std::string& folder, std::string_view key) override;
  bool StoreFiled(const std::string& folder, std::string_view key, std::string_view value) override;

  // Removes an entry the file may still hold (filed as in LookupFiled); nothing is created when
  // there is none.
  void Erase(const std::string& folder, std::string_view key);

 private:
  // {settings folder, key} -> value; the per-user entries have the empty folder
  using Entries = std::map<std::pair<std::string, std::string>, Bytes>;

  // Without a home folder there is no place of the user's own to keep the file.
  bool Rooted() const;
  // Loads the entries under the locked key, lets `change` edit them and, when it reports a
  // change, seals and writes them back; false when any step fails.
  bool Update(const std::function<bool(Entries&)>& change);

  std::string folder_, dataPath_, keyPath_;
};

}  // namespace drelk
