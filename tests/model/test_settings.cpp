// Remembered fields: data.ini section "api", and the two credentials in the secret store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "codec/charset.h"
#include "model/field_model.h"
#include "model/files.h"
#include "model/ini.h"
#include "model/secret_store.h"
#include "model/settings.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

const char* const kTextFields[] = {
    "编辑框_API固定参数值4", "编辑框_API固定参数值5", "组合框_内容",    "编辑框_加密密码",
    "编辑框_协议头1",        "编辑框_协议头2",        "编辑框_协议头3", "编辑框_协议头内容1",
    "编辑框_协议头内容2",    "编辑框_协议头内容3"};
const char* const kSelectors[] = {"组合框_POST", "组合框_发送加密", "组合框_接收解密"};

// A run directory and a credential file store of its own (the real encrypted file).
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_ = dir_.path();
    fs::create_directories(root_ + "/run");
    store_ = MakeFileSecretStore(root_ + "/secrets");
    env_ = {root_ + "/run", store_.get()};
  }
  std::string Ini() const { return env_.runDir + "/data.ini"; }
  void PutIni(const std::string& utf8) { ASSERT_TRUE(WriteFileAtomically(Ini(), Gbk(utf8))); }
  std::string IniUtf8() const { return Utf8(ReadWholeFile(Ini())); }

  test::TempDir dir_{"drelk-settings"};
  std::string root_;
  std::unique_ptr<SecretStore> store_;
  SettingsEnv env_;
};

TEST_F(SettingsTest, FirstRunRestoresEmptyFieldsAndTheSaveWritesElevenEntriesInOrder) {
  FieldModel model;
  for (const char* f : kTextFields) model.SetText(f, "junk");
  for (const char* s : kSelectors) model.SetIndex(s, 1);
  LoadSettings(model, env_);
  for (const char* f : kTextFields) EXPECT_EQ(model.GetText(f), "") << f;
  for (const char* s : kSelectors) EXPECT_EQ(model.GetIndex(s), 0) << s;

  const SaveResult saved = SaveSettings(model, env_);
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.file, "");
  EXPECT_EQ(IniUtf8(),
            "[api]\r\nssl=\r\nPOST=0\r\nurl=\r\n组合框_发送加密=0\r\n组合框_接收解密=0\r\n"
            "编辑框_协议头1=\r\n编辑框_协议头2=\r\n编辑框_协议头3=\r\n编辑框_协议头内容1=\r\n"
            "编辑框_协议头内容2=\r\n编辑框_协议头内容3=\r\n");
  // The empty credentials are stored as empty, not left out.
  EXPECT_EQ(store_->Lookup(env_.runDir, "uley"), Bytes());
  EXPECT_EQ(store_->Lookup(env_.runDir, Gbk("加密密码")), Bytes());
}

TEST_F(SettingsTest, LoadsKeyByKeyWithTheMachineCodeStepBetweenUrlAndPassword) {
  PutIni("[api]\r\nurl=http://h/\r\n加密密码=pw\r\n");
  FieldModel model;
  std::vector<std::string> order;
  model.AddListener([&](const FieldChange& c) { order.push_back(c.name); });
  LoadSettings(model, env_, [&] {
    order.push_back("afterUrl");
    EXPECT_EQ(model.GetText("组合框_内容"), "http://h/");
    EXPECT_EQ(model.GetText("编辑框_加密密码"), "");
  });
  EXPECT_EQ(order, (std::vector<std::string>{
                       "编辑框_API固定参数值4", "编辑框_API固定参数值5", "组合框_内容", "afterUrl",
                       "编辑框_加密密码", "组合框_POST", "组合框_发送加密", "组合框_接收解密",
                       "编辑框_协议头1", "编辑框_协议头2", "编辑框_协议头3", "编辑框_协议头内容1",
                       "编辑框_协议头内容2", "编辑框_协议头内容3"}));
  EXPECT_EQ(model.GetText("编辑框_加密密码"), "pw");
}

