// The secrets of send test collections ("secret:NAME" in an environment), in the same credential
// store as the window's credentials: the Secret Service, else the encrypted file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/text.h"

namespace drelk {

// Each secret is filed under its name and the collection root's absolute path (links resolved),
// so a cloned repository cannot reach another collection's secret of the same name.
class CollectionSecrets {
 public:
  // `fileFolder`: where the encrypted file is kept (DefaultSecretFolder() when empty).
  explicit CollectionSecrets(std::string fileFolder = {});

  // The secret; nothing when neither store holds it.
  std::optional<Bytes> Lookup(const std::string& root, const std::string& name);
  // True when a store has taken it (the Secret Service first; an older copy in the file is then
  // removed).
  bool Store(const std::string& root, const std::string& name, std::string_view value);
  // Removes it from both stores; true when one of them held it.
  bool Erase(const std::string& root, const std::string& name);

 private:
  std::string fileFolder_;
};

}  // namespace drelk
