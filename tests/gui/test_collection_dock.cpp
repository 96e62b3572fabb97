// The "集合" dock against a real drelk-mock: a folder of test files opened into the tree, a test
// loaded into the form and sent with the collection's variables and credentials, saved back,
// run with captures flowing on, each test's mark; the closing save untouched by a loaded test.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <array>
#include <filesystem>
#include <string>

#include "codec/charset.h"
#include "collection/test_file.h"
#include "gui/collection_dock.h"
#include "gui/history_panel.h"
#include "gui/message_box.h"
#include "gui/transcript_pane.h"
#include "model/files.h"
#include "model/history.h"
#include "tests/gui/gui_support.h"
#include "tests/support/mock_server.h"

namespace drelk::test {
namespace {

namespace fs = std::filesystem;
using gui::CollectionDock;
using gui::TestMark;

// A collection for drelk-mock in Drelk_rc4 under the password "pw": the environment gives the
// credentials from files of the collection; login captures a token that use sends on.
struct Collection {
  MockServer mock{{"--mode", "rc4", "--password", "pw"}};
  TempDir dir{"drelk-gui-coll"};
  fs::path root = fs::path(dir.path()) / "coll";

  Collection() {
    Write("keys/pw", "pw\n");
    Write("environments/default.toml",
          "password = \"file:keys/pw\"\nmutualkey = \"file:keys/pw\"\n[vars]\nuser = \"bob\"\n");
    Write("01-login.drelk.toml", Head() + Param("token", "tok-{{seq}}") +
                                     "[[header]]\nname = \"X-Test\"\nvalue = \"yes\"\n" +
                                     "[capture]\ntoken = \"/received/token\"\n");
    Write("02-use.drelk.toml", Head() + Param("t", "{{token}}-{{user}}") +
                                   "[expect.json]\n\"/received/t\" = \"tok-1-bob\"\n");
    Write("sub/03-wrong.drelk.toml", Head() + "[expect]\nstatus = 999\n");
    Write("sub/04-refused.drelk.toml", Head() + "password = \"x\"\n");
  }
  void Write(const std::string& relative, const std::string& text) const {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(WriteFileAtomically(path.string(), text)) << path;
  }
  std::string Head() const {
    return "url = \"" + mock.base() + "/api\"\nmode = \"rc4\"\napi = \"a\"\n";
  }
  static std::string Param(const std::string& name, const std::string& value) {
    return "[[param]]\nname = \"" + name + "\"\nvalue = \"" + value + "\"\n";
  }
  fs::path File(const std::string& relative) const { return root / relative; }
};

// Opens `root` in the window's dock and waits until its tree is in.
CollectionDock* OpenCollection(WindowUnderTest& t, const fs::path& root) {
  CollectionDock* dock = t.window->Collection();
  dock->OpenFolder(root);
  EXPECT_TRUE(QTest::qWaitFor([dock] { return dock->IsOpen() && dock->Settled(); }, 10000));
  return dock;
}

// Double-clicks the test `file` in the tree and waits until the form holds it.
void LoadByDoubleClick(WindowUnderTest& t, const fs::path& file) {
  QTreeWidget* tree = t.window->Collection()->Tree();
  QTreeWidgetItem* found = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toString() == QString::fromStdString(file.string()))
      found = *it;
  ASSERT_NE(found, nullptr) << file;
  emit tree->itemActivated(found, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return t.window->LoadedTestFile() == file; }, 10000));
}

