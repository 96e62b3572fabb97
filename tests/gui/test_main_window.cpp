// The main window: the form's places and texts, its life cycle, refusals, close and catalogue.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "codec/charset.h"
#include "gui/help_window.h"
#include "gui/message_box.h"
#include "model/auto_values.h"
#include "model/ini.h"
#include "tests/gui/gui_support.h"
#include "tests/support/mock_server.h"

namespace drelk::test {
namespace {

struct Placement {
  const char* control;
  const char* reference;  // whose corner the place counts from; empty: the form
  int x, y, width, height;
};

// One shown window for all the checks of the form: they only look.
class SharedWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared = new WindowUnderTest();
    shared->Show();
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  static WindowUnderTest* shared;
};
WindowUnderTest* SharedWindow::shared = nullptr;

class FormPlacement : public SharedWindow, public testing::WithParamInterface<Placement> {};

TEST_P(FormPlacement, StandsWhereTheFormPutsIt) {
  const Placement& p = GetParam();
  QWidget* w = shared->Find<QWidget>(p.control);
  ASSERT_NE(w, nullptr);
  QWidget* ref =
      *p.reference ? shared->Find<QWidget>(p.reference) : shared->window->centralWidget();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(w->mapTo(ref, QPoint(0, 0)), QPoint(p.x, p.y));
  EXPECT_EQ(w->size(), QSize(p.width, p.height));
}

INSTANTIATE_TEST_SUITE_P(
    Form, FormPlacement,
    testing::Values(
        // Regions of the window.
        Placement{"选择夹2", "", 8, 8, 488, 113}, Placement{"按钮2", "", 304, 128, 192, 24},
        Placement{"选择夹1", "", 8, 133, 488, 445}, Placement{"按钮4", "", 17, 586, 424, 32},
        Placement{"标签62", "", 757, 5, 419, 24}, Placement{"选择夹3", "", 504, 8, 696, 568},
        Placement{"分组框6", "", 507, 582, 688, 42},
        // Inside tab controls, counted from the control's corner, headers included.
        Placement{"分组框1", "选择夹2", 8, 24, 472, 80},
        Placement{"分组框5", "选择夹2", 8, 24, 472, 80},
        Placement{"分组框2", "选择夹1", 8, 31, 472, 253},
        Placement{"分组框3", "选择夹1", 8, 305, 472, 128},
        Placement{"分组框4", "选择夹1", 8, 31, 472, 402},
        Placement{"编辑框1", "选择夹1", 5, 31, 475, 184},
        Placement{"按钮3", "选择夹1", 376, 235, 80, 32},
        Placement{"编辑框2", "选择夹1", 16, 283, 456, 80},
        Placement{"编辑框_发送协议", "选择夹3", 7, 30, 681, 530},
        Placement{"编辑框_接收", "选择夹3", 7, 30, 681, 530},
        Placement{"编辑框_解密后数据", "选择夹3", 7, 30, 681, 530},
        // Page "接口" and page "加密".
        Placement{"组合框_api接口", "分组框1", 57, 18, 303, 23},
        Placement{"按钮1", "分组框1", 362, 17, 64, 24},
        Placement{"组合框_内容", "分组框1", 57, 48, 269, 23},
        Placement{"组合框_POST", "分组框1", 358, 46, 88, 23},
        Placement{"编辑框_加密密码", "分组框5", 92, 19, 349, 20},
        Placement{"组合框_发送加密", "分组框5", 93, 47, 123, 23},
        Placement{"组合框_接收解密", "分组框5", 316, 47, 128, 23},
        // Rows: 分组框2 with its help marks and the shift of rows 6 and 7.
        Placement{"编辑框_API固定参数1", "分组框2", 60, 25, 110, 20},
        Placement{"编辑框_API固定参数值5", "分组框2", 214, 151, 234, 20},
        Placement{"编辑框_API固定参数6", "分组框2", 61, 183, 110, 20},
        Placement{"编辑框_API固定参数值7", "分组框2", 215, 214, 234, 20},
        Placement{"标签_名称_编辑框_API固定参数7", "分组框2", 17, 213, 44, 20},
        Placement{"标签_值_编辑框_API固定参数值4", "分组框2", 189, 117, 25, 20},
        Placement{"标签55", "分组框2", 169, 28, 16, 16},
        Placement{"标签54", "分组框2", 169, 154, 16, 16},
        Placement{"标签58", "分组框2", 169, 186, 16, 16},
        // 分组框3 and 分组框4.
        Placement{"编辑框_协议头2", "分组框3", 60, 57, 110, 20},
        Placement{"编辑框_协议头内容3", "分组框3", 214, 86, 234, 20},
        Placement{"编辑框_API自有参数1", "分组框4", 60, 25, 110, 20},
        Placement{"编辑框_API自有参数8", "分组框4", 60, 243, 110, 20},
        Placement{"编辑框_API自有参数值12", "分组框4", 214, 366, 234, 20},
        Placement{"标签_名称_编辑框_API自有参数12", "分组框4", 16, 365, 44, 20}),
    [](const auto& p) { return "row" + std::to_string(p.index); });

struct Caption {
  const char* control;
  const char* text;
};

class FormText : public SharedWindow, public testing::WithParamInterface<Caption> {};

TEST_P(FormText, ShowsTheFormsText) {
  const Caption& c = GetParam();
  QWidget* w = shared->Find<QWidget>(c.control);
  ASSERT_NE(w, nullptr);
  QString text;
  if (auto* b = qobject_cast<QPushButton*>(w))
    text = b->text();
  else if (auto* l = qobject_cast<QLabel*>(w))
    text = l->text();
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    text = g->title();
  else if (auto* e = qobject_cast<QLineEdit*>(w))
    text = e->text();
  EXPECT_EQ(text, QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Form, FormText,
    testing::Values(Caption{"按钮2", "发送测试"}, Caption{"按钮1", "获取API"},
                    Caption{"按钮3", "保存"},
                    Caption{"按钮4", "手机端开发,自动义开发开始入门,查看流程"},
                    Caption{"标签49",
                            "DRELK将永久免费,并提供最强大软件自由开发接口！你我共创新未来,"
                            "坚定不移免费到底！"},
                    Caption{"分组框2", "API固定参数"}, Caption{"分组框3", "协议头附加参数"},
                    Caption{"分组框4", ""}, Caption{"标签55", "*"}, Caption{"标签60", "*"},
                    Caption{"标签_接口", "接口:"}, Caption{"标签_地址", "地址:"},
                    Caption{"标签_加密密码", "加密密码:"}, Caption{"标签_接收解密", "接收解密:"},
                    Caption{"标签_名称_编辑框_协议头1", "名称:"},
                    Caption{"标签_值_编辑框_API自有参数值3", "值:"},
                    Caption{"编辑框_API固定参数4", "mutualkey"},
                    Caption{"编辑框_API固定参数5", "DRelkSeSsL"},
                    Caption{"编辑框_API固定参数7", ""}),
    [](const auto& p) { return "text" + std::to_string(p.index); });

TEST_F(SharedWindow, TabPagesSelectorsAndWindowFrame) {
  auto tabTexts = [](QTabWidget* t) {
    QStringList out;
    for (int i = 0; i < t->count(); ++i) out << t->tabText(i);
    return out.join('|');
  };
  EXPECT_EQ(tabTexts(shared->Find<QTabWidget>("选择夹2")), QString::fromUtf8("接口|加密"));
  EXPECT_EQ(tabTexts(shared->Find<QTabWidget>("选择夹1")),
            QString::fromUtf8("基本参数|API自有参数|预设值"));
  EXPECT_EQ(tabTexts(shared->Find<QTabWidget>("选择夹3")),
            QString::fromUtf8("发送协议|接收到密文|解密后数据|原始报文"));

  auto items = [](QComboBox* b) {
    QStringList out;
    for (int i = 0; i < b->count(); ++i) out << b->itemText(i);
    return out.join('|');
  };
  auto* method = shared->Find<QComboBox>("组合框_POST");
  EXPECT_EQ(items(method), "POST|GET");
  EXPECT_FALSE(method->isEditable());
  for (const char* mode : {"组合框_发送加密", "组合框_接收解密"}) {
    auto* box = shared->Find<QComboBox>(mode);
    EXPECT_EQ(items(box), "明文发送|Drelk_base64|Drelk_rc4|Drelk_Des");
    EXPECT_FALSE(box->isEditable());
  }
  EXPECT_FALSE(shared->Find<QComboBox>("组合框_api接口")->isEditable());
  EXPECT_EQ(shared->Find<QComboBox>("组合框_api接口")->placeholderText(),
            QString::fromUtf8("请选择需要测试的API接口..."));
  EXPECT_TRUE(shared->Find<QComboBox>("组合框_内容")->isEditable());
  EXPECT_FALSE(shared->Find<QComboBox>("组合框_接收解密")->toolTip().isEmpty());

  gui::MainWindow* w = shared->window.get();
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8(DRELK_PRODUCT_NAME " " DRELK_VERSION));
  EXPECT_EQ(w->centralWidget()->size(), QSize(1220, 661));
  EXPECT_EQ(w->height(), 661 + w->statusBar()->height());
  EXPECT_EQ(w->pos(), QPoint(50, 50));
  // Not cut off on a 1366 x 768 screen.
  EXPECT_TRUE(w->screen()->availableGeometry().contains(w->frameGeometry()))
      << w->frameGeometry().bottom();
  // The status bar's additions.
  EXPECT_EQ(shared->Find<QCheckBox>("选择框_显示密码")->text(), QString::fromUtf8("显示密码"));
  EXPECT_FALSE(shared->Find<QPushButton>("按钮_取消")->isEnabled());
  // Cursors: hand over help marks, arrow over link labels.
  EXPECT_EQ(shared->Find<QWidget>("标签57")->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(shared->Find<QWidget>("标签49")->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(shared->Find<QWidget>("标签62")->cursor().shape(), Qt::ArrowCursor);
}

// Every control is found by its form name: the fields of the model through their widgets, the
// others by the names that no placement or text above pins.
TEST_F(SharedWindow, EveryControlIsFoundByItsName) {
  gui::MainWindow* w = shared->window.get();
  EXPECT_EQ(w->objectName(), QString::fromUtf8("主窗口"));
  EXPECT_EQ(w->centralWidget()->objectName(), QString::fromUtf8("窗口"));
  EXPECT_EQ(w->statusBar()->objectName(), QString::fromUtf8("状态栏"));
  for (const char* name :
       {"选择夹2_接口", "选择夹2_加密", "选择夹1_基本参数", "选择夹1_API自有参数", "选择夹1_预设值",
        "选择夹3_发送协议", "选择夹3_接收到密文", "选择夹3_解密后数据", "标签_发送加密",
        "标签_状态"})
    EXPECT_NE(w->findChild<QWidget*>(QString::fromUtf8(name)), nullptr) << name;
  EXPECT_NE(w->findChild<QTimer*>(QString::fromUtf8("时钟1")), nullptr);
  // The help view's field belongs to the help window.
  for (const std::string& field : w->Model().Names()) {
    if (field == "超文本浏览框1") continue;
    EXPECT_NE(w->findChild<QWidget*>(QString::fromStdString(field)), nullptr) << field;
  }
}

// Settings and automatic values on creation, in their order.
TEST(LifeCycle, CreationRestoresSettingsFillsAutomaticValuesAndShowsTheDecryptedPage) {
  App();
  TempDir run, secrets;
  IniWrite(run.File("data.ini"), "api", "url", "http://127.0.0.1:9/x");
  IniWrite(run.File("data.ini"), "api", "POST", "7");
  IniWrite(run.File("data.ini"), "api", Gbk("组合框_发送加密"), "2");
  IniWrite(run.File("data.ini"), "api", "ssl", "sess");
  IniWrite(run.File("data.ini"), "api", Gbk("编辑框_协议头1"), "X-Test");
  WriteAll(run.File("self.bin"), "abc");
  gui::MainWindowOptions options;
  options.runDir = run.path();
  options.catalogueBase = kNoServer;
  options.secrets = MakeFileSecretStore(secrets.path());
  options.exePath = run.File("self.bin");
  gui::MainWindow window(std::move(options));

  // Before the first show.
  EXPECT_EQ(window.findChild<QTabWidget*>(QString::fromUtf8("选择夹3"))->currentIndex(), 2);
  FieldModel& m = window.Model();
  EXPECT_EQ(m.GetText(FixedValue(3)), "900150983cd24fb0d6963f7d28e17f72");  // MD5 "abc", RFC 1321
  EXPECT_EQ(m.GetText(FixedValue(6)), ComputeMachineCode());
  EXPECT_EQ(m.GetText("组合框_内容"), "http://127.0.0.1:9/x");
  EXPECT_EQ(m.GetIndex("组合框_POST"), 1);
  EXPECT_EQ(m.GetText(FixedValue(5)), "sess");
  EXPECT_EQ(window.findChild<QComboBox*>(QString::fromUtf8("组合框_发送加密"))->currentIndex(), 2);
  EXPECT_EQ(window.findChild<QComboBox*>(QString::fromUtf8("组合框_内容"))->currentText(),
            "http://127.0.0.1:9/x");
  EXPECT_EQ(window.findChild<QLineEdit*>(QString::fromUtf8("编辑框_协议头1"))->text(), "X-Test");
  EXPECT_NE(QApplication::style()->name().toLower(), "windows");  // a themed style

  // The clock: empty until its first tick, 800 ms after creation.
  EXPECT_EQ(m.GetText(FixedValue(2)), "");
  auto* clock = window.findChild<QTimer*>(QString::fromUtf8("时钟1"));
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->interval(), 800);
  QTRY_VERIFY_WITH_TIMEOUT(!m.GetText(FixedValue(2)).empty(), 3000);
}

TEST(LifeCycle, ClosingSavesTheSettingsAndClosesTheHelpWindow) {
  WindowUnderTest t;
  t.Show();
  t.window->Model().SetText("组合框_内容", "http://saved.example/api");
  t.window->Model().SetText(HeaderValue(2), Gbk("值"));
  t.window->OpenHelpPage("/html/md5.html");
  ASSERT_TRUE(t.window->Help()->isVisible());
  EXPECT_TRUE(CloseAndSave(*t.window));
  EXPECT_FALSE(t.window->Help()->isVisible());
  EXPECT_EQ(IniRead(t.run.File("data.ini"), "api", "url"), "http://saved.example/api");
  EXPECT_EQ(IniRead(t.run.File("data.ini"), "api", Gbk("编辑框_协议头内容2")), Gbk("值"));
}

// A save that fails on closing is told in the information box; the window closes all the same.
struct CloseSave {
  const char* what;
  bool dataIniIsAFolder;
  bool refusingStore;
  QString (*message)(const std::string& run);  // null: no box
};
void PrintTo(const CloseSave& c, std::ostream* os) {
  *os << c.what;
}

class ClosingSave : public testing::TestWithParam<CloseSave> {};

TEST_P(ClosingSave, TellsWhatWasNotWrittenAndClosesAllTheSame) {
  const CloseSave& c = GetParam();
  App();
  TempDir run, secrets;
  if (c.dataIniIsAFolder) std::filesystem::create_directory(run.File("data.ini"));
  gui::MainWindowOptions options;
  options.runDir = run.path();
  options.catalogueBase = kNoServer;
  options.secrets = MakeFileSecretStore(c.refusingStore ? "/dev/null/secrets" : secrets.path());
  gui::MainWindow window(std::move(options));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.Model().SetText("组合框_内容", "http://saved.example/api");
  std::vector<std::pair<QString, QString>> shown;
  gui::MessageBoxHook previous =
      gui::SetMessageBoxHook([&](QWidget*, const QString& caption, const QString& text) {
        shown.emplace_back(caption, text);
      });
  EXPECT_TRUE(CloseAndSave(window));
  gui::SetMessageBoxHook(previous);
  EXPECT_FALSE(window.isVisible());
  if (!c.message) {
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(IniRead(run.File("data.ini"), "api", "url"), "http://saved.example/api");
    return;
  }
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, QString::fromUtf8("信息："));
  EXPECT_EQ(shown[0].second, c.message(run.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ClosingSave,
    testing::Values(
        CloseSave{"saved", false, false, nullptr},
        CloseSave{"data_ini_is_a_folder", true, false,
                  [](const std::string& run) {
                    return QString::fromUtf8("设置未能保存到文件“%1/data.ini”：%2")
                        .arg(QString::fromStdString(run), QString::fromUtf8(strerror(EISDIR)));
                  }},
        // The store takes nothing: the first credential, the mutualkey value, is not kept.
        CloseSave{"store_refuses", false, true,
                  [](const std::string&) {
                    return QString::fromUtf8(
                        "设置未能保存到密码存储：the secret store did not take uley");
                  }}),
    [](const auto& p) { return std::string(p.param.what); });

// The four refusals of a send test, each through the program's message box.
struct Refusal {
  const char* empty;  // the field left empty
  const char* message;
};

class SendRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(SendRefusal, ShowsItsMessageInTheInformationBoxAndSendsNothing) {
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  m.SetText("组合框_内容", "http://127.0.0.1:1/api");
  m.SetText("编辑框_加密密码", "pw");
  m.SetText(FixedValue(4), "key");
  m.SetText(FixedValue(1), "user.info");
  m.SetText(GetParam().empty, "");
  const Text before = m.GetText("编辑框_发送协议");
  std::vector<std::pair<QString, QString>> shown;
  gui::MessageBoxHook previous =
      gui::SetMessageBoxHook([&](QWidget*, const QString& caption, const QString& text) {
        shown.emplace_back(caption, text);
      });
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  gui::SetMessageBoxHook(previous);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, QString::fromUtf8("信息："));
  EXPECT_EQ(shown[0].second, QString::fromUtf8(GetParam().message));
  EXPECT_EQ(m.GetText("编辑框_发送协议"), before);
  EXPECT_TRUE(t.Find<QPushButton>("按钮2")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SendRefusal,
    testing::Values(Refusal{"组合框_内容", "请输入连接地址！"},
                    Refusal{"编辑框_加密密码", "别让通信加密密码孤独,给它点内容吧！"},
                    Refusal{"编辑框_API固定参数值4",
                            "请输入软件配置提供的通信认证Key:在mutualkey值上！"},
                    Refusal{"编辑框_API固定参数值1", "请选择一个API接口！"}),
    [](const auto& p) { return "field" + std::to_string(p.index); });

TEST(MessageBox, IsAModalQuestionBoxWithOneOkButton) {
  App();
  QWidget parent;
  parent.show();
  bool checked = false;
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8("信息："));
    EXPECT_EQ(box->text(), QString::fromUtf8("请输入连接地址！"));
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_TRUE(box->isModal());
    checked = true;
    box->button(QMessageBox::Ok)->click();
  });
  gui::ShowMessage(&parent, QString::fromUtf8("请输入连接地址！"));
  EXPECT_TRUE(checked);
}

