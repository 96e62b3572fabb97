// What the window says about a send test: the status bar's warnings, a refusal that changes
// nothing, and the addresses it remembers.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>

#include "codec/charset.h"
#include "codec/url_codec.h"
#include "gui/message_box.h"
#include "model/ini.h"
#include "pipeline/cipher_mode.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/capture_server.h"

namespace drelk::test {
namespace {

// The status bar's text as the user reads it.
QString ShownStatus(const WindowUnderTest& t) {
  auto* label = t.Find<QLabel>("标签_状态");
  if (label->textFormat() == Qt::RichText)
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
  return label->text();
}

// The parts of the status bar's text shown in the warning colour.
QStringList WarningParts(const WindowUnderTest& t) {
  auto* label = t.Find<QLabel>("标签_状态");
  QStringList parts;
  if (label->textFormat() != Qt::RichText) return parts;
  static const QRegularExpression span(
      QStringLiteral("<span style=\"color:#[0-9a-f]{6}\">([^<]*)</span>"));
  for (auto it = span.globalMatch(label->text()); it.hasNext();)
    parts << QTextDocumentFragment::fromHtml(it.next().captured(1)).toPlainText();
  return parts;
}

struct Warning {
  const char* name;
  CaptureReply reply;
  int mode;
  QStringList coloured;  // what is shown in the warning colour, in order
};

void PrintTo(const Warning& w, std::ostream* os) {
  *os << w.name;
}

// The server's reply in `mode` under a password other than the window's "pw-1".
std::string Foreign(CipherMode mode, std::string_view utf8) {
  return EncryptForSend(mode, UrlEncodeText(utf8), "someone-else");
}

class StatusWarning : public testing::TestWithParam<Warning> {};

TEST_P(StatusWarning, MarksWhatTheFiguresAloneDoNotTell) {
  const Warning& w = GetParam();
  CaptureServer server(w.reply);
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t;
  t.Show();
  FillSendInputs(t.window->Model(), server.base() + "/api", w.mode);
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY(!t.window->Busy());
  const QString shown = ShownStatus(t);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("HTTP "))) << shown.toStdString();
  EXPECT_EQ(WarningParts(t), w.coloured) << shown.toStdString();
  for (const QString& part : w.coloured) EXPECT_TRUE(shown.contains(part)) << shown.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StatusWarning,
    testing::Values(
        Warning{"AllWell", HttpReply("%E4%BD%A0%E5%A5%BD"), 0, {}},
        Warning{"NotFound", HttpReply("", "404 Not Found"), 0, {QStringLiteral("HTTP 404")}},
        Warning{"ServerError",
                HttpReply("%E5%87%BA%E9%94%99", "500 Internal Server Error"),
                0,
                {QStringLiteral("HTTP 500")}},
        Warning{"WrongDesPassword",
                HttpReply(Foreign(CipherMode::Des, "{\"code\":0}")),
                3,
                {QString::fromUtf8("解密结果不是有效文本：密码或加密方式可能不对")}},
        Warning{"WrongRc4Password",
                HttpReply(Foreign(CipherMode::Rc4, "{\"code\":0,\"msg\":\"ok\"}")),
                2,
                {QString::fromUtf8("解密结果不是有效文本：密码或加密方式可能不对")}},
        Warning{"ZeroByte",
                HttpReply(std::string("abc\0def", 7)),
                0,
                {QString::fromUtf8("回复在第 4 字节处含零字节，之后的内容未显示")}},
        Warning{"ZeroAfterDecryption",
                HttpReply("YQBi"),
                1,
                {QString::fromUtf8("解密结果在第 2 字节处含零字节，之后的内容未显示")}}),
    [](const auto& p) { return std::string(p.param.name); });

