// The fallback credential file: used when no Secret Service can be reached.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "codec/charset.h"
#include "model/files.h"
#include "model/secret_store.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// A throwaway HOME and data folder, and no session bus at all.
class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_ = dir_.path();
    fs::create_directories(root_ + "/home");
    fs::create_directories(root_ + "/run");
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    folder_ = root_ + "/data/drelk-tester";
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
  }
  test::TempDir dir_{"drelk-secrets"};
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
  EXPECT_EQ(later->Lookup("/opt/b", key), secret) << "filed per user, not per folder";
  EXPECT_EQ(later->Lookup("/opt/a", "uley"), std::nullopt);
}

TEST_F(SecretFileTest, KeepsEntriesApartAndValuesExact) {
  auto store = MakeFileSecretStore(folder_);
  const Bytes withZero("x\0y", 3);
  ASSERT_TRUE(store->StoreFiled("/opt/a", "uley", "key-a"));
  ASSERT_TRUE(store->StoreFiled("", "uley", "key-user"));
  ASSERT_TRUE(store->StoreFiled("/opt/a", Gbk("加密密码"), ""));
  ASSERT_TRUE(store->StoreFiled("/opt/c", "uley", withZero));
  ASSERT_TRUE(store->StoreFiled("", "uley", "key-user2"));
  EXPECT_EQ(store->LookupFiled("/opt/a", "uley"), "key-a");
  EXPECT_EQ(store->LookupFiled("", "uley"), "key-user2");
  EXPECT_EQ(store->LookupFiled("/opt/a", Gbk("加密密码")), Bytes());  // stored as empty, not absent
  EXPECT_EQ(store->LookupFiled("", Gbk("加密密码")), std::nullopt);
  EXPECT_EQ(store->LookupFiled("/opt/c", "uley"), withZero);
}

TEST_F(SecretFileTest, ALooseKeyFileIsTightenedOnUse) {
  auto store = MakeFileSecretStore(folder_);
  ASSERT_TRUE(store->Store("/opt/a", "uley", "v"));
  chmod((folder_ + "/credentials.key").c_str(), 0644);
  EXPECT_EQ(store->Lookup("/opt/a", "uley"), "v");
  EXPECT_EQ(Mode(folder_ + "/credentials.key"), 0600u);
}

// A key that others can read and that cannot be made private again is not used.
TEST_F(SecretFileTest, ALooseKeyFileThatCannotBeTightenedIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another user's key file";
  ASSERT_TRUE(MakeFileSecretStore(folder_)->Store("/opt/a", "uley", "v"));
  chmod((root_ + "/data").c_str(), 0755);
  chmod(folder_.c_str(), 0755);
  chmod((folder_ + "/credentials.key").c_str(), 0644);
  chmod((folder_ + "/credentials.bin").c_str(), 0644);
  const std::string sealed = ReadWholeFile(folder_ + "/credentials.bin");
  EXPECT_EQ(test::AsOrdinaryUser([&] {
              auto store = MakeFileSecretStore(folder_);
              if (store->Lookup("/opt/a", "uley")) return 1;
              if (store->Store("/opt/a", "uley", "w")) return 2;
              return 0;
            }),
            0);
  EXPECT_EQ(Mode(folder_ + "/credentials.key"), 0644u);
  EXPECT_EQ(ReadWholeFile(folder_ + "/credentials.bin"), sealed);
}

// A data file that cannot be read at all is not taken for a damaged one: it stays where it is,
// and the store refuses the value rather than start a new file without the entries it holds.
TEST_F(SecretFileTest, ADataFileThatCannotBeReadIsNeitherReplacedNorPutAside) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a data file of another user";
  ASSERT_TRUE(MakeFileSecretStore(folder_)->Store("/opt/a", "uley", "v"));
  const std::string sealed = ReadWholeFile(folder_ + "/credentials.bin");
  // The folder and the key are the child's own; the data file stays root's, mode 0600.
  ASSERT_EQ(chown(folder_.c_str(), test::kNobody, test::kNobody), 0);
  ASSERT_EQ(chown((folder_ + "/credentials.key").c_str(), test::kNobody, test::kNobody), 0);
  chmod((root_ + "/data").c_str(), 0755);
  EXPECT_EQ(test::AsOrdinaryUser([&] {
              auto store = MakeFileSecretStore(folder_);
              if (store->Lookup("/opt/a", "uley")) return 1;
              if (store->Store("/opt/a", Gbk("加密密码"), "w")) return 2;
              return 0;
            }),
            0);
  EXPECT_EQ(ReadWholeFile(folder_ + "/credentials.bin"), sealed);
  EXPECT_FALSE(fs::exists(folder_ + "/credentials.bin.unreadable"));
  EXPECT_EQ(MakeFileSecretStore(folder_)->Lookup("/opt/a", "uley"), "v");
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
