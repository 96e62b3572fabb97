#include "collection/environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "codec/charset.h"
#include "collection/toml_text.h"
#include "model/files.h"

namespace drelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSecret = "secret:", kEnv = "env:", kFile = "file:";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// `path` lies in `root` (both absolute and normal): every component of root starts it.
bool Inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last component of a path ending in "/"
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

std::optional<CredentialRef> ParseRef(std::string_view key, std::string_view value,
                                      std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) {
      error->assign(1, '`');
      error->append(key).append("`: ").append(why);
    }
    return std::nullopt;
  };
  CredentialRef ref;
  if (StartsWith(value, kSecret)) {
    ref.kind = CredentialRef::Kind::Secret;
    ref.name = value.substr(kSecret.size());
    if (ref.name.empty()) return fail("secret: wants the secret's name");
  } else if (StartsWith(value, kEnv)) {
    ref.kind = CredentialRef::Kind::Env;
    ref.name = value.substr(kEnv.size());
    if (!StartsWith(ref.name, "DRELK_") || ref.name.size() == 6)
      return fail("env: takes only variables named DRELK_…, not \"" + ref.name + "\"");
    if (ref.name == "DRELK_PASSWORD" || ref.name == "DRELK_MUTUALKEY")
      return fail(ref.name + " is the user's own credential and is never read for a collection");
  } else if (StartsWith(value, kFile)) {
    ref.kind = CredentialRef::Kind::File;
    ref.name = value.substr(kFile.size());
    const fs::path path(ref.name);
    if (ref.name.empty()) return fail("file: wants a path inside the collection");
    if (path.is_absolute())
      return fail("file: takes a path relative to the collection, not \"" + ref.name + "\"");
    for (const fs::path& part : path)
      if (part == "..") return fail("file: may not leave the collection (\"..\")");
  } else {
    return fail(
        "a credential is not written into a file: give it as \"secret:NAME\", "
        "\"env:DRELK_NAME\" or \"file:PATH\"");
  }
  return ref;
}

}  // namespace

std::optional<Environment> ParseEnvironment(std::string_view text, std::string_view name,
                                            std::string* error) {
  std::optional<toml::table> doc = toml_text::Parse(text, name, error);
  if (!doc) return std::nullopt;
  Environment env;
  env.name = name;
  for (const auto& [key, node] : *doc) {
    const std::string_view k = key.str();
    if (k == "password" || k == "mutualkey") {
      const auto* value = node.as_string();
      if (!value) {
        if (error) *error = std::string("`") + std::string(k) + "` must be a string";
        return std::nullopt;
      }
      std::optional<CredentialRef> ref = ParseRef(k, value->get(), error);
      if (!ref) return std::nullopt;
      (k == "password" ? env.password : env.mutualkey) = std::move(ref);
    } else if (k == "vars") {
      const toml::table* vars = node.as_table();
      if (!vars) {
        if (error) *error = "`vars` must be a table of name = \"value\"";
        return std::nullopt;
      }
      for (const auto& [var, value] : *vars) {
        const std::string n(var.str());
        if (!IsVariableName(n) || IsBuiltinVariable(n)) {
          if (error)
            *error = "`vars`: \"" + n + "\" " +
                     (IsBuiltinVariable(n) ? "is a built-in variable" : "is not a variable name");
          return std::nullopt;
        }
        const auto* s = value.as_string();
        if (!s) {
          if (error) *error = "`vars." + n + "` must be a string";
          return std::nullopt;
        }
        env.vars[n] = s->get();
      }
    } else {
      if (error)
        *error = std::string("unknown key `") + std::string(k) + "` (password, mutualkey, [vars])";
      return std::nullopt;
    }
  }
  return env;
}

std::optional<fs::path> FindEnvironmentFile(const fs::path& root, const fs::path& folder,
                                            std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return std::nullopt;
  std::error_code ec;
  const fs::path top = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return std::nullopt;
  fs::path at = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec || !Inside(top, at)) return std::nullopt;
  const std::string file = std::string(name) + ".toml";
  while (true) {
    const fs::path candidate = at / "environments" / file;
    if (fs::is_regular_file(candidate, ec)) return candidate;
    if (at == top || at == at.parent_path()) return std::nullopt;
    at = at.parent_path();
  }
}