// While the refusal's box is open and after it, the window is as it was before the click.
TEST(Refusal, LeavesTheStatusBarAndTheButtonsAsTheyWereBeforeTheClick) {
  CaptureServer server(HttpReply("ok"));
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, server.base() + "/api", 0);
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY(!t.window->Busy());
  const QString before = t.Find<QLabel>("标签_状态")->text();
  ASSERT_TRUE(before.startsWith(QStringLiteral("HTTP 200"))) << before.toStdString();

  m.SetText("编辑框_加密密码", "");
  struct Seen {
    QString status, sendText;
    bool cancelEnabled = true, sendEnabled = false, busy = true;
  } seen;
  int boxes = 0;
  gui::MessageBoxHook previous =
      gui::SetMessageBoxHook([&](QWidget*, const QString&, const QString&) {
        ++boxes;
        seen = {t.Find<QLabel>("标签_状态")->text(), t.Find<QPushButton>("按钮2")->text(),
                t.Find<QPushButton>("按钮_取消")->isEnabled(),
                t.Find<QPushButton>("按钮2")->isEnabled(), t.window->Busy()};
      });
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  gui::SetMessageBoxHook(previous);
  ASSERT_EQ(boxes, 1);
  EXPECT_EQ(seen.status, before);
  EXPECT_EQ(seen.sendText, QString::fromUtf8("发送测试"));
  EXPECT_FALSE(seen.cancelEnabled);
  EXPECT_TRUE(seen.sendEnabled);
  EXPECT_FALSE(seen.busy);
  EXPECT_EQ(t.Find<QLabel>("标签_状态")->text(), before);
  EXPECT_FALSE(t.Find<QPushButton>("按钮_取消")->isEnabled());
  EXPECT_EQ(server.connections(), 1);
}

QStringList Items(QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// The address box lists what was sent to, newest first, as typed; data.ini keeps it.
TEST(AddressHistory, ListsTheAddressesSentToAndComesBackNextTime) {
  CaptureServer server(HttpReply("ok"));
  ASSERT_GT(server.port(), 0);
  const std::string a = server.base() + "/a.php";
  const std::string b = server.base() + "/b.php?x=1";
  TempDir run, secrets;
  auto open = [&] {
    App();
    gui::MainWindowOptions options;
    options.runDir = run.path();
    options.catalogueBase = kNoServer;
    options.secrets = MakeFileSecretStore(secrets.path());
    return std::make_unique<gui::MainWindow>(std::move(options));
  };
  auto send = [](gui::MainWindow& w, const std::string& address, int method) {
    w.Model().SetText("组合框_内容", address);
    w.Model().SetIndex("组合框_POST", method);
    QTest::mouseClick(w.findChild<QPushButton*>(QString::fromUtf8("按钮2")), Qt::LeftButton);
    QTRY_VERIFY(!w.Busy());
  };
  {
    auto w = open();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    FillSendInputs(w->Model(), a, 0);
    auto* box = w->findChild<QComboBox*>(QString::fromUtf8("组合框_内容"));
    EXPECT_EQ(box->count(), 0);
    send(*w, a, 0);
    send(*w, b, 1);  // GET: recorded as typed, without "&parameter=…"
    EXPECT_EQ(Items(box), (QStringList{QString::fromStdString(b), QString::fromStdString(a)}));
    send(*w, a, 0);  // a repeat moves to the top
    EXPECT_EQ(Items(box), (QStringList{QString::fromStdString(a), QString::fromStdString(b)}));
    EXPECT_EQ(box->currentText(), QString::fromStdString(a));
    // A refused send test records nothing.
    w->Model().SetText(FixedValue(4), "");
    gui::MessageBoxHook previous =
        gui::SetMessageBoxHook([](QWidget*, const QString&, const QString&) {});
    send(*w, server.base() + "/refused", 0);
    gui::SetMessageBoxHook(previous);
    EXPECT_EQ(box->count(), 2);
    w->Model().SetText("组合框_内容", "http://typed.example/");
    ASSERT_TRUE(CloseAndSave(*w));
  }
  const std::string ini = run.File("data.ini");
  EXPECT_EQ(IniRead(ini, "history", "url1"), a);
  EXPECT_EQ(IniRead(ini, "history", "url2"), b);
  EXPECT_EQ(IniRead(ini, "history", "url3"), "");
  EXPECT_EQ(IniRead(ini, "api", "url"), "http://typed.example/");
  {
    auto w = open();
    auto* box = w->findChild<QComboBox*>(QString::fromUtf8("组合框_内容"));
    EXPECT_EQ(Items(box), (QStringList{QString::fromStdString(a), QString::fromStdString(b)}));
    // The box's text is the remembered address, not the first entry of the list.
    EXPECT_EQ(box->currentText(), QStringLiteral("http://typed.example/"));
    EXPECT_EQ(w->Model().GetText("组合框_内容"), "http://typed.example/");
    // Picking an entry fills the field.
    box->setCurrentIndex(1);
    emit box->activated(1);
    EXPECT_EQ(w->Model().GetText("组合框_内容"), b);
    EXPECT_EQ(box->currentText(), QString::fromStdString(b));
  }
}

}  // namespace
}  // namespace drelk::test