TEST(CollectionDock, RunMarksEachTestWithCapturesFlowingOn) {
  Collection c;
  ASSERT_GT(c.mock.port(), 0);
  WindowUnderTest t;
  t.Show();
  QTest::mouseClick(t.Find<QPushButton>(gui::coll::kToggle), Qt::LeftButton);
  CollectionDock* dock = OpenCollection(t, c.root);
  ASSERT_TRUE(dock->isVisible());
  EXPECT_EQ(dock->TestCount(), 4u);
  // A file the reader refuses is marked at once, with its reason.
  EXPECT_EQ(dock->MarkOf(c.File("sub/04-refused.drelk.toml")), TestMark::Failed);
  EXPECT_NE(dock->ReasonOf(c.File("sub/04-refused.drelk.toml")).find("password"),
            std::string::npos);
  EXPECT_EQ(dock->MarkOf(c.File("01-login.drelk.toml")), TestMark::NotRun);

  QTest::mouseClick(dock->findChild<QPushButton*>(gui::U(gui::coll::kRun)), Qt::LeftButton);
  ASSERT_TRUE(t.window->RunningTests());
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->RunningTests(), 30000);
  EXPECT_EQ(dock->MarkOf(c.File("01-login.drelk.toml")), TestMark::Passed);
  // The token captured by login reached the next test.
  EXPECT_EQ(dock->MarkOf(c.File("02-use.drelk.toml")), TestMark::Passed)
      << dock->ReasonOf(c.File("02-use.drelk.toml"));
  EXPECT_EQ(dock->MarkOf(c.File("sub/03-wrong.drelk.toml")), TestMark::Failed);
  EXPECT_NE(dock->ReasonOf(c.File("sub/03-wrong.drelk.toml")).find("999"), std::string::npos);
  EXPECT_EQ(dock->MarkOf(c.File("sub/04-refused.drelk.toml")), TestMark::Failed);
  ASSERT_EQ(dock->Results()->topLevelItemCount(), 4);

  // A line of the results opens its panes read-only, as a history entry does; Esc goes back.
  emit dock->resultPicked(1);
  EXPECT_TRUE(t.window->ShowsRunResult());
  auto* decrypted = t.Find<gui::TranscriptPane>("编辑框_解密后数据");
  EXPECT_TRUE(decrypted->ShowsInstead());
  EXPECT_TRUE(decrypted->toPlainText().contains(QStringLiteral("tok-1-bob")));
  t.window->ReturnToLivePanes();
  EXPECT_FALSE(t.window->ShowsRunResult());

  // Only the selected test runs again.
  QTreeWidget* tree = dock->Tree();
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    (*it)->setSelected((*it)->text(0) == QStringLiteral("03-wrong"));
  EXPECT_EQ(dock->TestsToRun(), std::vector<fs::path>{c.File("sub/03-wrong.drelk.toml")});
}

TEST(CollectionDock, LoadedTestKeepsItsVariablesSendsResolvedAndSavesBack) {
  Collection c;
  ASSERT_GT(c.mock.port(), 0);
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  m.SetText("编辑框_加密密码", "form-password");
  m.SetText(FixedValue(4), "form-key");
  OpenCollection(t, c.root);
  LoadByDoubleClick(t, c.File("01-login.drelk.toml"));

  // The fields keep the variable as typed; the credentials stay the form's own.
  EXPECT_EQ(m.GetText(OwnName(1)), "token");
  EXPECT_EQ(m.GetText(OwnValue(1)), "tok-{{seq}}");
  EXPECT_EQ(m.GetText(HeaderName(1)), "X-Test");
  EXPECT_EQ(m.GetText("组合框_发送加密"), "Drelk_rc4");
  EXPECT_EQ(m.GetText("编辑框_加密密码"), "form-password");
  EXPECT_EQ(m.GetText(FixedValue(4)), "form-key");

  // The send resolves the variable and takes the environment's credentials: the mock, keyed by
  // "pw", decodes it.
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 20000);
  const Text sent = m.TextRef("编辑框_发送协议");
  EXPECT_NE(sent.find("&token=tok-1"), Text::npos) << Utf8(sent);
  EXPECT_EQ(sent.find("{{"), Text::npos);
  EXPECT_NE(m.TextRef("编辑框_解密后数据").find("tok-1"), Text::npos)
      << Utf8(m.TextRef("编辑框_解密后数据"));
  EXPECT_EQ(m.GetText("编辑框_加密密码"), "form-password");
  EXPECT_EQ(m.GetText(FixedValue(4)), "form-key");

  // Ctrl+S writes the form back; the file reads as the test it was, with no credential in it.
  const ParsedSendTest before = LoadSendTest(c.File("01-login.drelk.toml"));
  ASSERT_TRUE(before.Ok());
  m.SetText(OwnValue(2), "");
  auto* save = t.window->findChild<QAction*>(gui::U(gui::fill::kSave));
  ASSERT_NE(save, nullptr);
  save->trigger();
  QTRY_VERIFY(t.Find<QLabel>("标签_状态")->text().startsWith(gui::U("已保存测试文件")));
  const ParsedSendTest after = LoadSendTest(c.File("01-login.drelk.toml"));
  ASSERT_TRUE(after.Ok()) << after.error;
  EXPECT_EQ(*after.test, *before.test);
  const std::string text = ReadAll(c.File("01-login.drelk.toml").string());
  EXPECT_EQ(text.find("form-key"), std::string::npos);
  EXPECT_EQ(text.find("password"), std::string::npos);
}

