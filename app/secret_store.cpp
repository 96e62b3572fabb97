#include "app/secret_store.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "app/ini.h"
#include "codec/charset.h"

namespace drelk {

namespace {

// ---- Secret Service ------------------------------------------------------------------------

constexpr auto kServiceTimeout = std::chrono::milliseconds(2000);

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.example.drelk.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"rundir", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// A cancellable that fires by itself when the time is up, so a locked or prompting service
// cannot hold the caller.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; }))
            g_cancellable_cancel(cancellable_);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

// Whether a session bus can be reached without starting one (GLib would otherwise try to
// autolaunch a bus, which can take long and leaves a daemon behind).
bool SessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class SecretServiceStore : public SecretStore {
 public:
  std::optional<Bytes> Lookup(const std::string& runDir, std::string_view key) override {
    if (!Usable()) return std::nullopt;
    const std::string keyUtf8 = Utf8(key);
    GError* error = nullptr;
    SecretValue* value = nullptr;
    {
      Deadline deadline(kServiceTimeout);
      value =
          secret_password_lookup_binary_sync(Schema(), deadline.get(), &error, "key",
                                             keyUtf8.c_str(), "rundir", runDir.c_str(), nullptr);
    }
    if (error) {
      g_error_free(error);
      if (value) secret_value_unref(value);
      usable_ = false;
      return std::nullopt;
    }
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    Bytes out(data ? data : "", data ? length : 0);
    secret_value_unref(value);
    return out;
  }

  bool Store(const std::string& runDir, std::string_view key, std::string_view value) override {
    if (!Usable()) return false;
    const std::string keyUtf8 = Utf8(key);
    const std::string label = "Drelk API tester: " + keyUtf8 + " (" + runDir + ")";
    SecretValue* secret =
        secret_value_new(value.empty() ? "" : value.data(), static_cast<gssize>(value.size()),
                         "application/octet-stream");
    GError* error = nullptr;
    gboolean ok;
    {
      Deadline deadline(kServiceTimeout);
      ok = secret_password_store_binary_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             secret, deadline.get(), &error, "key", keyUtf8.c_str(),
                                             "rundir", runDir.c_str(), nullptr);
    }
    secret_value_unref(secret);
    if (error) g_error_free(error);
    if (!ok) usable_ = false;
    return ok;
  }

 private:
  // One failure (no answer in time, no service, locked) passes the service over for the rest of
  // this store's life, so a session pays the time-out once.
  bool Usable() {
    if (usable_ && !checked_) {
      checked_ = true;
      usable_ = SessionBusConfigured();
    }
    return usable_;
  }
  bool checked_ = false;
  bool usable_ = true;
};

// ---- Encrypted file ------------------------------------------------------------------------

constexpr char kMagic[] = "DRKC1\n";
constexpr size_t kMagicLen = sizeof kMagic - 1;
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

using Entries = std::map<std::pair<std::string, std::string>, Bytes>;

void PutLength(std::string& out, size_t n) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((n >> shift) & 0xFF));
}

bool GetField(std::string_view& in, std::string* field) {
  if (in.size() < 4) return false;
  size_t n = 0;
  for (int k = 0; k < 4; ++k) n = (n << 8) | static_cast<unsigned char>(in[k]);
  in.remove_prefix(4);
  if (in.size() < n) return false;
  field->assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

std::string Serialize(const Entries& entries) {
  std::string out;
  for (const auto& [id, value] : entries) {
    for (const std::string* f : {&id.first, &id.second, &value}) {
      PutLength(out, f->size());
      out += *f;
    }
  }
  return out;
}

bool Deserialize(std::string_view in, Entries* entries) {
  while (!in.empty()) {
    std::string runDir, key, value;
    if (!GetField(in, &runDir) || !GetField(in, &key) || !GetField(in, &value)) return false;
    (*entries)[{runDir, key}] = std::move(value);
  }
  return true;
}

bool Seal(const std::string& key, std::string_view plain, std::string* out) {
  unsigned char nonce[kNonceLen];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  std::string cipher(plain.size() + kTagLen, '\0');
  auto* c = reinterpret_cast<unsigned char*>(cipher.data());
  int n = 0, tail = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic),
                              static_cast<int>(kMagicLen)) == 1 &&
            EVP_EncryptUpdate(ctx, c, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, c + n, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, c + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  *out = std::string(kMagic, kMagicLen) + std::string(reinterpret_cast<char*>(nonce), kNonceLen) +
         cipher;
  return true;
}

bool Open(const std::string& key, std::string_view sealed, std::string* plain) {
  if (sealed.size() < kMagicLen + kNonceLen + kTagLen || sealed.substr(0, kMagicLen) != kMagic)
    return false;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + kMagicLen);
  std::string_view body = sealed.substr(kMagicLen + kNonceLen);
  const size_t len = body.size() - kTagLen;
  std::string tag(body.substr(len));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  plain->assign(len, '\0');
  auto* p = reinterpret_cast<unsigned char*>(plain->data());
  int n = 0, tail = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic),
                              static_cast<int>(kMagicLen)) == 1 &&
            EVP_DecryptUpdate(ctx, p, &n, reinterpret_cast<const unsigned char*>(body.data()),
                              static_cast<int>(len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, p + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) plain->clear();
  return ok;
}

