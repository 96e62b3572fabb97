#include "model/file_secret_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <memory>

#include "model/files.h"
#include "model/unique_fd.h"

namespace drelk {

namespace {

constexpr char kMagic[] = "DRKC1\n";
constexpr size_t kMagicLen = sizeof kMagic - 1;
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

// Key bytes that are wiped when they go.
struct KeyBytes {
  KeyBytes() = default;
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::array<unsigned char, kKeyLen> bytes{};
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* Uchars(const char* s) {
  return reinterpret_cast<const unsigned char*>(s);
}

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

template <typename Entries>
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

template <typename Entries>
bool Deserialize(std::string_view in, Entries* entries) {
  while (!in.empty()) {
    std::string folder, key, value;
    if (!GetField(in, &folder) || !GetField(in, &key) || !GetField(in, &value)) return false;
    (*entries)[{folder, key}] = std::move(value);
  }
  return true;
}

// The magic, a fresh nonce, then `plain` encrypted with the tag after it; the magic is
// authenticated too.
bool Seal(const KeyBytes& key, std::string_view plain, std::string* out) {
  if (plain.size() > static_cast<size_t>(INT_MAX)) return false;
  unsigned char nonce[kNonceLen];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  std::string cipher(plain.size() + kTagLen, '\0');
  auto* c = reinterpret_cast<unsigned char*>(cipher.data());
  int n = 0, tail = 0;
  bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, Uchars(kMagic), static_cast<int>(kMagicLen)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), c, &n, Uchars(plain.data()), static_cast<int>(plain.size())) ==
          1 &&
      EVP_EncryptFinal_ex(ctx.get(), c + n, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, c + plain.size()) == 1;
  if (!ok) return false;
  *out = std::string(kMagic, kMagicLen) + std::string(reinterpret_cast<char*>(nonce), kNonceLen) +
         cipher;
  return true;
}

// The plain bytes of a sealed file; false when it is not one or was sealed under another key.
bool Open(const KeyBytes& key, std::string_view sealed, std::string* plain) {
  if (sealed.size() < kMagicLen + kNonceLen + kTagLen || sealed.substr(0, kMagicLen) != kMagic)
    return false;
  const auto* nonce = Uchars(sealed.data() + kMagicLen);
  std::string_view body = sealed.substr(kMagicLen + kNonceLen);
  const size_t len = body.size() - kTagLen;
  if (len > static_cast<size_t>(INT_MAX)) return false;
  std::string tag(body.substr(len));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  plain->assign(len, '\0');
  auto* p = reinterpret_cast<unsigned char*>(plain->data());
  int n = 0, tail = 0;
  bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, Uchars(kMagic), static_cast<int>(kMagicLen)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), p, &n, Uchars(body.data()), static_cast<int>(len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), p + n, &tail) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain->data(), plain->size());
    plain->clear();
  }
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