// The four panes of the window as they read now.
std::array<QString, kHistoryPaneCount> PaneTexts(WindowUnderTest& t) {
  static constexpr const char* kPanes[kHistoryPaneCount] = {"编辑框_发送协议", "编辑框_接收",
                                                            "编辑框_解密后数据", "编辑框_原始报文"};
  std::array<QString, kHistoryPaneCount> out;
  for (int p = 0; p < kHistoryPaneCount; ++p) {
    auto* pane = t.Find<gui::TranscriptPane>(kPanes[p]);
    EXPECT_TRUE(pane->ShowsInstead()) << kPanes[p];
    out[p] = pane->toPlainText();
  }
  return out;
}

// A picked result holds the panes the history keeps of the same send, the password masked; a
// test refused before anything went out still says why.
TEST(CollectionDock, PickedResultShowsThePanesTheHistoryShowsOfTheSameSend) {
  Collection c;
  ASSERT_GT(c.mock.port(), 0);
  // Fixed automatic rows and no per-run variable: the run's send and the form's are the same.
  const fs::path root = fs::path(c.dir.path()) / "fixed";
  auto write = [&](const std::string& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    ASSERT_TRUE(WriteFileAtomically((root / relative).string(), text));
  };
  write("keys/pw", "pw\n");
  write("environments/default.toml", "password = \"file:keys/pw\"\nmutualkey = \"file:keys/pw\"\n");
  write("01-fixed.drelk.toml", c.Head() + "date = \"2026-1-2 3:4:5\"\nmd5 = \"00ff\"\n" +
                                   "maxoror = \"PCID1\"\n" + Collection::Param("who", "amy") +
                                   "[expect]\nstatus = 999\n");
  write("02-unknown.drelk.toml", c.Head() + Collection::Param("v", "{{nope}}"));
  TempDir data{"drelk-gui-coll"};
  WindowUnderTest t(kNoServer, [&](WindowUnderTest&, gui::MainWindowOptions& options) {
    options.historyPath = data.File("history.sqlite");
  });
  t.Show();
  QTest::mouseClick(t.Find<QPushButton>(gui::coll::kToggle), Qt::LeftButton);
  CollectionDock* dock = OpenCollection(t, root);
  QTest::mouseClick(dock->findChild<QPushButton*>(gui::U(gui::coll::kRun)), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->RunningTests(), 30000);
  ASSERT_EQ(dock->Results()->topLevelItemCount(), 2);
  auto* marker = t.Find<QLabel>(gui::hist::kShownText);

  emit dock->resultPicked(0);
  ASSERT_TRUE(t.window->ShowsRunResult());
  const std::array<QString, kHistoryPaneCount> fromRun = PaneTexts(t);
  // The failed check is still named.
  EXPECT_TRUE(marker->text().contains(QStringLiteral("999"))) << marker->text().toStdString();
  EXPECT_TRUE(fromRun[0].contains(QStringLiteral("******")));
  EXPECT_TRUE(fromRun[0].contains(QStringLiteral("who=amy")));

  emit dock->resultPicked(1);
  ASSERT_TRUE(t.window->ShowsRunResult());
  EXPECT_TRUE(marker->text().contains(QStringLiteral("nope"))) << marker->text().toStdString();
  EXPECT_TRUE(PaneTexts(t)[0].contains(QStringLiteral("nope")));
  QTest::mouseClick(t.Find<QPushButton>(gui::hist::kReturn), Qt::LeftButton);
  QTRY_VERIFY(!t.window->ShowsRunResult());

  // The same test sent from the form, then its history entry shown.
  LoadByDoubleClick(t, root / "01-fixed.drelk.toml");
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 20000);
  t.window->FlushHistory();
  QTest::mouseClick(t.Find<QPushButton>(gui::hist::kToggle), Qt::LeftButton);
  gui::HistoryPanel* panel = t.window->History();
  QTRY_VERIFY(panel->Watching() && panel->Settled());
  QTableView* table = panel->Table();
  QTRY_COMPARE(table->model()->rowCount(), 1);
  table->selectRow(0);
  QTRY_VERIFY(t.window->ShowsHistoryEntry());
  const std::array<QString, kHistoryPaneCount> fromHistory = PaneTexts(t);
  // Byte for byte, but for the time the exchange took.
  const QRegularExpression took(QStringLiteral("用时 \\d+ ms"));
  for (int p = 0; p < kHistoryPaneCount; ++p) {
    EXPECT_FALSE(fromRun[p].isEmpty()) << p;
    EXPECT_EQ(QString(fromRun[p]).replace(took, {}).toStdString(),
              QString(fromHistory[p]).replace(took, {}).toStdString())
        << p;
  }
}

