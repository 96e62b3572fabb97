// Environments of a collection: environments/NAME.toml, the credentials they point to and their
// variables.
//
//   password = "secret:NAME" | "env:DRELK_NAME" | "file:PATH"
//   mutualkey = the same forms
//   [vars]
//   name = "value"
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/text.h"
#include "collection/variables.h"
#include "pipeline/secret.h"

namespace drelk {

// Where a credential of an environment is kept.
struct CredentialRef {
  enum class Kind { Secret, Env, File };
  Kind kind = Kind::Secret;
  std::string name;  // the secret's name, the variable's name or the file's path (UTF-8)
  bool operator==(const CredentialRef&) const = default;
};

struct Environment {
  std::string name;            // NAME of environments/NAME.toml
  std::filesystem::path file;  // the file it was read from
  std::optional<CredentialRef> password, mutualkey;
  Variables vars;
};

// The environment that `text` means. Refused, with the reason in `error` (UTF-8): not TOML, a key
// other than password, mutualkey and [vars], a credential given as plain text or in a form other
// than secret:, env:, file:, an env: variable not named DRELK_… or named DRELK_PASSWORD or
// DRELK_MUTUALKEY, a file: path that is absolute or holds "..", a [vars] name that is not a
// variable name or is a built-in's, a value that is not a string.
std::optional<Environment> ParseEnvironment(std::string_view text, std::string_view name,
                                            std::string* error);

// environments/NAME.toml of the nearest folder from `folder` up to `root` (both included) that
// has one; nothing when none has (or `folder` is not inside `root`).
std::optional<std::filesystem::path> FindEnvironmentFile(const std::filesystem::path& root,
                                                         const std::filesystem::path& folder,
                                                         std::string_view name);

// The names of every environments/NAME.toml in the collection at `root` (in any of its folders),
// sorted, each once: what an environment chooser offers.
std::vector<std::string> ListEnvironments(const std::filesystem::path& root);

// The environment named `name` for the tests of `folder`, read from FindEnvironmentFile. Nothing
// with the reason in `error` when there is no such file, or it cannot be read or is refused.
std::optional<Environment> LoadEnvironment(const std::filesystem::path& root,
                                           const std::filesystem::path& folder,
                                           std::string_view name, std::string* error);

// The name of the environment used when none is chosen.
inline constexpr const char* kDefaultEnvironment = "default";

// The value of a "secret:NAME" credential of the collection at `root` (its absolute path, links
// resolved); nothing when the store holds none.
using CollectionSecretLookup =
    std::function<std::optional<Bytes>(const std::string& root, const std::string& name)>;

// The value `ref` points to, as GBK bytes: the secret (from `secrets`), the variable of the
// process's environment (UTF-8, converted), or the file (its bytes as they are, one trailing
// line end dropped). A file: path is checked on the resolved path: it must stay inside `root`
// (no link out of it) and be a regular file. Nothing, with the reason in `error`, when the value
// is missing or refused.
std::optional<Secret> ResolveCredential(const CredentialRef& ref, const std::filesystem::path& root,
                                        const CollectionSecretLookup& secrets, std::string* error);

}  // namespace drelk
