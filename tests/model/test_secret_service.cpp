// The credential store against a real Secret Service: a private bus with gnome-keyring-daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "codec/charset.h"
#include "model/field_model.h"
#include "model/files.h"
#include "model/secret_store.h"
#include "model/settings.h"
#include "tests/support/keyring_suite.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

class SecretServiceTest : public test::KeyringSuite {
 protected:
  // What another Secret Service client finds: an older version's entry of a settings folder, and
  // the per-user entry.
  static std::string Lookup(const std::string& keyUtf8, const std::string& folder) {
    return keyring_->Run({"secret-tool", "lookup", "key", keyUtf8, "rundir", folder});
  }
  static std::string UserLookup(const std::string& keyUtf8) {
    return keyring_->Run({"secret-tool", "lookup", "xdg:schema", "com.example.drelk.UserCredential",
                          "key", keyUtf8});
  }
};

TEST_F(SecretServiceTest, StoresBytesPerUserUnderTheUtf8KeyName) {
  auto store = MakeSecretServiceStore();
  const Text key = Gbk("加密密码");
  const Text value = Gbk("口令") + "pw";
  ASSERT_TRUE(store->Store("/opt/a", key, value));
  EXPECT_EQ(store->Lookup("/opt/a", key), value);
  // Another Secret Service client finds it by the UTF-8 attribute and gets the bytes as given;
  // no folder is part of it.
  EXPECT_EQ(UserLookup("加密密码"), value);
  EXPECT_EQ(Lookup("加密密码", "/opt/a"), "");
  EXPECT_EQ(store->Lookup("/opt/b", key), value);
  ASSERT_TRUE(store->StoreFiled("", "uley", "x"));
  EXPECT_EQ(MakeSecretServiceStore()->Lookup("/opt/a", "uley"), "x");
}

TEST_F(SecretServiceTest, KeepsZeroBytesEmptyValuesAndReplacements) {
  auto store = MakeSecretServiceStore();
  const Bytes withZero("a\0b", 3);
  ASSERT_TRUE(store->Store("/opt/z", "uley", withZero));
  EXPECT_EQ(store->Lookup("/opt/z", "uley"), withZero);
  ASSERT_TRUE(store->Store("/opt/z", "uley", ""));
  EXPECT_EQ(store->Lookup("/opt/z", "uley"), Bytes());
  ASSERT_TRUE(store->Store("/opt/z", "uley", "second"));
  EXPECT_EQ(MakeSecretServiceStore()->Lookup("/opt/z", "uley"), "second");
}

TEST_F(SecretServiceTest, DefaultStoreUsesTheServiceAndStillFindsFileEntries) {
  const std::string folder = DefaultSecretFolder();
  ASSERT_EQ(folder.rfind(keyring_->Home(), 0), 0u) << folder;
  // A value left in the file from a run without the service (under a key name of its own: the
  // per-user entries of the other tests are in the same keyring).
  ASSERT_TRUE(MakeFileSecretStore(folder)->Store("/opt/d", "d-key", "from-file"));

  auto store = MakeDefaultSecretStore();
  EXPECT_EQ(store->Lookup("/opt/d", "d-key"), "from-file");
  ASSERT_TRUE(store->Store("/opt/d", "d-key", "from-service"));
  EXPECT_EQ(UserLookup("d-key"), "from-service");
  // The stale file entry is gone, so a later run without the service cannot revive it.
  EXPECT_EQ(MakeFileSecretStore(folder)->Lookup("/opt/d", "d-key"), std::nullopt);
  EXPECT_EQ(MakeDefaultSecretStore()->Lookup("/opt/d", "d-key"), "from-service");
}

TEST_F(SecretServiceTest, SettingsKeepCredentialsOutOfDataIni) {
  const std::string runDir = keyring_->Home() + "/prog";
  fs::create_directories(runDir);
  auto store = MakeDefaultSecretStore();
  SettingsEnv env{runDir, store.get()};
  FieldModel model;
  model.SetText("编辑框_API固定参数值4", "mk-123");
  model.SetText("编辑框_加密密码", Gbk("密码"));
  SaveSettings(model, env);

  const std::string ini = ReadWholeFile(runDir + "/data.ini");
  EXPECT_EQ(ini.find("mk-123"), std::string::npos);
  EXPECT_EQ(ini.find(Gbk("密码") + "\r"), std::string::npos);
  EXPECT_EQ(UserLookup("uley"), "mk-123");
  EXPECT_EQ(MakeFileSecretStore(DefaultSecretFolder())->LookupFiled("", "uley"), std::nullopt);

  FieldModel restored;
  LoadSettings(restored, env);
  EXPECT_EQ(restored.GetText("编辑框_API固定参数值4"), "mk-123");
  EXPECT_EQ(restored.GetText("编辑框_加密密码"), Gbk("密码"));
}