std::vector<std::string> ListEnvironments(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  auto take = [&names](const fs::path& dir) {
    std::error_code e;
    for (fs::directory_iterator it(dir, e), end; !e && it != end; it.increment(e)) {
      const fs::path& p = it->path();
      if (p.extension() == ".toml" && it->is_regular_file(e)) names.push_back(p.stem().string());
    }
  };
  take(root / "environments");
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    const std::string name = it->path().filename().string();
    if (name.starts_with('.') && it->is_directory(e)) {
      it.disable_recursion_pending();
    } else if (name == "environments" && it->is_directory(e)) {
      if (it->path().parent_path() != root) take(it->path());
      it.disable_recursion_pending();
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::optional<Environment> LoadEnvironment(const fs::path& root, const fs::path& folder,
                                           std::string_view name, std::string* error) {
  std::optional<fs::path> file = FindEnvironmentFile(root, folder, name);
  if (!file) {
    if (error)
      *error = std::string("no environment \"") + std::string(name) +
               std::string("\" (environments/") + std::string(name) + ".toml) in the collection";
    return std::nullopt;
  }
  int err = 0;
  std::optional<std::string> text = TryReadRegularFile(file->string(), &err);
  if (!text) {
    if (error) *error = "cannot read " + file->string() + ": " + std::strerror(err);
    return std::nullopt;
  }
  std::string why;
  std::optional<Environment> env = ParseEnvironment(*text, name, &why);
  if (!env) {
    if (error) *error = file->string() + ": " + why;
    return std::nullopt;
  }
  env->file = *file;
  return env;
}

std::optional<Secret> ResolveCredential(const CredentialRef& ref, const fs::path& root,
                                        const CollectionSecretLookup& secrets, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
  };
  std::error_code ec;
  const fs::path top = fs::canonical(fs::absolute(root, ec), ec);
  if (ec) return fail("the collection " + root.string() + " cannot be found: " + ec.message());
  Bytes value;
  switch (ref.kind) {
    case CredentialRef::Kind::Secret: {
      std::optional<Bytes> found = secrets ? secrets(top.string(), ref.name) : std::nullopt;
      if (!found)
        return fail("secret \"" + ref.name +
                    "\" is not in the credential store for this collection (drelk-cli secret "
                    "set " +
                    ref.name + " --collection " + top.string() + ")");
      value = std::move(*found);
      break;
    }
    case CredentialRef::Kind::Env: {
      const char* found = std::getenv(ref.name.c_str());
      if (!found) return fail("the environment variable " + ref.name + " is not set");
      if (FindInvalidUtf8(found) != std::string::npos)
        return fail("the environment variable " + ref.name + " is not UTF-8");
      ConvertReport report;
      value = ConvertCharset(found, "utf-8", "gbk", &report);
      if (report.unmappableChars)
        return fail("the environment variable " + ref.name + " holds characters GBK cannot hold");
      break;
    }
    case CredentialRef::Kind::File: {
      const fs::path wanted = top / ref.name;
      const fs::path resolved = fs::canonical(wanted, ec);
      if (ec) return fail("file:" + ref.name + " cannot be read: " + ec.message());
      if (!Inside(top, resolved))
        return fail("file:" + ref.name + " leads out of the collection (to " + resolved.string() +
                    ")");
      int err = 0;
      std::optional<std::string> text = TryReadRegularFile(resolved.string(), &err);
      if (!text) return fail("file:" + ref.name + " cannot be read: " + std::strerror(err));
      value = std::move(*text);
      if (value.ends_with('\n')) value.pop_back();
      if (value.ends_with('\r')) value.pop_back();
      break;
    }
  }
  if (value.find('\0') != std::string::npos)
    return fail("the credential of " + ref.name + " holds a zero byte");
  return Secret(std::move(value));
}

}  // namespace drelk