// The dock's field stores a collection secret where "secret:NAME" of an environment finds it.
TEST(CollectionDock, SecretStoredInTheDockIsTheEnvironmentsPassword) {
  Collection c;
  ASSERT_GT(c.mock.port(), 0);
  c.Write("environments/default.toml",
          "password = \"secret:pw\"\nmutualkey = \"file:keys/pw\"\n[vars]\nuser = \"bob\"\n");
  TempDir secretFolder{"drelk-gui-coll"};
  WindowUnderTest t(kNoServer, [&](WindowUnderTest&, gui::MainWindowOptions& options) {
    options.collectionSecretFolder = secretFolder.path();
  });
  t.Show();
  QTest::mouseClick(t.Find<QPushButton>(gui::coll::kToggle), Qt::LeftButton);
  CollectionDock* dock = OpenCollection(t, c.root);
  auto* info = dock->findChild<QLabel*>(gui::U(gui::coll::kInfo));
  auto runLogin = [&]() -> TestMark {
    for (QTreeWidgetItemIterator it(dock->Tree()); *it; ++it)
      (*it)->setSelected((*it)->text(0) == QStringLiteral("01-login"));
    QTest::mouseClick(dock->findChild<QPushButton*>(gui::U(gui::coll::kRun)), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !t.window->RunningTests(); }, 30000));
    return dock->MarkOf(c.File("01-login.drelk.toml"));
  };
  // Before the secret is stored the test is refused, naming it.
  EXPECT_EQ(runLogin(), TestMark::Failed);
  EXPECT_NE(dock->ReasonOf(c.File("01-login.drelk.toml")).find("pw"), std::string::npos);

  QTest::keyClicks(dock->findChild<QLineEdit*>(gui::U(gui::coll::kSecretName)), "pw");
  auto* value = dock->findChild<QLineEdit*>(gui::U(gui::coll::kSecretValue));
  EXPECT_EQ(value->echoMode(), QLineEdit::Password);
  QTest::keyClicks(value, "pw");
  QTest::mouseClick(dock->findChild<QPushButton*>(gui::U(gui::coll::kStoreSecret)), Qt::LeftButton);
  QTRY_VERIFY(info->text().startsWith(gui::U("已保存密钥")));
  EXPECT_TRUE(value->text().isEmpty());
  EXPECT_EQ(runLogin(), TestMark::Passed) << dock->ReasonOf(c.File("01-login.drelk.toml"));
}

// A variable that neither the environment nor a capture gives refuses the send, naming it.
TEST(CollectionDock, UnknownVariableRefusesTheSendNamingIt) {
  Collection c;
  ASSERT_GT(c.mock.port(), 0);
  WindowUnderTest t;
  t.Show();
  OpenCollection(t, c.root);
  LoadByDoubleClick(t, c.File("02-use.drelk.toml"));
  QString shown;
  gui::MessageBoxHook previous =
      gui::SetMessageBoxHook([&](QWidget*, const QString&, const QString& text) { shown = text; });
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY(!shown.isEmpty());
  gui::SetMessageBoxHook(previous);
  EXPECT_TRUE(shown.contains(QStringLiteral("token"))) << shown.toStdString();
  EXPECT_FALSE(t.window->Busy());
  EXPECT_EQ(t.window->Model().TextRef("编辑框_解密后数据"), Text());
}

// The closing save while a test is loaded writes the form's own values from before the load:
// neither the test's address, its header, nor its "{{…}}" reach data.ini.
TEST(CollectionDock, ClosingSaveAfterALoadWritesTheFormAsItWasBefore) {
  Collection c;
  ASSERT_GT(c.mock.port(), 0);
  TempDir run{"drelk-gui"}, secrets{"drelk-gui"};
  auto makeWindow = [&] {
    gui::MainWindowOptions options;
    options.runDir = run.path();
    options.catalogueBase = kNoServer;
    options.secrets = MakeFileSecretStore(secrets.path());
    options.historyPath = secrets.File("history.sqlite");
    return std::make_unique<gui::MainWindow>(std::move(options));
  };
  App();
  auto iniSections = [&] {
    const std::string ini = ReadAll(run.File("data.ini"));
    return ini.substr(0, ini.find("[tester]"));
  };
  {
    auto first = makeWindow();
    ShowUntilSettled(*first);
    first->Model().SetText("组合框_内容", "http://127.0.0.1:9/mine");
    first->Model().SetText(HeaderName(1), "X-Mine");
    first->Model().SetText(HeaderValue(1), "1");
    ASSERT_TRUE(CloseAndSave(*first));
  }
  const std::string before = iniSections();
  ASSERT_NE(before.find("X-Mine"), std::string::npos);
  {
    auto second = makeWindow();
    ShowUntilSettled(*second);
    CollectionDock* dock = second->Collection();
    dock->OpenFolder(c.root);
    ASSERT_TRUE(QTest::qWaitFor([dock] { return dock->IsOpen() && dock->Settled(); }, 10000));
    second->LoadTestFile(c.File("01-login.drelk.toml"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second->LoadedTestFile().empty(); }, 10000));
    ASSERT_EQ(second->Model().GetText(OwnValue(1)), "tok-{{seq}}");
    // A send of the loaded test: its address does not join the address list.
    QTest::mouseClick(second->findChild<QPushButton*>(gui::U("按钮2")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!second->Busy(), 20000);
    ASSERT_TRUE(CloseAndSave(*second));
  }
  const std::string after = iniSections();
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.find("{{"), std::string::npos);
  EXPECT_EQ(after.find(c.mock.base()), std::string::npos);
}

