#include "model/secret_store.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "model/file_secret_store.h"
#include "model/secret_service_store.h"

namespace drelk {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The Secret Service first; the encrypted file where the service does not take a value.
class DefaultSecretStore final : public SecretStore {
 public:
  DefaultSecretStore() : file_(DefaultSecretFolder()) {}

  std::optional<Bytes> Lookup(const std::string& runDir, std::string_view key) override {
    if (auto v = service_.Lookup(runDir, key)) return v;
    return file_.Lookup(runDir, key);
  }

  bool Store(const std::string& runDir, std::string_view key, std::string_view value) override {
    if (service_.Store(runDir, key, value)) {
      file_.Erase(runDir, key);  // an older value left from a time without the service
      return true;
    }
    return file_.Store(runDir, key, value);
  }

 private:
  SecretServiceStore service_;
  FileSecretStore file_;
};

}  // namespace

std::string DefaultSecretFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/drelk-tester";
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.local/share/drelk-tester";
}

std::unique_ptr<SecretStore> MakeDefaultSecretStore() {
  return std::make_unique<DefaultSecretStore>();
}

}  // namespace drelk