TEST_F(SettingsTest, EveryFieldSurvivesARoundTripWithChineseText) {
  FieldModel model;
  int k = 0;
  for (const char* f : kTextFields) model.SetText(f, Gbk("值·测试") + std::to_string(++k));
  model.SetIndex("组合框_POST", 1);
  model.SetIndex("组合框_发送加密", 3);
  model.SetIndex("组合框_接收解密", 2);
  SaveSettings(model, env_);

  const std::string ini = ReadWholeFile(Ini());
  EXPECT_EQ(ini.find("uley"), std::string::npos);
  EXPECT_EQ(ini.find(Gbk("加密密码")), std::string::npos);
  EXPECT_EQ(ini.find(model.GetText("编辑框_加密密码")), std::string::npos);

  FieldModel restored;
  LoadSettings(restored, env_);
  for (const char* f : kTextFields) EXPECT_EQ(restored.GetText(f), model.GetText(f)) << f;
  for (const char* s : kSelectors) EXPECT_EQ(restored.GetIndex(s), model.GetIndex(s)) << s;
}

TEST_F(SettingsTest, ValuesAreTrimmedUnquotedAndFoundInAnyLetterCase) {
  PutIni("[API]\r\nURL=  \"http://h/ x\"  \r\nssl=　s　\r\n编辑框_协议头1=\"\"\r\n");
  FieldModel model;
  LoadSettings(model, env_);
  EXPECT_EQ(model.GetText("组合框_内容"), "http://h/ x");
  EXPECT_EQ(model.GetText("编辑框_API固定参数值5"), "s");
  EXPECT_EQ(model.GetText("编辑框_协议头1"), "");
}

struct IndexCase {
  std::string stored;  // UTF-8
  int method;          // 组合框_POST, two items
  int mode;            // 组合框_发送加密, four items
};
void PrintTo(const IndexCase& c, std::ostream* os) {
  *os << '"' << c.stored << '"';
}

class SettingsIndex : public SettingsTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(SettingsIndex, IsReadAsAnIntegerAndClampedToTheItems) {
  const IndexCase& c = GetParam();
  PutIni("[api]\r\nPOST=" + c.stored + "\r\n组合框_发送加密=" + c.stored + "\r\n");
  FieldModel model;
  LoadSettings(model, env_);
  EXPECT_EQ(model.GetIndex("组合框_POST"), c.method);
  EXPECT_EQ(model.GetIndex("组合框_发送加密"), c.mode);
  EXPECT_EQ(model.GetIndex("组合框_接收解密"), 0);  // missing key
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsIndex,
    ::testing::Values(IndexCase{"2abc", 1, 2}, IndexCase{"abc", 0, 0}, IndexCase{"", 0, 0},
                      IndexCase{"1", 1, 1}, IndexCase{"7", 1, 3}, IndexCase{"-1", -1, -1},
                      IndexCase{"-9", -1, -1}, IndexCase{"２", 1, 2}, IndexCase{" +3", 1, 3},
                      IndexCase{"99999999999999", 1, 3}, IndexCase{"-99999999999999", -1, -1}));

TEST_F(SettingsTest, NoSelectionIsSavedAsMinusOne) {
  FieldModel model;
  model.SetIndex("组合框_接收解密", -1);
  SaveSettings(model, env_);
  EXPECT_EQ(IniRead(Ini(), "api", Gbk("组合框_接收解密")), "-1");
}