std::unique_ptr<SecretStore> MakeFileStoreOfTheUser() {
  return MakeFileSecretStore(DefaultSecretFolder());
}

// An entry an older version filed for one settings folder and the per-user entry, in each store:
// the folder with the older entry reads and writes only it, every other folder (a fresh one, a
// moved one) only the per-user entry. One test for the three stores: libsecret keeps its bus
// connection for the process, so every test of the service shares this suite's keyring.
TEST_F(SecretServiceTest, AnOlderFolderEntryAndThePerUserOneNeverMeet) {
  struct StoreKind {
    std::string what;
    std::unique_ptr<SecretStore> (*make)();
    bool service;  // the Secret Service holds the entries
  };
  for (const StoreKind& k : {StoreKind{"service", &MakeSecretServiceStore, true},
                             StoreKind{"default", &MakeDefaultSecretStore, true},
                             StoreKind{"file", &MakeFileStoreOfTheUser, false}}) {
    SCOPED_TRACE(k.what);
    const std::string legacy = "/opt/legacy-" + k.what, fresh = "/opt/fresh-" + k.what;
    const std::string moved = "/srv/moved-" + k.what;
    const Text key = Gbk("加密密码");
    auto store = k.make();
    ASSERT_TRUE(store->StoreFiled(legacy, key, "old"));
    ASSERT_TRUE(store->StoreFiled("", key, "user"));
    EXPECT_EQ(store->Lookup(legacy, key), "old");
    EXPECT_EQ(store->Lookup(fresh, key), "user");

    ASSERT_TRUE(store->Store(legacy, key, "old-2"));
    ASSERT_TRUE(store->Store(fresh, key, "user-2"));
    auto later = k.make();  // a later run
    EXPECT_EQ(later->Lookup(legacy, key), "old-2");
    EXPECT_EQ(later->Lookup(fresh, key), "user-2");
    EXPECT_EQ(later->Lookup(moved, key), "user-2");
    EXPECT_EQ(later->LookupFiled(legacy, key), "old-2");
    EXPECT_EQ(later->LookupFiled("", key), "user-2");
    EXPECT_EQ(later->LookupFiled(fresh, key), std::nullopt) << "a fresh folder gets no entry";
    if (k.service) {
      EXPECT_EQ(Lookup("加密密码", legacy), "old-2");
      EXPECT_EQ(UserLookup("加密密码"), "user-2");
    }
  }
}

// A folder's older entry in the file (from a run without the service) moves into the service at
// the next save and stays that folder's there; the per-user entry is not touched.
TEST_F(SecretServiceTest, AnOlderFolderEntryInTheFileStaysThatFoldersInTheService) {
  const std::string folder = DefaultSecretFolder();
  ASSERT_TRUE(MakeFileSecretStore(folder)->StoreFiled("/opt/f", "uley", "file-old"));
  ASSERT_TRUE(MakeSecretServiceStore()->StoreFiled("", "uley", "user"));

  auto store = MakeDefaultSecretStore();
  EXPECT_EQ(store->Lookup("/opt/f", "uley"), "file-old");
  EXPECT_EQ(store->Lookup("/opt/g", "uley"), "user");
  ASSERT_TRUE(store->Store("/opt/f", "uley", "service-new"));
  EXPECT_EQ(Lookup("uley", "/opt/f"), "service-new");
  EXPECT_EQ(UserLookup("uley"), "user");
  EXPECT_EQ(MakeFileSecretStore(folder)->LookupFiled("/opt/f", "uley"), std::nullopt);
  EXPECT_EQ(MakeDefaultSecretStore()->Lookup("/opt/f", "uley"), "service-new");
}

}  // namespace
}  // namespace drelk
