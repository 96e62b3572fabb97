// The window's own settings ([tester] of data.ini) and what they change: the catalogue it asks,
// the time limits of its exchanges, the dialog they are edited in; and what a failed catalogue
// fetch leaves of what the user typed.
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextBrowser>

#include "codec/charset.h"
#include "gui/help_window.h"
#include "gui/transcript_pane.h"
#include "model/control_names.h"
#include "model/files.h"
#include "model/ini.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/capture_server.h"
#include "tests/support/mock_server.h"

namespace drelk::test {
namespace {

// A window whose catalogue comes from its data.ini alone, as the installed program's does.
struct WindowFromSettings : WindowOnIni {
  using WindowOnIni::WindowOnIni;
  // As the user reads it: a failed exchange is marked up.
  QString Status() const {
    auto* label = Find<QLabel>("标签_状态");
    if (label->textFormat() == Qt::RichText)
      return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    return label->text();
  }
};

TEST(WindowSettings, TheCatalogueOfDataIniFillsTheChooser) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  WindowFromSettings t("[tester]\r\ncatalogue=" + mock.base() + "\r\n");
  EXPECT_EQ(t.window->Settings().catalogue, mock.base());
  EXPECT_EQ(t.Find<QComboBox>("组合框_api接口")->count(), 6);
  EXPECT_TRUE(mock.WaitOutput("> GET /drelkapitools/apilist.php")) << mock.Output();
}

// The window's max_time ends an exchange that a trickling server would drag out.
TEST(WindowSettings, MaxTimeEndsASendThatTrickles) {
  CaptureReply reply = HttpReply(std::string(200, 't'));
  reply.pieces.assign(201, 1);
  reply.pieces[0] = reply.bytes.size() - 200;
  reply.pieceDelay = std::chrono::milliseconds(200);
  CaptureServer server(reply);
  ASSERT_GT(server.port(), 0);
  WindowFromSettings t("[tester]\r\ncatalogue=http://127.0.0.1:1\r\nmax_time=0.5\r\n");
  FillSendInputs(t.window->Model(), server.base() + "/api", 0);
  QElapsedTimer took;
  took.start();
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);
  EXPECT_LT(took.elapsed(), 5000);
  EXPECT_TRUE(t.Status().startsWith(QString::fromUtf8("超时：超过总时限 0.5 s")))
      << t.Status().toStdString();
}

// The dialog opens from the status bar, shows [tester], refuses what does not read, and what it
// takes is used at once and saved on closing, beside the form's settings.
TEST(WindowSettings, TheDialogEditsTheSettingsAndTheCloseSavesThem) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  WindowFromSettings t("[api]\r\nurl=http://h/\r\n[tester]\r\nlater_key=kept\r\nmax_time=7\r\n");
  QTest::mouseClick(t.Find<QPushButton>("按钮_设置"), Qt::LeftButton);
  QDialog* dialog = t.window->SettingsDialogShown();
  ASSERT_NE(dialog, nullptr);
  QTRY_VERIFY(dialog->isVisible());
  auto field = [&](const char* name) {
    return dialog->findChild<QLineEdit*>(QString::fromUtf8(name));
  };
  ASSERT_NE(field("编辑框_目录地址"), nullptr);
  EXPECT_EQ(field("编辑框_目录地址")->text(), "http://127.0.0.1:17380");
  EXPECT_EQ(field("编辑框_总时限")->text(), "7");
  EXPECT_EQ(field("编辑框_连接时限")->text(), "");
  EXPECT_EQ(field("编辑框_CA证书")->text(), "");
  auto* insecure = dialog->findChild<QCheckBox*>(QString::fromUtf8("选择框_不验证证书"));
  ASSERT_NE(insecure, nullptr);
  EXPECT_FALSE(insecure->isChecked());

  // A time limit that is no number of seconds keeps the dialog open and says why.
  field("编辑框_总时限")->setText("soon");
  QMetaObject::invokeMethod(dialog, "accept");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->findChild<QLabel*>(QString::fromUtf8("标签_设置问题"))->text().isEmpty());
  EXPECT_EQ(t.window->Settings().maxTimeSeconds, 7);

  field("编辑框_目录地址")->setText(QString::fromStdString(mock.base()));
  field("编辑框_总时限")->setText("2.5");
  field("编辑框_连接时限")->setText("4");
  field("编辑框_CA证书")->setText("/tmp/ca.pem");
  insecure->setChecked(true);
  QMetaObject::invokeMethod(dialog, "accept");
  QTRY_VERIFY(t.window->SettingsDialogShown() == nullptr);
  EXPECT_EQ(t.window->Settings().catalogue, mock.base());
  EXPECT_EQ(t.window->Settings().maxTimeSeconds, 2.5);
  EXPECT_EQ(t.window->Settings().connectTimeoutSeconds, 4.0);
  EXPECT_TRUE(t.window->Settings().insecure);

  // The next fetch asks the new catalogue.
  QTest::mouseClick(t.Find<QPushButton>("按钮1"), Qt::LeftButton);
  QTRY_VERIFY(!t.window->Busy());
  EXPECT_EQ(t.Find<QComboBox>("组合框_api接口")->count(), 6);

  EXPECT_TRUE(CloseAndSave(*t.window));
  const IniDocument saved = IniDocument::Load(t.run.File("data.ini"));
  EXPECT_EQ(saved.Read("tester", "catalogue"), mock.base());
  EXPECT_EQ(saved.Read("tester", "max_time"), "2.5");
  EXPECT_EQ(saved.Read("tester", "connect_timeout"), "4");
  EXPECT_EQ(saved.Read("tester", "cacert"), "/tmp/ca.pem");
  EXPECT_EQ(saved.Read("tester", "insecure"), "1");
  EXPECT_EQ(saved.Read("tester", "later_key"), "kept");
  EXPECT_EQ(saved.Read("api", "url"), "http://h/");
}