TEST_F(SettingsTest, SavingKeepsOtherSectionsCommentsAndLinePositions) {
  PutIni(
      "; kept\r\n[var]\r\nurl=other\r\n\r\n[api]\r\nnote=x\r\nurl=old\r\n"
      "extra=1\r\nPOST=0\r\n\r\n[z]\r\nk=v\r\n");
  FieldModel model;
  model.SetText("组合框_内容", "new");
  model.SetIndex("组合框_POST", 1);
  SaveSettings(model, env_);
  EXPECT_EQ(IniUtf8(),
            "; kept\r\n[var]\r\nurl=other\r\n\r\n[api]\r\nnote=x\r\nurl=new\r\n"
            "extra=1\r\nPOST=1\r\nssl=\r\n组合框_发送加密=0\r\n组合框_接收解密=0\r\n"
            "编辑框_协议头1=\r\n编辑框_协议头2=\r\n编辑框_协议头3=\r\n编辑框_协议头内容1=\r\n"
            "编辑框_协议头内容2=\r\n编辑框_协议头内容3=\r\n\r\n[z]\r\nk=v\r\n");
}

TEST_F(SettingsTest, PlainCredentialsAreRestoredAndMovedIntoTheStoreAtTheNextSave) {
  PutIni("[api]\r\nuley=mk-1\r\nurl=u\r\n加密密码=密码\r\n[var]\r\nuley=keep\r\n");
  FieldModel model;
  LoadSettings(model, env_);
  EXPECT_EQ(model.GetText("编辑框_API固定参数值4"), "mk-1");
  EXPECT_EQ(model.GetText("编辑框_加密密码"), Gbk("密码"));

  SaveSettings(model, env_);
  EXPECT_EQ(store_->Lookup(env_.runDir, "uley"), "mk-1");
  EXPECT_EQ(store_->Lookup(env_.runDir, Gbk("加密密码")), Gbk("密码"));
  EXPECT_EQ(IniRead(Ini(), "api", "uley"), "");
  EXPECT_EQ(IniRead(Ini(), "api", Gbk("加密密码")), "");
  EXPECT_EQ(IniRead(Ini(), "var", "uley"), "keep");

  FieldModel again;
  LoadSettings(again, env_);
  EXPECT_EQ(again.GetText("编辑框_API固定参数值4"), "mk-1");
  EXPECT_EQ(again.GetText("编辑框_加密密码"), Gbk("密码"));
}

TEST_F(SettingsTest, WhenNoStoreTakesTheValueThePlainLineStays) {
  auto refusing = MakeFileSecretStore("/dev/null/secrets");
  for (SecretStore* store : {refusing.get(), static_cast<SecretStore*>(nullptr)}) {
    PutIni("[api]\r\nuley=mk-1\r\n加密密码=pw\r\n");
    SettingsEnv env{env_.runDir, store};
    FieldModel model;
    LoadSettings(model, env);
    EXPECT_EQ(model.GetText("编辑框_API固定参数值4"), "mk-1");
    model.SetText("编辑框_API固定参数值4", "mk-2");
    const SaveResult saved = SaveSettings(model, env);
    if (store) {
      // A refused credential is a failed save; without a store nothing was asked of one.
      EXPECT_FALSE(saved.ok);
      EXPECT_EQ(saved.file, "");
      EXPECT_EQ(saved.reason, "the secret store did not take uley");
    } else {
      EXPECT_TRUE(saved.ok);
    }
    EXPECT_EQ(IniRead(Ini(), "api", "uley"), "mk-1");
    EXPECT_EQ(IniRead(Ini(), "api", Gbk("加密密码")), "pw");
    EXPECT_EQ(ReadWholeFile(Ini()).find("mk-2"), std::string::npos);
  }
}

// What the store holds for both credentials against a plain value in data.ini: an empty stored
// text is the same as none and leaves the plain value its place.
struct StoredCase {
  const char* what;
  std::optional<Bytes> stored;
  std::optional<std::string> plain;
  std::string expected;
};
void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.what;
}

