#include "model/secret_store.h"

#include "model/file_secret_store.h"
#include "model/folders.h"
#include "model/secret_service_store.h"

namespace drelk {

namespace {

// The Secret Service first; the encrypted file where the service does not take a value.
class DefaultSecretStore final : public SecretStore {
 public:
  DefaultSecretStore() : file_(DefaultSecretFolder()) {}

  std::optional<Bytes> LookupFiled(const std::string& folder, std::string_view key) override {
    if (auto v = service_.LookupFiled(folder, key)) return v;
    return file_.LookupFiled(folder, key);
  }

  bool StoreFiled(const std::string& folder, std::string_view key,
                  std::string_view value) override {
    if (service_.StoreFiled(folder, key, value)) {
      file_.Erase(folder, key);  // an older value left from a time without the service
      return true;
    }
    return file_.StoreFiled(folder, key, value);
  }

 private:
  SecretServiceStore service_;
  FileSecretStore file_;
};

// The per-user entry is filed under no folder.
const std::string kPerUser;

}  // namespace

std::optional<Bytes> SecretStore::Lookup(const std::string& settingsDir, std::string_view key) {
  if (!settingsDir.empty()) {
    if (auto own = LookupFiled(settingsDir, key)) return own;
  }
  return LookupFiled(kPerUser, key);
}

bool SecretStore::Store(const std::string& settingsDir, std::string_view key,
                        std::string_view value) {
  const bool ownEntry = !settingsDir.empty() && LookupFiled(settingsDir, key).has_value();
  return StoreFiled(ownEntry ? settingsDir : kPerUser, key, value);
}

std::string DefaultSecretFolder() {
  return UserDataFolder().path;
}

std::unique_ptr<SecretStore> MakeDefaultSecretStore() {
  return std::make_unique<DefaultSecretStore>();
}

}  // namespace drelk