bool MakeFolders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

bool ReadExactly(int fd, std::string* out, size_t n) {
  out->assign(n, '\0');
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, out->data() + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  char extra;
  return read(fd, &extra, 1) == 0;
}

// A random AES-256 key in a file only the user can read, kept for every later run.
class FileSecretStore : public SecretStore {
 public:
  explicit FileSecretStore(std::string folder)
      : folder_(std::move(folder)),
        dataPath_(folder_ + "/credentials.bin"),
        keyPath_(folder_ + "/credentials.key") {}

  std::optional<Bytes> Lookup(const std::string& runDir, std::string_view key) override {
    if (!Rooted() || access(dataPath_.c_str(), F_OK) != 0) return std::nullopt;
    int fd = OpenKey(false);
    if (fd < 0) return std::nullopt;
    Entries entries;
    bool ok = Load(&entries) == LoadResult::Ok;
    OPENSSL_cleanse(key_.data(), key_.size());
    key_.clear();
    close(fd);
    if (!ok) return std::nullopt;
    auto it = entries.find({runDir, std::string(key)});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }

  bool Store(const std::string& runDir, std::string_view key, std::string_view value) override {
    return Update([&](Entries& e) {
      e[{runDir, std::string(key)}] = Bytes(value);
      return true;
    });
  }

  // Removes an entry the file may still hold; nothing is created when there is none.
  void Erase(const std::string& runDir, std::string_view key) {
    if (!Rooted() || access(dataPath_.c_str(), F_OK) != 0) return;
    Update([&](Entries& e) { return e.erase({runDir, std::string(key)}) > 0; });
  }

 private:
  enum class LoadResult { Ok, Missing, Unreadable };

  // Without a home folder there is no place of the user's own to keep the file.
  bool Rooted() const { return folder_.size() > 1 && folder_[0] == '/'; }

  // The key file's descriptor, locked for the caller's read-modify-write; -1 when there is no
  // key (and `create` is false) or it cannot be had.
  int OpenKey(bool create) {
    int fd = open(keyPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (!MakeFolders(folder_)) return -1;
      // Written whole under a temporary name, then linked in: a racing program either wins
      // or sees the complete key.
      const std::string temp = keyPath_ + ".new." + std::to_string(getpid());
      int tfd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (tfd < 0) return -1;
      unsigned char raw[kKeyLen];
      bool ok = RAND_bytes(raw, sizeof raw) == 1 && fchmod(tfd, 0600) == 0 &&
                write(tfd, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw) && fsync(tfd) == 0;
      OPENSSL_cleanse(raw, sizeof raw);
      ok = close(tfd) == 0 && ok;
      if (ok && link(temp.c_str(), keyPath_.c_str()) != 0 && errno != EEXIST) ok = false;
      unlink(temp.c_str());
      if (!ok) return -1;
      fd = open(keyPath_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadExactly(fd, &key_, kKeyLen)) {
      close(fd);
      key_.clear();
      return -1;
    }
    if (st.st_mode & 077) fchmod(fd, 0600);  // nobody else may read it, whatever made it
    flock(fd, LOCK_EX);
    return fd;
  }

  LoadResult Load(Entries* entries) {
    if (access(dataPath_.c_str(), F_OK) != 0) return LoadResult::Missing;
    std::string plain;
    if (!Open(key_, ReadWholeFile(dataPath_), &plain) || !Deserialize(plain, entries)) {
      entries->clear();
      return LoadResult::Unreadable;
    }
    return LoadResult::Ok;
  }

  template <typename Change>
  bool Update(Change change) {
    if (!Rooted()) return false;
    int fd = OpenKey(true);
    if (fd < 0) return false;
    Entries entries;
    bool ok = true;
    if (Load(&entries) == LoadResult::Unreadable) {
      // Sealed under another key or damaged: kept aside rather than overwritten.
      const std::string aside = dataPath_ + ".unreadable";
      ok = rename(dataPath_.c_str(), aside.c_str()) == 0;
    }
    if (ok && change(entries)) {
      std::string sealed;
      ok = Seal(key_, Serialize(entries), &sealed) && WriteFileAtomically(dataPath_, sealed, 0600);
    }
    OPENSSL_cleanse(key_.data(), key_.size());
    key_.clear();
    close(fd);
    return ok;
  }

  std::string folder_, dataPath_, keyPath_;
  std::string key_;
};

class DefaultSecretStore : public SecretStore {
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

std::unique_ptr<SecretStore> MakeSecretServiceStore() {
  return std::make_unique<SecretServiceStore>();
}

std::unique_ptr<SecretStore> MakeFileSecretStore(const std::string& folder) {
  return std::make_unique<FileSecretStore>(folder);
}

std::unique_ptr<SecretStore> MakeDefaultSecretStore() {
  return std::make_unique<DefaultSecretStore>();
}

}  // namespace drelk
