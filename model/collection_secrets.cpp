/*
 * Routes each secret to the Secret Service first and to an encrypted file as the fallback, keyed
 * by collection root and name. The object holds just the file's folder; a FileSecretStore is made
 * for each call that needs one.
 */
#include "model/collection_secrets.h"

#include "model/file_secret_store.h"
#include "model/secret_service_store.h"
#include "model/secret_store.h"

namespace drelk {

namespace {

// The encrypted file files entries by {folder, key}: a collection's under a folder name no
// settings folder (an absolute path) can have.
std::string FileFolder(const std::string& root) {
  return "collection:" + root;
}

}  // namespace

// If the default folder is empty too, the methods below leave the file out.
CollectionSecrets::CollectionSecrets(std::string fileFolder)
    : fileFolder_(fileFolder.empty() ? DefaultSecretFolder() : std::move(fileFolder)) {}

std::optional<Bytes> CollectionSecrets::Lookup(const std::string& root, const std::string& name) {
  // Tests for presence, not content: an empty secret found here still counts.
  if (auto value = LookupCollectionSecret(root, name)) return value;
  if (fileFolder_.empty()) return std::nullopt;
  return FileSecretStore(fileFolder_).LookupFiled(FileFolder(root), name);
}

bool CollectionSecrets::Store(const std::string& root, const std::string& name,
                              std::string_view value) {
  if (StoreCollectionSecret(root, name, value)) {
    // Otherwise a later Lookup that misses in the service would return the outdated copy.
    if (!fileFolder_.empty()) FileSecretStore(fileFolder_).Erase(FileFolder(root), name);
    return true;
  }
  return !fileFolder_.empty() &&
         FileSecretStore(fileFolder_).StoreFiled(FileFolder(root), name, value);
}

bool CollectionSecrets::Erase(const std::string& root, const std::string& name) {
  bool removed = false;
  ClearCollectionSecret(root, name, &removed);
  if (!fileFolder_.empty()) {
    FileSecretStore file(fileFolder_);
    // Looked up first because the result must tell whether the file held the secret.
    if (file.LookupFiled(FileFolder(root), name)) {
      file.Erase(FileFolder(root), name);
      removed = true;
    }
  }
  return removed;
}

}  // namespace drelk
