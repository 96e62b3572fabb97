// The window never waits on the catalogue or the credential store: their calls run on workers,
// the window serves its events meanwhile, and late answers are used only while still wanted.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "codec/charset.h"
#include "gui/message_box.h"
#include "model/ini.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/capture_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/mock_server.h"

namespace drelk::test {
namespace {

bool Has(const std::string& request, std::string_view what) {
  return request.find(what) != std::string::npos;
}

// A catalogue of the two APIs A (one row "user|1") and B (one row "pwd|2"); requests that
// `hold` picks wait for the server's Release().
CaptureReply TwoApis(std::function<bool(const std::string&)> hold) {
  CaptureReply reply;
  reply.bytesFor = [](const std::string& request) {
    std::string body;
    if (Has(request, "apilist.php"))
      body = "A|B";
    else if (Has(request, "api=A HTTP"))
      body = "user|1";
    else if (Has(request, "api=B HTTP"))
      body = "pwd|2";
    return HttpReply(body).bytes;
  };
  reply.holdIf = std::move(hold);
  return reply;
}

TEST(CatalogueOnAWorker, TheListFetchLeavesTheWindowLiveAndEscStopsIt) {
  std::atomic<bool> holdList{false};
  CaptureServer server(
      TwoApis([&](const std::string& r) { return holdList && Has(r, "apilist.php"); }));
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t(server.base());
  t.Show();
  ASSERT_EQ(t.Find<QComboBox>("组合框_api接口")->count(), 2);

  holdList = true;
  QTest::mouseClick(t.Find<QPushButton>("按钮1"), Qt::LeftButton);
  // The click has returned while the server still holds the answer.
  ASSERT_TRUE(t.window->Busy());
  ASSERT_TRUE(server.WaitHeld());
  EXPECT_EQ(StatusText(t), QString::fromUtf8("正在获取 API 列表…"));
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  QTRY_VERIFY(ran);
  EXPECT_TRUE(t.window->Busy());

  QTest::keyClick(t.window.get(), Qt::Key_Escape);
  QTRY_VERIFY(!t.window->Busy());
  EXPECT_TRUE(StatusText(t).startsWith(QString::fromUtf8("无法获取 API 列表：已取消")))
      << StatusText(t).toStdString();
  EXPECT_EQ(t.Find<QComboBox>("组合框_api接口")->count(), 2);
  EXPECT_TRUE(t.Find<QPushButton>("按钮1")->isEnabled());
  server.Release();
}

// Pick A while the server holds A's info, then do `meanwhile`; A's answer, once it comes,
// changes nothing of what the user now sees.
struct LateCase {
  const char* name;
  void (*meanwhile)(WindowUnderTest& t);
  // What the rows hold at the end: the api value and slot 1's name and value.
  const char* api;
  const char* name1;
  const char* value1;
};
void PrintTo(const LateCase& c, std::ostream* os) {
  *os << c.name;
}

class LateInfo : public testing::TestWithParam<LateCase> {};

TEST_P(LateInfo, ChangesNothingOnceTheChooserOrTheRowsHaveMovedOn) {
  const LateCase& c = GetParam();
  CaptureServer server(TwoApis([](const std::string& r) { return Has(r, "api=A HTTP"); }));
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t(server.base());
  t.Show();
  FieldModel& m = t.window->Model();
  auto* chooser = t.Find<QComboBox>("组合框_api接口");
  ASSERT_EQ(chooser->count(), 2);
  m.SetIndex("组合框_api接口", 0);
  emit chooser->activated(0);
  ASSERT_TRUE(t.window->Busy());
  ASSERT_TRUE(server.WaitHeld());
  // The chooser and the rows stay usable while A's info is on its way.
  EXPECT_TRUE(chooser->isEnabled());
  c.meanwhile(t);
  server.Release();
  QTRY_VERIFY(!t.window->Busy());
  // The server has answered A (and B, when picked) and the window has taken the answers in.
  EXPECT_EQ(m.GetText(FixedValue(1)), c.api);
  EXPECT_EQ(m.GetText(OwnName(1)), c.name1);
  EXPECT_EQ(m.GetText(OwnValue(1)), c.value1);
  EXPECT_EQ(m.GetText(OwnName(2)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateInfo,
    testing::Values(
        LateCase{"row_edited",
                 [](WindowUnderTest& w) { w.window->Model().SetText(OwnValue(1), "typed"); }, "",
                 "", "typed"},
        LateCase{"api_value_edited",
                 [](WindowUnderTest& w) { w.window->Model().SetText(FixedValue(1), "mine"); },
                 "mine", "", ""},
        LateCase{"other_api_picked",
                 [](WindowUnderTest& w) {
                   w.window->Model().SetIndex("组合框_api接口", 1);
                   emit w.Find<QComboBox>("组合框_api接口")->activated(1);
                 },
                 "B", "pwd", "2"},
        // Without a change the answer fills the rows as ever.
        LateCase{"nothing_changed", [](WindowUnderTest&) {}, "A", "user", "1"}),
    [](const auto& p) { return std::string(p.param.name); });

// The real file store whose lookups (and, when `gateStores`, stores) wait until Open(): a
// credential store that answers late, as the Secret Service does when no one answers the bus.
// Each wait ends by itself after 20 s, so a window that waits for it cannot hang the test.
class GatedStore : public SecretStore {
 public:
  GatedStore(std::unique_ptr<SecretStore> inner, bool gateStores)
      : inner_(std::move(inner)), gateStores_(gateStores) {}
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  std::optional<Bytes> LookupFiled(const std::string& folder, std::string_view key) override {
    Wait();
    return inner_->LookupFiled(folder, key);
  }
  bool StoreFiled(const std::string& folder, std::string_view key,
                  std::string_view value) override {
    if (gateStores_) Wait();
    return inner_->StoreFiled(folder, key, value);
  }

 private:
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }
  std::unique_ptr<SecretStore> inner_;
  bool gateStores_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A window whose credential store holds the password "pw-1" and the mutualkey "key-1" behind a
// gate; data.ini holds neither.
struct WindowOnLateStore {
  TempDir secretsDir{"drelk-gui"};
  GatedStore* store = nullptr;
  std::unique_ptr<WindowUnderTest> t;

  WindowOnLateStore(std::string catalogue, bool gateStores) {
    {
      auto files = MakeFileSecretStore(secretsDir.path());
      EXPECT_TRUE(files->StoreFiled("", Gbk("加密密码"), "pw-1"));
      EXPECT_TRUE(files->StoreFiled("", "uley", "key-1"));
    }
    t = std::make_unique<WindowUnderTest>(
        std::move(catalogue), [&](WindowUnderTest&, gui::MainWindowOptions& options) {
          auto gated =
              std::make_unique<GatedStore>(MakeFileSecretStore(secretsDir.path()), gateStores);
          store = gated.get();
          options.secrets = std::move(gated);
        });
  }
};

TEST(CredentialsOnAWorker, TheWindowStartsBeforeTheStoreAnswersAndTheFieldsFillWhenItDoes) {
  WindowOnLateStore w(kNoServer, false);
  FieldModel& m = w.t->window->Model();
  // Made while the store still holds its answer back.
  EXPECT_EQ(m.GetText("编辑框_加密密码"), "");
  w.t->Show();
  // A password typed meanwhile is the user's; the mutualkey comes from the store.
  m.SetText("编辑框_加密密码", "typed");
  w.store->Open();
  QTRY_COMPARE(m.GetText(FixedValue(4)), Text("key-1"));
  EXPECT_EQ(m.GetText("编辑框_加密密码"), "typed");
}

TEST(CredentialsOnAWorker, ASendTestStartedBeforeTheStoreAnsweredWaitsForIt) {
  MockServer mock({"--mode", "rc4"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  WindowOnLateStore w(kNoServer, false);
  WindowUnderTest& t = *w.t;
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, mock.base() + "/drelk/api.php", 2);
  // The two credentials are left to the store, which has not answered yet.
  m.SetText("编辑框_加密密码", "");
  m.SetText(FixedValue(4), "");
  ASSERT_EQ(m.GetText("编辑框_加密密码"), "");
  std::vector<QString> shown;
  gui::MessageBoxHook previous = gui::SetMessageBoxHook(
      [&](QWidget*, const QString&, const QString& text) { shown.push_back(text); });
  // The store answers while the send test waits for it, not before the click.
  std::thread opener([&] { w.store->Open(); });
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  opener.join();
  QTRY_VERIFY(!t.window->Busy());
  gui::SetMessageBoxHook(previous);
  EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
  EXPECT_TRUE(mock.WaitOutput("uid=")) << mock.Output();
  EXPECT_NE(m.GetText("编辑框_解密后数据").find("\"code\":0"), std::string::npos);
}

TEST(ClosingOnAWorker, TheWindowHidesAtOnceAndTheSaveEndsWhenTheStoreHasTakenTheValues) {
  WindowOnLateStore w(kNoServer, true);
  WindowUnderTest& t = *w.t;
  t.Show();
  FieldModel& m = t.window->Model();
  m.SetText("组合框_内容", "http://closing.example/api");
  QSignalSpy finished(t.window.get(), &gui::MainWindow::finished);
  // Closed while the store has answered neither the lookup of the start nor the save.
  EXPECT_TRUE(t.window->close());
  EXPECT_FALSE(t.window->isVisible());
  EXPECT_FALSE(t.window->ClosingSaveDone());
  EXPECT_EQ(finished.count(), 0);
  w.store->Open();
  QTRY_VERIFY(t.window->ClosingSaveDone());
  QTRY_COMPARE(finished.count(), 1);
  EXPECT_EQ(IniRead(t.run.File("data.ini"), "api", "url"), "http://closing.example/api");
  // The values the store gave at start are saved back, not the empty fields of before.
  auto files = MakeFileSecretStore(w.secretsDir.path());
  EXPECT_EQ(files->Lookup(t.run.path(), Gbk("加密密码")), std::optional<Bytes>("pw-1"));
  EXPECT_EQ(files->Lookup(t.run.path(), "uley"), std::optional<Bytes>("key-1"));
}

// The environment of the process, put back as it was when the test ends.
struct SavedEnvironment {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  explicit SavedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
};

// The real Secret Service, asked from the workers: the lookup at start fills the password, and
// the closing save files the value typed since.
TEST(CredentialsOnAWorker, TheSecretServiceIsAskedAtStartAndAtClosingOffTheGuiThread) {
  App();
  SavedEnvironment environment{"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME",
                               "DBUS_SESSION_BUS_ADDRESS"};
  KeyringSession keyring;
  if (!keyring.Start()) GTEST_SKIP() << "no Secret Service: " << keyring.Problem();
  keyring.Export();
  ASSERT_TRUE(MakeSecretServiceStore()->StoreFiled("", Gbk("加密密码"), "pw-keyring"));
  WindowUnderTest t(kNoServer, [](WindowUnderTest&, gui::MainWindowOptions& options) {
    options.secrets = MakeSecretServiceStore();
  });
  t.Show();
  FieldModel& m = t.window->Model();
  QTRY_COMPARE(m.GetText("编辑框_加密密码"), Text("pw-keyring"));
  m.SetText("编辑框_加密密码", "pw-typed");
  ASSERT_TRUE(CloseAndSave(*t.window));
  EXPECT_EQ(MakeSecretServiceStore()->Lookup(t.run.path(), Gbk("加密密码")),
            std::optional<Bytes>("pw-typed"));
  // The password went to the store, not into data.ini.
  EXPECT_EQ(IniRead(t.run.File("data.ini"), "api", Gbk("加密密码")), "");
}

}  // namespace
}  // namespace drelk::test