// Picks the entry `text` of `pane`'s context menu, as a click on it would.
void PickFromMenu(QWidget* pane, const char* text) {
  auto* timer = new QTimer;
  bool picked = false;
  QObject::connect(timer, &QTimer::timeout, [timer, text, &picked] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    timer->stop();
    timer->deleteLater();
    for (QAction* a : menu->actions())
      if (a->text() == QString::fromUtf8(text)) {
        a->trigger();
        picked = true;
      }
    menu->close();
  });
  timer->start(10);
  QContextMenuEvent ask(QContextMenuEvent::Keyboard, QPoint(5, 5), pane->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(pane, &ask);
  EXPECT_TRUE(picked) << text;
}

// Wrapping, the JSON view and the font size hold for every pane, and come back after a restart
// from what the closing save wrote.
TEST(WindowSettings, ThePanesViewOptionsComeBackAfterARestart) {
  const std::string ini = "[tester]\r\ncatalogue=http://127.0.0.1:1\r\n";
  std::string saved;
  int desktopSize = 0;
  {
    WindowFromSettings t(ini);
    auto* decrypted = t.Find<gui::TranscriptPane>(ctl::kDecryptedPane);
    auto* send = t.Find<gui::TranscriptPane>(ctl::kSendPane);
    desktopSize = send->font().pointSize();
    PickFromMenu(decrypted, "自动换行");
    EXPECT_TRUE(send->Wrap());
    PickFromMenu(decrypted, "JSON 格式化");
    EXPECT_TRUE(decrypted->JsonView());
    QTest::keyClick(t.window.get(), Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(t.window.get(), Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(t.window.get(), Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(t.window.get(), Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(send->font().pointSize(), desktopSize + 2);
    EXPECT_EQ(decrypted->font().pointSize(), desktopSize + 2);
    ASSERT_TRUE(CloseAndSave(*t.window));
    const IniDocument file = IniDocument::Load(t.run.File("data.ini"));
    EXPECT_EQ(file.Read("tester", "wrap"), "1");
    EXPECT_EQ(file.Read("tester", "json_view"), "1");
    EXPECT_EQ(file.Read("tester", "pane_font_size"), std::to_string(desktopSize + 2));
    saved = ReadWholeFile(t.run.File("data.ini"));
  }
  WindowFromSettings again(saved);
  for (std::string_view name :
       {ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane, ctl::kWirePane}) {
    auto* pane = again.Find<gui::TranscriptPane>(name);
    EXPECT_TRUE(pane->Wrap()) << name;
    EXPECT_EQ(pane->font().pointSize(), desktopSize + 2) << name;
  }
  EXPECT_TRUE(again.Find<gui::TranscriptPane>(ctl::kDecryptedPane)->JsonView());
  QTest::keyClick(again.window.get(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(again.Find<gui::TranscriptPane>(ctl::kSendPane)->font().pointSize(), desktopSize);
}

// Values that do not read leave the defaults, and the closing save writes the defaults back.
TEST(WindowSettings, UnreadablePaneOptionsInDataIniAreIgnored) {
  WindowFromSettings t(
      "[tester]\r\ncatalogue=http://127.0.0.1:1\r\nwrap=perhaps\r\njson_view=7\r\n"
      "pane_font_size=999\r\n");
  auto* decrypted = t.Find<gui::TranscriptPane>(ctl::kDecryptedPane);
  EXPECT_FALSE(decrypted->Wrap());
  EXPECT_FALSE(decrypted->JsonView());
  const int size = decrypted->font().pointSize();
  EXPECT_LT(size, 999);
  ASSERT_TRUE(CloseAndSave(*t.window));
  const IniDocument file = IniDocument::Load(t.run.File("data.ini"));
  EXPECT_EQ(file.Read("tester", "wrap"), "0");
  EXPECT_EQ(file.Read("tester", "json_view"), "0");
  EXPECT_EQ(file.Read("tester", "pane_font_size"), "");
}

// A fetch that fails keeps what the user typed: the chooser's items and selection, the api
// value and the twelve rows; the status bar says why.
TEST(WindowSettings, AFailedFetchKeepsWhatTheUserTyped) {
  WindowUnderTest t(kNoServer);
  t.Show();
  FieldModel& m = t.window->Model();
  m.AddItem("组合框_api接口", "user.login");
  m.AddItem("组合框_api接口", "user.info");
  m.SetIndex("组合框_api接口", 1);
  m.SetText(FixedValue(1), "typed.api");
  for (int k = 1; k <= 12; ++k) {
    m.SetText(OwnName(k), "name" + std::to_string(k));
    m.SetText(OwnValue(k), "value" + std::to_string(k));
  }
  QTest::mouseClick(t.Find<QPushButton>("按钮1"), Qt::LeftButton);
  QTRY_VERIFY(!t.window->Busy());
  EXPECT_TRUE(StatusText(t).startsWith(QString::fromUtf8("无法获取 API 列表：")))
      << StatusText(t).toStdString();
  auto* chooser = t.Find<QComboBox>("组合框_api接口");
  EXPECT_EQ(chooser->count(), 2);
  EXPECT_EQ(chooser->currentIndex(), 1);
  EXPECT_EQ(t.Find<QLineEdit>("编辑框_API固定参数值1")->text(), "typed.api");
  for (int k = 1; k <= 12; ++k) {
    EXPECT_EQ(t.Find<QLineEdit>(OwnName(k))->text().toStdString(), "name" + std::to_string(k));
    EXPECT_EQ(t.Find<QLineEdit>(OwnValue(k))->text().toStdString(), "value" + std::to_string(k));
  }

  // Picking an API whose info cannot be fetched keeps them too.
  emit chooser->activated(0);
  QTRY_VERIFY(!t.window->Busy());
  EXPECT_TRUE(StatusText(t).startsWith(QString::fromUtf8("无法获取接口参数：")))
      << StatusText(t).toStdString();
  EXPECT_EQ(t.Find<QLineEdit>("编辑框_API固定参数值1")->text(), "typed.api");
  EXPECT_EQ(t.Find<QLineEdit>(OwnValue(12))->text(), "value12");
}

// A header value with a line break never reaches the wire as a line of its own; the status bar
// says which row was left out.
TEST(WindowSettings, AHeaderRowWithALineBreakIsLeftOutAndNamed) {
  CaptureServer server(HttpReply("ok"));
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, server.base() + "/api", 0);
  m.SetText(HeaderName(2), "X-A");
  m.SetText(HeaderValue(2), "v\r\nHost: evil.example");
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY(!t.window->Busy());
  EXPECT_TRUE(StatusText(t).contains(QString::fromUtf8("协议头2“X-A”未发送：内容含回车或换行符")))
      << StatusText(t).toStdString();
  EXPECT_EQ(server.WaitRequest().find("evil"), std::string::npos);
}

// A help page that is a FIFO is no page: the help window opens at once with nothing in it.
TEST(WindowSettings, AHelpPageThatIsNoFileIsAbsentAtOnce) {
  WindowUnderTest t;
  t.Show();
  std::filesystem::create_directories(t.run.File("html"));
  WriteAll(t.run.File("html/page.html"), "<p>regular page</p>");
  ASSERT_EQ(mkfifo(t.run.File("html/fifo.html").c_str(), 0600), 0);
  QElapsedTimer took;
  took.start();
  t.window->OpenHelpPage("/html/fifo.html");
  EXPECT_LT(took.elapsed(), 2000);
  ASSERT_NE(t.window->Help(), nullptr);
  EXPECT_TRUE(t.window->Help()->isVisible());
  EXPECT_TRUE(t.window->Help()->View()->toPlainText().isEmpty());
  t.window->OpenHelpPage("/html/page.html");
  EXPECT_TRUE(t.window->Help()->View()->toPlainText().contains("regular page"));
}

}  // namespace
}  // namespace drelk::test
