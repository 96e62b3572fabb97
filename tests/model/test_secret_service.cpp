// The credential store against a real Secret Service: a private bus with gnome-keyring-daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "codec/charset.h"
#include "model/field_model.h"
#include "model/files.h"
#include "model/secret_store.h"
#include "model/settings.h"
#include "tests/support/keyring_session.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new test::KeyringSession;
    if (keyring_->Start()) keyring_->Export();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    if (!keyring_->Problem().empty()) GTEST_SKIP() << "no Secret Service: " << keyring_->Problem();
  }
  static std::string Lookup(const std::string& keyUtf8, const std::string& runDir) {
    return keyring_->Run({"secret-tool", "lookup", "key", keyUtf8, "rundir", runDir});
  }
  static test::KeyringSession* keyring_;
};
test::KeyringSession* SecretServiceTest::keyring_ = nullptr;

TEST_F(SecretServiceTest, StoresBytesUnderTheUtf8KeyNameAndRunDirectory) {
  auto store = MakeSecretServiceStore();
  const Text key = Gbk("加密密码");
  const Text value = Gbk("口令") + "pw";
  ASSERT_TRUE(store->Store("/opt/a", key, value));
  EXPECT_EQ(store->Lookup("/opt/a", key), value);
  // Another Secret Service client finds it by the UTF-8 attributes and gets the bytes as given.
  EXPECT_EQ(Lookup("加密密码", "/opt/a"), value);
  EXPECT_EQ(store->Lookup("/opt/b", key), std::nullopt);
  EXPECT_EQ(store->Lookup("/opt/a", "uley"), std::nullopt);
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
  // A value left in the file from a run without the service.
  ASSERT_TRUE(MakeFileSecretStore(folder)->Store("/opt/d", "uley", "from-file"));

  auto store = MakeDefaultSecretStore();
  EXPECT_EQ(store->Lookup("/opt/d", "uley"), "from-file");
  ASSERT_TRUE(store->Store("/opt/d", "uley", "from-service"));
  EXPECT_EQ(Lookup("uley", "/opt/d"), "from-service");
  // The stale file entry is gone, so a later run without the service cannot revive it.
  EXPECT_EQ(MakeFileSecretStore(folder)->Lookup("/opt/d", "uley"), std::nullopt);
  EXPECT_EQ(MakeDefaultSecretStore()->Lookup("/opt/d", "uley"), "from-service");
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
  EXPECT_EQ(Lookup("uley", runDir), "mk-123");
  EXPECT_EQ(MakeFileSecretStore(DefaultSecretFolder())->Lookup(runDir, "uley"), std::nullopt);

  FieldModel restored;
  LoadSettings(restored, env);
  EXPECT_EQ(restored.GetText("编辑框_API固定参数值4"), "mk-123");
  EXPECT_EQ(restored.GetText("编辑框_加密密码"), Gbk("密码"));
}

}  // namespace
}  // namespace drelk
