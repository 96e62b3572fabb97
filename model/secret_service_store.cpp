/*
 * Reads, writes and clears secrets through libsecret's blocking calls, each given a cancellable
 * that a helper thread fires when time runs out. Every operation takes the same path: check for a
 * session bus, build the attribute table, make the call inside a Deadline's scope, then take over
 * the error and judge the result. The store class serves the credentials and remembers a failure
 * in its own state. The free functions for collection secrets keep no state, so each call checks
 * the bus and may wait out the limit again.
 */
#include "model/secret_service_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "codec/charset.h"
#include "model/folders.h"

namespace drelk {

namespace {

constexpr auto kServiceTimeout = std::chrono::milliseconds(2000);

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Older versions' entries, filed per settings folder.
const SecretSchema* FolderSchema() {
  // Built once, on first use, and kept for the life of the program, so the returned pointer stays
  // valid. The zeroed rest of the attribute array marks the end of the list for libsecret.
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

const SecretSchema* UserSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.example.drelk.UserCredential";
    // With this flag the schema name takes part in matching. Without that, a search by "key" alone
    // could also find a per-folder entry, which carries the same attribute.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The attributes of one entry; `folder` empty: the per-user one.
GHashTable* Attributes(const std::string& keyUtf8, const std::string& folder) {
  // The table has no destroy functions and copies nothing: it borrows the characters of keyUtf8
  // and folder, so both strings must outlive it. The caller owns the one reference returned.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("key"), const_cast<char*>(keyUtf8.c_str()));
  // Callers pick the schema by the same test on `folder`; the two must stay in step, since
  // UserSchema has no "rundir".
  if (!folder.empty())
    g_hash_table_insert(attributes, const_cast<char*>("rundir"), const_cast<char*>(folder.c_str()));
  return attributes;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

// A cancellable that fires by itself when the time is up, so a locked or prompting service
// cannot hold the caller.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), thread_([this, limit] {
          std::unique_lock lock(mutex_);
          // The predicate covers a destructor that ran before this thread began to wait, and
          // wake-ups without cause. Only a real time-out cancels, and the blocked call then
          // returns with an error like any other failure.
          if (!cv_.wait_for(lock, limit, [this] { return done_; }))
            g_cancellable_cancel(cancellable_);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so the change cannot fall between the thread's test of done_ and its
      // sleep, where the wake-up would be lost and the destructor would wait out the limit.
      done_ = true;
    }
    cv_.notify_all();
    // The thread may still be cancelling, so the cancellable is released only after the join.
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
  // A non-empty address is enough; whether a bus answers there shows only in the call itself.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // An empty or relative XDG_RUNTIME_DIR counts as unset, as for every folder of the user's.
  const std::string runtime = UserRuntimeDir().path;
  // Without this check an empty folder would make the path below "/bus" at the file system's root.
  if (runtime.empty()) return false;
  struct stat st;
  return stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::optional<Bytes> SecretServiceStore::LookupFiled(const std::string& folder,
                                                     std::string_view key) {
  if (!Usable()) return std::nullopt;
  const std::string keyUtf8 = Utf8(key);
  HashTablePtr attributes(Attributes(keyUtf8, folder));
  GError* rawError = nullptr;
  SecretValuePtr value;
  {
    // The scope ends the deadline, and joins its thread, as soon as the call returns.
    Deadline deadline(kServiceTimeout);
    value.reset(secret_password_lookupv_binary_sync(folder.empty() ? UserSchema() : FolderSchema(),
                                                    attributes.get(), deadline.get(), &rawError));
  }
  GErrorPtr error(rawError);
  // An error turns the service off for this store. A null value without an error only means there
  // is no such entry, and later calls still ask.
  if (error) {
    usable_ = false;
    return std::nullopt;
  }
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  // Copied out because the data belongs to `value`, which is freed on return. An empty secret
  // comes back as empty bytes, distinct from the nullopt of a missing one.
  return Bytes(data ? data : "", data ? length : 0);
}

bool SecretServiceStore::StoreFiled(const std::string& folder, std::string_view key,
                                    std::string_view value) {
  if (!Usable()) return false;
  const std::string keyUtf8 = Utf8(key);
  // The label is what keyring tools display; lookups go by the attributes. Storing again under the
  // same attributes replaces the entry.
  const std::string label =
      "Drelk API tester: " + keyUtf8 + (folder.empty() ? std::string() : " (" + folder + ")");
  HashTablePtr attributes(Attributes(keyUtf8, folder));
  // An empty view may hold a null pointer, so "" stands in for it. The length is passed because a
  // view need not end in a zero byte.
  SecretValuePtr secret(secret_value_new(value.empty() ? "" : value.data(),
                                         static_cast<gssize>(value.size()),
                                         "application/octet-stream"));
  if (!secret) return false;
  GError* rawError = nullptr;
  gboolean ok;
  {
    Deadline deadline(kServiceTimeout);
    ok = secret_password_storev_binary_sync(folder.empty() ? UserSchema() : FolderSchema(),
                                            attributes.get(), SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), secret.get(), deadline.get(), &rawError);
  }
  GErrorPtr error(rawError);
  if (!ok) usable_ = false;
  return ok;
}

// The bus is looked for once, at the first request and not at construction. A missing bus and a
// failed call end in the same state, usable_ false, which nothing sets back.
bool SecretServiceStore::Usable() {
  if (usable_ && !checked_) {
    checked_ = true;
    usable_ = SessionBusConfigured();
  }
  return usable_;
}

std::unique_ptr<SecretStore> MakeSecretServiceStore() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace drelk

namespace drelk {

namespace {

const SecretSchema* CollectionSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.example.drelk.CollectionSecret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"collection-secret", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"collection", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Borrows the characters of `root` and `name` as Attributes does, so the caller's strings must
// live as long as the returned table.
HashTablePtr CollectionAttributes(const std::string& root, const std::string& name) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("application"),
                      const_cast<char*>("drelk-tester"));
  g_hash_table_insert(attributes, const_cast<char*>("collection-secret"),
                      const_cast<char*>(name.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("collection"), const_cast<char*>(root.c_str()));
  return HashTablePtr(attributes);
}

}  // namespace

std::optional<Bytes> LookupCollectionSecret(const std::string& root, const std::string& name) {
  if (!SessionBusConfigured()) return std::nullopt;
  HashTablePtr attributes = CollectionAttributes(root, name);
  GError* rawError = nullptr;
  SecretValuePtr value;
  {
    Deadline deadline(kServiceTimeout);
    value.reset(secret_password_lookupv_binary_sync(CollectionSchema(), attributes.get(),
                                                    deadline.get(), &rawError));
  }
  GErrorPtr error(rawError);
  // A failed call and a missing secret look the same to the caller.
  if (error || !value) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return Bytes(data ? data : "", data ? length : 0);
}

bool StoreCollectionSecret(const std::string& root, const std::string& name,
                           std::string_view value) {
  if (!SessionBusConfigured()) return false;
  const std::string label = "Drelk API tester: secret " + name + " of " + root;
  HashTablePtr attributes = CollectionAttributes(root, name);
  SecretValuePtr secret(secret_value_new(value.empty() ? "" : value.data(),
                                         static_cast<gssize>(value.size()),
                                         "application/octet-stream"));
  if (!secret) return false;
  GError* rawError = nullptr;
  gboolean ok;
  {
    Deadline deadline(kServiceTimeout);
    ok = secret_password_storev_binary_sync(CollectionSchema(), attributes.get(),
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(),
                                            deadline.get(), &rawError);
  }
  GErrorPtr error(rawError);
  return ok && !error;
}

bool ClearCollectionSecret(const std::string& root, const std::string& name, bool* removed) {
  // Set first, so that the early returns below leave it defined.
  if (removed) *removed = false;
  if (!SessionBusConfigured()) return false;
  HashTablePtr attributes = CollectionAttributes(root, name);
  GError* rawError = nullptr;
  gboolean gone;
  {
    Deadline deadline(kServiceTimeout);
    // False here means either that nothing matched or that the call failed; only the error tells
    // the two apart, so it is tested before the result is used.
    gone = secret_password_clearv_sync(CollectionSchema(), attributes.get(), deadline.get(),
                                       &rawError);
  }
  GErrorPtr error(rawError);
  if (error) return false;
  // Clearing a secret that was not there still returns true, with `removed` false.
  if (removed) *removed = gone;
  return true;
}

}  // namespace drelk