// "保存为测试文件" of a history entry writes its request by the rules of an import: no
// mutualkey, date, md5 and maxoror left automatic; the file reads back as the entry's request.
TEST(CollectionDock, HistoryEntrySavedAsATestFileHoldsNoCredentialAndNoAutomaticValue) {
  TempDir data{"drelk-gui-coll"};
  const std::string historyPath = data.File("history.sqlite");
  HistoryEntry e;
  e.startedMs = 1700000000000;
  e.address = "http://127.0.0.1:9/api";
  e.method = "GET";
  e.modeIndex = 2;
  e.modeName = "Drelk_rc4";
  e.api = "user.login";
  e.fixedRows = {{1, "api", "user.login"}, {2, "date", "2020-1-1 0:0:0"},
                 {3, "md5", "0123"},       {4, "mutualkey", "the-secret-key"},
                 {5, "DRelkSeSsL2", "s1"}, {6, "maxoror", "PCIDxS"}};
  e.ownRows = {{1, "user", Gbk("张三")}, {3, "pwd", "p"}};
  e.headerRows = {{1, "X-Trace", "7"}};
  {
    HistoryStore store(historyPath);
    int64_t id = 0;
    ASSERT_EQ(store.Add(e, {}, &id), HistoryStatus::Ok);
  }
  WindowUnderTest t(kNoServer, [&](WindowUnderTest&, gui::MainWindowOptions& options) {
    options.historyPath = historyPath;
  });
  t.Show();
  QTest::mouseClick(t.Find<QPushButton>(gui::hist::kToggle), Qt::LeftButton);
  gui::HistoryPanel* panel = t.window->History();
  QTRY_VERIFY(panel->Watching() && panel->Settled());
  QTableView* table = panel->Table();
  QTRY_COMPARE(table->model()->rowCount(), 1);
  table->selectRow(0);
  QTRY_VERIFY(panel->Settled());
  const std::string file = data.File("saved.drelk.toml");
  AnswerFileDialog(QString::fromStdString(data.File("saved")));
  // The entry's menu (a right click on the row) holds it.
  auto* saveAsTest = panel->findChild<QAction*>(gui::U(gui::hist::kSaveAsTest));
  ASSERT_NE(saveAsTest, nullptr);
  ASSERT_TRUE(table->actions().contains(saveAsTest));
  ASSERT_TRUE(saveAsTest->isEnabled());
  saveAsTest->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(file), 10000);
  QTRY_VERIFY(t.Find<QLabel>("标签_状态")->text().contains(gui::U("保存为测试文件")));

  const ParsedSendTest parsed = LoadSendTest(file);
  ASSERT_TRUE(parsed.Ok()) << parsed.error;
  const SendTest& test = *parsed.test;
  EXPECT_EQ(test.url, "http://127.0.0.1:9/api");
  EXPECT_EQ(test.method, "GET");
  EXPECT_EQ(test.mode, CipherMode::Rc4);
  EXPECT_EQ(test.api, "user.login");
  EXPECT_EQ(test.session, "s1");
  EXPECT_EQ(test.names.session, "DRelkSeSsL2");
  EXPECT_FALSE(test.date || test.md5 || test.maxoror);
  EXPECT_EQ(test.params, (std::vector<TestRow>{{"user", "张三"}, {"pwd", "p"}}));
  EXPECT_EQ(test.headers, (std::vector<TestRow>{{"X-Trace", "7"}}));
  const std::string text = ReadAll(file);
  for (const char* absent : {"the-secret-key", "2020-1-1", "0123", "PCIDxS"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

}  // namespace
}  // namespace drelk::test