// Exactly `n` bytes and then the end of the file.
bool ReadExactly(int fd, unsigned char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, out + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  char extra;
  ssize_t r;
  do {
    r = read(fd, &extra, 1);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

// Writes a new random key under a temporary name and links it in as `keyPath`: a racing program
// either wins or sees the complete key. True when a key file is in place afterwards.
bool CreateKeyFile(const std::string& keyPath) {
  const std::string temp = keyPath + ".new." + std::to_string(getpid());
  UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  bool ok;
  {
    KeyBytes raw;
    ok = RAND_bytes(raw.bytes.data(), static_cast<int>(raw.bytes.size())) == 1 &&
         fchmod(fd.get(), 0600) == 0 &&
         write(fd.get(), raw.bytes.data(), raw.bytes.size()) ==
             static_cast<ssize_t>(raw.bytes.size()) &&
         fsync(fd.get()) == 0;
  }
  ok = fd.Close() && ok;
  if (ok && link(temp.c_str(), keyPath.c_str()) != 0 && errno != EEXIST) ok = false;
  unlink(temp.c_str());
  return ok;
}

// The store's key, read from its key file, which stays open and locked while this lives. The key
// bytes are wiped and the lock let go when it goes.
class KeyFile {
 public:
  // Opens the key file (with `create`, makes it and its folder when there is none), reads the
  // key and takes the lock; false when there is no key or it cannot be had.
  bool Open(const std::string& folder, const std::string& keyPath, bool create) {
    fd_ = UniqueFd(open(keyPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_ && errno == ENOENT && create) {
      if (!MakeFolders(folder) || !CreateKeyFile(keyPath)) return false;
      fd_ = UniqueFd(open(keyPath.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (!fd_) return false;
    struct stat st;
    if (fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadExactly(fd_.get(), key_.bytes.data(), kKeyLen))
      return Fail();
    // Nobody else may read it, whatever made it; a key that cannot be closed off is not used.
    if ((st.st_mode & 077) && fchmod(fd_.get(), 0600) != 0) return Fail();
    int locked;
    do {
      locked = flock(fd_.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return Fail();
    return true;
  }

  const KeyBytes& key() const { return key_; }

 private:
  bool Fail() {
    OPENSSL_cleanse(key_.bytes.data(), key_.bytes.size());
    fd_ = UniqueFd();
    return false;
  }

  UniqueFd fd_;
  KeyBytes key_;  // declared last, so wiped before the descriptor closes and unlocks
};

enum class LoadResult { Ok, Missing, Unreadable, Failed };

// Missing: no data file. Unreadable: a file that is not sealed under this key or is damaged.
// Failed: the file could not be read at all.
template <typename Entries>
LoadResult Load(const KeyBytes& key, const std::string& dataPath, Entries* entries) {
  int error = 0;
  std::optional<std::string> sealed = TryReadWholeFile(dataPath, &error);
  if (!sealed) return error == ENOENT ? LoadResult::Missing : LoadResult::Failed;
  std::string plain;
  const bool ok = Open(key, *sealed, &plain) && Deserialize(plain, entries);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!ok) {
    entries->clear();
    return LoadResult::Unreadable;
  }
  return LoadResult::Ok;
}

}  // namespace

FileSecretStore::FileSecretStore(std::string folder)
    : folder_(std::move(folder)),
      dataPath_(folder_ + "/credentials.bin"),
      keyPath_(folder_ + "/credentials.key") {}

bool FileSecretStore::Rooted() const {
  return folder_.size() > 1 && folder_[0] == '/';
}

std::optional<Bytes> FileSecretStore::LookupFiled(const std::string& folder, std::string_view key) {
  if (!Rooted() || access(dataPath_.c_str(), F_OK) != 0) return std::nullopt;
  KeyFile keyFile;
  if (!keyFile.Open(folder_, keyPath_, false)) return std::nullopt;
  Entries entries;
  if (Load(keyFile.key(), dataPath_, &entries) != LoadResult::Ok) return std::nullopt;
  auto it = entries.find({folder, std::string(key)});
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

bool FileSecretStore::StoreFiled(const std::string& folder, std::string_view key,
                                 std::string_view value) {
  return Update([&](Entries& e) {
    e[{folder, std::string(key)}] = Bytes(value);
    return true;
  });
}

void FileSecretStore::Erase(const std::string& folder, std::string_view key) {
  if (!Rooted() || access(dataPath_.c_str(), F_OK) != 0) return;
  Update([&](Entries& e) { return e.erase({folder, std::string(key)}) > 0; });
}

bool FileSecretStore::Update(const std::function<bool(Entries&)>& change) {
  if (!Rooted()) return false;
  KeyFile keyFile;
  if (!keyFile.Open(folder_, keyPath_, true)) return false;
  Entries entries;
  switch (Load(keyFile.key(), dataPath_, &entries)) {
    case LoadResult::Ok:
    case LoadResult::Missing:
      break;
    case LoadResult::Failed:
      return false;
    case LoadResult::Unreadable: {
      // Sealed under another key or damaged: kept aside rather than overwritten.
      const std::string aside = dataPath_ + ".unreadable";
      if (rename(dataPath_.c_str(), aside.c_str()) != 0) return false;
      break;
    }
  }
  if (!change(entries)) return true;
  std::string plain = Serialize(entries);
  std::string sealed;
  const bool sealedOk = Seal(keyFile.key(), plain, &sealed);
  OPENSSL_cleanse(plain.data(), plain.size());
  return sealedOk && WriteFileAtomically(dataPath_, sealed, 0600);
}

std::unique_ptr<SecretStore> MakeFileSecretStore(const std::string& folder) {
  return std::make_unique<FileSecretStore>(folder);
}

}  // namespace drelk
