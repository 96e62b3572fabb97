// The fallback credential file: used when no Secret Service can be reached.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "app/ini.h"
#include "app/secret_store.h"
#include "codec/charset.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// A throwaway HOME and data folder, and no session bus at all.
class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/drelk-secrets-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/home");
    fs::create_directories(root_ + "/run");
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    folder_ = root_ + "/data/drelk-tester";
  }
  void TearDown() override { fs::remove_all(root_); }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
  }
  std::string root_, folder_;
};

TEST_F(SecretFileTest, WithoutABusValuesGoToAnEncryptedFileOnlyTheUserCanRead) {
  EXPECT_EQ(DefaultSecretFolder(), folder_);
  const Text key = Gbk("加密密码");
  const Text secret = Gbk("很长的口令") + "-do-not-leak";
  ASSERT_TRUE(MakeDefaultSecretStore()->Store("/opt/a", key, secret));

  EXPECT_EQ(Mode(folder_ + "/credentials.key"), 0600u);
  EXPECT_EQ(fs::file_size(folder_ + "/credentials.key"), 32u);
  EXPECT_EQ(Mode(folder_ + "/credentials.bin"), 0600u);
  EXPECT_EQ(Mode(folder_), 0700u);
  const std::string sealed = ReadWholeFile(folder_ + "/credentials.bin");
  EXPECT_EQ(sealed.find("do-not-leak"), std::string::npos);
  EXPECT_EQ(sealed.find("/opt/a"), std::string::npos);

  // A later run (a new store object) reads it back with the key kept from the first.
  auto later = MakeDefaultSecretStore();
  EXPECT_EQ(later->Lookup("/opt/a", key), secret);
  EXPECT_EQ(later->Lookup("/opt/b", key), std::nullopt);
  EXPECT_EQ(later->Lookup("/opt/a", "uley"), std::nullopt);
}

TEST_F(SecretFileTest, KeepsEntriesApartAndValuesExact) {
  auto store = MakeFileSecretStore(folder_);
  const Bytes withZero("x\0y", 3);
  ASSERT_TRUE(store->Store("/opt/a", "uley", "key-a"));
  ASSERT_TRUE(store->Store("/opt/b", "uley", "key-b"));
  ASSERT_TRUE(store->Store("/opt/a", Gbk("加密密码"), ""));
  ASSERT_TRUE(store->Store("/opt/c", "uley", withZero));
  ASSERT_TRUE(store->Store("/opt/b", "uley", "key-b2"));
  EXPECT_EQ(store->Lookup("/opt/a", "uley"), "key-a");
  EXPECT_EQ(store->Lookup("/opt/b", "uley"), "key-b2");
  EXPECT_EQ(store->Lookup("/opt/a", Gbk("加密密码")), Bytes());  // stored as empty, not absent
  EXPECT_EQ(store->Lookup("/opt/c", "uley"), withZero);
}

TEST_F(SecretFileTest, ALooseKeyFileIsTightenedOnUse) {
  auto store = MakeFileSecretStore(folder_);
  ASSERT_TRUE(store->Store("/opt/a", "uley", "v"));
  chmod((folder_ + "/credentials.key").c_str(), 0644);
  EXPECT_EQ(store->Lookup("/opt/a", "uley"), "v");
  EXPECT_EQ(Mode(folder_ + "/credentials.key"), 0600u);
}

TEST_F(SecretFileTest, ADamagedFileGivesNothingAndIsKeptAsideOnTheNextStore) {
  auto store = MakeFileSecretStore(folder_);
  ASSERT_TRUE(store->Store("/opt/a", "uley", "v"));
  std::string sealed = ReadWholeFile(folder_ + "/credentials.bin");
  sealed[sealed.size() / 2] ^= 0x01;
  ASSERT_TRUE(WriteFileAtomically(folder_ + "/credentials.bin", sealed));

  EXPECT_EQ(store->Lookup("/opt/a", "uley"), std::nullopt);
  ASSERT_TRUE(store->Store("/opt/a", Gbk("加密密码"), "w"));
  EXPECT_EQ(store->Lookup("/opt/a", Gbk("加密密码")), "w");
  EXPECT_EQ(ReadWholeFile(folder_ + "/credentials.bin.unreadable"), sealed);
}

TEST_F(SecretFileTest, AFolderThatCannotBeMadeRefusesTheValue) {
  auto store = MakeFileSecretStore("/dev/null/drelk-tester");
  EXPECT_FALSE(store->Store("/opt/a", "uley", "v"));
  EXPECT_EQ(store->Lookup("/opt/a", "uley"), std::nullopt);
  EXPECT_FALSE(MakeFileSecretStore("")->Store("/opt/a", "uley", "v"));
}

TEST_F(SecretFileTest, WithoutXdgDataHomeTheFileLivesUnderHome) {
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DefaultSecretFolder(), root_ + "/home/.local/share/drelk-tester");
  ASSERT_TRUE(MakeDefaultSecretStore()->Store("/opt/a", "uley", "v"));
  EXPECT_TRUE(fs::exists(root_ + "/home/.local/share/drelk-tester/credentials.bin"));
}

// A bus address whose peer accepts the connection and never says a word: the service is
// passed over after the time-out and the value still lands in the file.
TEST_F(SecretFileTest, ASilentBusFallsBackToTheFile) {
  const std::string path = root_ + "/run/silent-bus";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  auto store = MakeDefaultSecretStore();
  EXPECT_TRUE(store->Store("/opt/a", "uley", "v"));
  EXPECT_EQ(store->Lookup("/opt/a", "uley"), "v");
  EXPECT_EQ(MakeFileSecretStore(folder_)->Lookup("/opt/a", "uley"), "v");
  close(listener);
}

}  // namespace
}  // namespace drelk