class StoredCredential : public SettingsTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredCredential, AnEmptyStoredTextDoesNotHideAPlainValue) {
  const StoredCase& c = GetParam();
  if (c.stored) {
    for (const char* key : {"uley", "加密密码"}) {
      ASSERT_TRUE(store_->Store(env_.runDir, Gbk(key), *c.stored));
    }
  }
  PutIni(c.plain ? "[api]\r\nuley=" + *c.plain + "\r\n加密密码=" + *c.plain + "\r\n" : "[api]\r\n");
  FieldModel model;
  LoadSettings(model, env_);
  EXPECT_EQ(model.GetText("编辑框_API固定参数值4"), c.expected);
  EXPECT_EQ(model.GetText("编辑框_加密密码"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredCredential,
    ::testing::Values(StoredCase{"the store wins", Bytes("stored"), "plain", "stored"},
                      StoredCase{"an empty stored value", Bytes(), "plain", "plain"},
                      StoredCase{"a stored value whose text is empty", Bytes("\0x", 2), "plain",
                                 "plain"},
                      StoredCase{"nothing stored", std::nullopt, "plain", "plain"},
                      StoredCase{"empty everywhere", Bytes(), std::nullopt, ""}));

// A copy's folder that is copied or moved (a new name) keeps its credentials: they are the
// user's, not the folder's.
TEST_F(SettingsTest, CredentialsFollowTheUserToAMovedOrCopiedFolder) {
  FieldModel a;
  a.SetText("编辑框_加密密码", "pw-a");
  a.SetText("编辑框_API固定参数值4", "mk-a");
  ASSERT_TRUE(SaveSettings(a, env_).ok);
  fs::rename(env_.runDir, root_ + "/moved");
  fs::create_directories(root_ + "/copy");
  for (const std::string& dir : {root_ + "/moved", root_ + "/copy"}) {
    FieldModel restored;
    LoadSettings(restored, SettingsEnv{dir, store_.get()});
    EXPECT_EQ(restored.GetText("编辑框_加密密码"), "pw-a") << dir;
    EXPECT_EQ(restored.GetText("编辑框_API固定参数值4"), "mk-a") << dir;
  }
}

// An entry an older version filed for one settings folder stays that folder's, both ways: that
// folder reads and writes it, every other folder the per-user entry.
TEST_F(SettingsTest, AnOlderPerFolderEntryStaysWithItsFolder) {
  const std::string legacy = env_.runDir, fresh = root_ + "/fresh";
  fs::create_directories(fresh);
  const Text pw = Gbk("加密密码");
  ASSERT_TRUE(store_->StoreFiled(legacy, pw, "pw-old"));
  ASSERT_TRUE(store_->StoreFiled(legacy, "uley", ""));  // an empty one counts too
  ASSERT_TRUE(store_->StoreFiled("", pw, "pw-user"));
  ASSERT_TRUE(store_->StoreFiled("", "uley", "mk-user"));
  const SettingsEnv legacyEnv{legacy, store_.get()}, freshEnv{fresh, store_.get()};
  auto load = [](const SettingsEnv& env) {
    FieldModel m;
    LoadSettings(m, env);
    return std::pair(m.GetText("编辑框_加密密码"), m.GetText("编辑框_API固定参数值4"));
  };
  EXPECT_EQ(load(legacyEnv), std::pair(Text("pw-old"), Text("")));
  EXPECT_EQ(load(freshEnv), std::pair(Text("pw-user"), Text("mk-user")));

  FieldModel m;
  m.SetText("编辑框_加密密码", "pw-legacy-2");
  m.SetText("编辑框_API固定参数值4", "mk-legacy-2");
  ASSERT_TRUE(SaveSettings(m, legacyEnv).ok);
  EXPECT_EQ(store_->LookupFiled(legacy, pw), Bytes("pw-legacy-2"));
  EXPECT_EQ(store_->LookupFiled(legacy, "uley"), Bytes("mk-legacy-2"));
  EXPECT_EQ(store_->LookupFiled("", pw), Bytes("pw-user"));
  EXPECT_EQ(store_->LookupFiled("", "uley"), Bytes("mk-user"));

  m.SetText("编辑框_加密密码", "pw-fresh");
  m.SetText("编辑框_API固定参数值4", "mk-fresh");
  ASSERT_TRUE(SaveSettings(m, freshEnv).ok);
  EXPECT_EQ(store_->LookupFiled(fresh, pw), std::nullopt);
  EXPECT_EQ(store_->LookupFiled("", pw), Bytes("pw-fresh"));
  EXPECT_EQ(load(legacyEnv), std::pair(Text("pw-legacy-2"), Text("mk-legacy-2")));
  EXPECT_EQ(load(freshEnv), std::pair(Text("pw-fresh"), Text("mk-fresh")));
}

TEST_F(SettingsTest, AnUnreadableDataIniRestoresEverythingAsMissing) {
  fs::create_directories(Ini());  // a folder where the file should be
  FieldModel model;
  model.SetText("组合框_内容", "junk");
  model.SetIndex("组合框_POST", 1);
  LoadSettings(model, env_);
  EXPECT_EQ(model.GetText("组合框_内容"), "");
  EXPECT_EQ(model.GetIndex("组合框_POST"), 0);
  SaveSettings(model, env_);
  EXPECT_TRUE(fs::is_directory(Ini()));
}

// The close-time save writes [api] and [tester] in one replacement; the next start reads both
// in one pass; other sections and keys of our own that this version does not know stay.
TEST_F(SettingsTest, TesterSectionTravelsWithTheFormsFields) {
  PutIni("[api]\r\nmine=1\r\n[tester]\r\nlater_key=x\r\n[history]\r\n0=http://a/\r\n");
  FieldModel model;
  model.SetText("组合框_内容", "http://h/");
  TesterSettings tester;
  tester.maxTimeSeconds = 20;
  tester.catalogue = "http://catalogue.example:81";
  const SaveResult saved = SaveSettings(model, env_, &tester);
  EXPECT_TRUE(saved.ok) << saved.reason;
  EXPECT_FALSE(saved.linkReplaced);

  FieldModel restored;
  TesterSettings read;
  LoadSettings(restored, env_, {}, &read);
  EXPECT_EQ(read, tester);
  EXPECT_EQ(restored.GetText("组合框_内容"), "http://h/");
  EXPECT_EQ(IniRead(Ini(), "api", "mine"), "1");
  EXPECT_EQ(IniRead(Ini(), "tester", "later_key"), "x");
  EXPECT_EQ(IniRead(Ini(), "history", "0"), "http://a/");
}

// Running as root here: a data.ini linked elsewhere becomes a file of its own, and says so.
TEST_F(SettingsTest, ALinkThatMayNotBeFollowedIsReplacedAndSaidSo) {
  if (geteuid() != 0) GTEST_SKIP() << "the tests run as an ordinary user here";
  const std::string target = root_ + "/system.ini";
  ASSERT_TRUE(WriteFileAtomically(target, "[api]\r\nurl=system\r\n"));
  fs::create_symlink(target, Ini());
  FieldModel model;
  LoadSettings(model, env_);
  EXPECT_EQ(model.GetText("组合框_内容"), "system");  // reading through a link is fine
  model.SetText("组合框_内容", "mine");
  const SaveResult saved = SaveSettings(model, env_);
  EXPECT_TRUE(saved.ok) << saved.reason;
  EXPECT_TRUE(saved.linkReplaced);
  EXPECT_FALSE(fs::is_symlink(Ini()));
  EXPECT_EQ(IniRead(Ini(), "api", "url"), "mine");
  EXPECT_EQ(ReadWholeFile(target), "[api]\r\nurl=system\r\n");
}

TEST_F(SettingsTest, AFifoDataIniRestoresEverythingAsMissingAndTheSaveSaysWhy) {
  ASSERT_EQ(mkfifo(Ini().c_str(), 0600), 0);
  FieldModel model;
  model.SetText("组合框_内容", "junk");
  TesterSettings tester;
  tester.maxTimeSeconds = 3;
  LoadSettings(model, env_, {}, &tester);
  EXPECT_EQ(model.GetText("组合框_内容"), "");
  EXPECT_EQ(tester, TesterSettings{});
  const SaveResult saved = SaveSettings(model, env_, &tester);
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.file, Ini());
  EXPECT_EQ(saved.reason, std::strerror(EINVAL));
}

// ---- saves that fail -----------------------------------------------------------------------

// SaveSettings in a child process run as an ordinary user; its result comes back through a pipe.
SaveResult SaveAsOrdinaryUser(const FieldModel& model, const SettingsEnv& env) {
  int fds[2];
  if (pipe(fds) != 0) return {false, "", "no pipe"};
  const int code = test::AsOrdinaryUser([&] {
    close(fds[0]);
    const SaveResult r = SaveSettings(model, env);
    const std::string message = std::string(r.ok ? "1" : "0") + '\0' + r.file + '\0' + r.reason;
    return write(fds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size())
               ? 0
               : 1;
  });
  close(fds[1]);
  std::string message;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  const size_t first = message.find('\0'), second = message.find('\0', first + 1);
  if (code != 0 || second == std::string::npos)
    return {false, "", "the child ended with " + std::to_string(code)};
  return {message[0] == '1', message.substr(first + 1, second - first - 1),
          message.substr(second + 1)};
}

struct SaveFailure {
  const char* what;
  void (*prepare)(const std::string& runDir);
  bool ordinaryUser;  // root passes every permission check
  rlim_t fileLimit;   // 0: none
  int error;
};
void PrintTo(const SaveFailure& c, std::ostream* os) {
  *os << c.what;
}

const SaveFailure kSaveFailures[] = {
    {"no run folder", [](const std::string& run) { fs::remove_all(run); }, false, 0, ENOENT},
    {"data.ini is a folder",
     [](const std::string& run) { fs::create_directories(run + "/data.ini"); }, false, 0, EISDIR},
    {"a read-only run folder", [](const std::string& run) { chmod(run.c_str(), 0555); }, true, 0,
     EACCES},
    {"a read-only data.ini in a read-only folder",
     [](const std::string& run) {
       ASSERT_TRUE(WriteFileAtomically(run + "/data.ini", "[api]\r\n"));
       chmod((run + "/data.ini").c_str(), 0444);
       chmod(run.c_str(), 0555);
     },
     true, 0, EACCES},
    {"a full disk", [](const std::string&) {}, false, 64, EFBIG},
};

class SettingsSaveFailure : public SettingsTest,
                            public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(SettingsSaveFailure, IsReportedWithTheFileAndTheSystemsReason) {
  const SaveFailure& c = GetParam();
  c.prepare(env_.runDir);
  const SettingsEnv env{env_.runDir, nullptr};
  FieldModel model;
  model.SetText("组合框_内容", "http://h/" + std::string(200, 'x'));
  SaveResult saved;
  if (c.ordinaryUser) {
    saved = SaveAsOrdinaryUser(model, env);
  } else if (c.fileLimit) {
    test::FileSizeLimit limit(c.fileLimit);
    ASSERT_TRUE(limit.set());
    saved = SaveSettings(model, env);
  } else {
    saved = SaveSettings(model, env);
  }
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.file, Ini());
  EXPECT_EQ(saved.reason, std::strerror(c.error));
  // Nothing half-done is left: no temporary files, and data.ini, where it is a file, whole lines.
  if (fs::is_directory(env_.runDir)) {
    for (const auto& e : fs::directory_iterator(env_.runDir))
      EXPECT_EQ(e.path().filename(), "data.ini");
  }
  if (fs::is_regular_file(Ini())) {
    const std::string ini = ReadWholeFile(Ini());
    EXPECT_TRUE(ini.empty() || ini.ends_with("\r\n")) << ini;
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, SettingsSaveFailure, ::testing::ValuesIn(kSaveFailures));

}  // namespace
}  // namespace drelk