TEST(ShowPassword, CheckBoxDrivesTheTranscriptMaskAndTheField) {
  WindowUnderTest t;
  auto* box = t.Find<QCheckBox>("选择框_显示密码");
  auto* field = t.Find<QLineEdit>("编辑框_加密密码");
  EXPECT_FALSE(t.window->Model().ShowPassword());
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  box->click();
  EXPECT_TRUE(t.window->Model().ShowPassword());
  EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
}

// The catalogue in the window, against drelk-mock's sample catalogue.
TEST(Catalogue, FirstActivationFillsTheChooserAndLoadsThePresetsEditor) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  WindowUnderTest t(mock.base());
  WriteAll(t.run.File("pacr.ini"), "[var]\r\nuid=42\r\n");
  t.Show();
  FieldModel& m = t.window->Model();
  ASSERT_EQ(m.Items("组合框_api接口").size(), 6u);
  auto* chooser = t.Find<QComboBox>("组合框_api接口");
  EXPECT_EQ(chooser->count(), 6);
  EXPECT_EQ(chooser->currentIndex(), -1);
  EXPECT_EQ(chooser->itemText(0), QString::fromUtf8("用户登录"));
  EXPECT_EQ(t.Find<QPlainTextEdit>("编辑框1")->toPlainText(), "uid=42\n");
  EXPECT_TRUE(t.Find<QLabel>("标签_状态")->text().contains("6"));

  // Picking "user.info" in the list.
  chooser->setFocus();
  emit chooser->activated(5);
  QTRY_VERIFY(!t.window->Busy());
  EXPECT_TRUE(chooser->hasFocus());  // disabled while loading, then given its focus back
  EXPECT_EQ(m.GetText(FixedValue(1)), "user.info");
  EXPECT_EQ(m.GetText(OwnName(1)), "uid");
  EXPECT_EQ(m.GetText(OwnValue(1)), "42");  // the preset replaces the catalogue's 10001
  EXPECT_EQ(m.GetText(OwnName(2)), "fields");
  EXPECT_EQ(t.Find<QLineEdit>("编辑框_API自有参数值2")->text(), "nick,level,expire");
  EXPECT_EQ(t.Find<QLineEdit>("编辑框_API固定参数值1")->text(), "user.info");
}

TEST(Catalogue, PresetsAreSavedOnlyOnceTheEditorWasLoaded) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  WindowUnderTest t(mock.base());
  WriteAll(t.run.File("pacr.ini"), "[var]\r\nuser=a\r\n");
  // Before the first activation the editor is empty: a click must not wipe the file.
  QTest::mouseClick(t.Find<QPushButton>("按钮3"), Qt::LeftButton);
  EXPECT_EQ(ReadAll(t.run.File("pacr.ini")), "[var]\r\nuser=a\r\n");
  t.Show();
  t.window->Model().SetText("编辑框1", "user=b\r\n");
  t.window->Model().SetIndex("选择夹1", 2);
  QTest::mouseClick(t.Find<QPushButton>("按钮3"), Qt::LeftButton);
  EXPECT_EQ(ReadAll(t.run.File("pacr.ini")), "[var]\r\nuser=b\r\n");
}

}  // namespace
}  // namespace drelk::test
