// What the window says about a send test: the status bar's warnings and failures, a refusal (its
// message in the status bar, the focus in the field it names), and the addresses it remembers.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>

#include "codec/charset.h"
#include "codec/url_codec.h"
#include "gui/message_box.h"
#include "gui/palette_colours.h"
#include "model/control_names.h"
#include "model/ini.h"
#include "pipeline/cipher_mode.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/capture_server.h"
#include "tests/support/mock_server.h"
#include "tests/support/tls_certs.h"

namespace drelk::test {
namespace {

// Where a failing send goes: an address alone, a capture server, or drelk-mock over https with a
// certificate the window does not trust.
struct TlsOrCapture {
  std::string address;
  std::string problem;  // why the server could not be made
  std::unique_ptr<CaptureServer> capture;
  std::unique_ptr<TestCertificates> certs;
  std::unique_ptr<MockServer> mock;

  static std::unique_ptr<TlsOrCapture> Address(std::string address) {
    auto s = std::make_unique<TlsOrCapture>();
    s->address = std::move(address);
    return s;
  }
  static std::unique_ptr<TlsOrCapture> Capture(const CaptureReply& reply) {
    auto s = std::make_unique<TlsOrCapture>();
    s->capture = std::make_unique<CaptureServer>(reply);
    s->address = s->capture->base() + "/api";
    return s;
  }
  static std::unique_ptr<TlsOrCapture> Tls() {
    auto s = std::make_unique<TlsOrCapture>();
    s->certs = std::make_unique<TestCertificates>();
    if (!s->certs->Make()) {
      s->problem = s->certs->Problem();
      return s;
    }
    s->mock = std::make_unique<MockServer>(s->certs->MockArgs());
    s->address = s->mock->httpsBase() + "/drelk/api.php";
    return s;
  }
};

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

// A failed exchange: the status says what failed in the same warning colour as a status that is
// not 2xx, then the timing; a certificate the exchange did not trust names the setting that fixes
// it.
struct Failure {
  const char* name;
  std::function<std::unique_ptr<TlsOrCapture>()> server;
  std::string testerKeys;
  const char* starts;  // how the coloured part begins
  bool namesTheSetting;
};

void PrintTo(const Failure& f, std::ostream* os) {
  *os << f.name;
}

class FailedExchange : public testing::TestWithParam<Failure> {};

TEST_P(FailedExchange, ShowsItsStatusInTheFailureColour) {
  const Failure& f = GetParam();
  std::unique_ptr<TlsOrCapture> server = f.server();
  if (!server->problem.empty()) GTEST_SKIP() << server->problem;
  WindowUnderTest t(kNoServer, [&](WindowUnderTest& w, gui::MainWindowOptions&) {
    WriteAll(w.run.File("data.ini"), "[tester]\r\n" + f.testerKeys);
  });
  t.Show();
  FillSendInputs(t.window->Model(), server->address, 0);
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 20000);
  const QString shown = ShownStatus(t);
  const QStringList coloured = WarningParts(t);
  ASSERT_EQ(coloured.size(), 1) << shown.toStdString();
  EXPECT_TRUE(coloured[0].startsWith(QString::fromUtf8(f.starts))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith(coloured[0])) << shown.toStdString();
  EXPECT_EQ(coloured[0].contains(QString::fromUtf8("“设置… → CA 文件”")), f.namesTheSetting)
      << shown.toStdString();
  // The same colour as a status that is not 2xx: the window's one warning colour.
  EXPECT_TRUE(
      t.Find<QLabel>("标签_状态")
          ->text()
          .contains(gui::CssColour(gui::WarningText(t.Find<QLabel>("标签_状态")->palette()))));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedExchange,
    testing::Values(Failure{"NoConnection",
                            [] { return TlsOrCapture::Address("http://127.0.0.1:1/api"); }, "",
                            "连接失败：", false},
                    Failure{"TimedOut",
                            [] {
                              CaptureReply silent;
                              silent.neverAnswer = true;
                              return TlsOrCapture::Capture(silent);
                            },
                            "max_time=0.5\r\n", "超时：", false},
                    Failure{"UntrustedCertificate", [] { return TlsOrCapture::Tls(); }, "",
                            "证书不受信任：", true}),
    [](const auto& p) { return std::string(p.param.name); });

// While the refusal's box is open and after it, the status bar holds its message and the buttons
// are as they were before the click; nothing is sent.
TEST(Refusal, PutsItsMessageInTheStatusBarAndLeavesTheButtonsAsTheyWere) {
  CaptureServer server(HttpReply("ok"));
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, server.base() + "/api", 0);
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY(!t.window->Busy());
  ASSERT_TRUE(ShownStatus(t).startsWith(QStringLiteral("HTTP 200")))
      << ShownStatus(t).toStdString();

  m.SetText("编辑框_加密密码", "");
  struct Seen {
    QString status, sendText, box;
    bool cancelEnabled = true, sendEnabled = false, busy = true;
  } seen;
  int boxes = 0;
  gui::MessageBoxHook previous =
      gui::SetMessageBoxHook([&](QWidget*, const QString&, const QString& text) {
        ++boxes;
        seen = {ShownStatus(t),
                t.Find<QPushButton>("按钮2")->text(),
                text,
                t.Find<QPushButton>("按钮_取消")->isEnabled(),
                t.Find<QPushButton>("按钮2")->isEnabled(),
                t.window->Busy()};
      });
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  gui::SetMessageBoxHook(previous);
  ASSERT_EQ(boxes, 1);
  const QString message = QString::fromUtf8("别让通信加密密码孤独,给它点内容吧！");
  EXPECT_EQ(seen.box, message);
  EXPECT_EQ(seen.status, message);
  EXPECT_EQ(seen.sendText, QString::fromUtf8("发送测试"));
  EXPECT_FALSE(seen.cancelEnabled);
  EXPECT_TRUE(seen.sendEnabled);
  EXPECT_FALSE(seen.busy);
  EXPECT_EQ(ShownStatus(t), message);
  EXPECT_FALSE(t.Find<QPushButton>("按钮_取消")->isEnabled());
  EXPECT_EQ(server.connections(), 1);
}

// The field a refusal names gets the focus, its tab in front; the fields keep their values.
struct RefusedField {
  const char* name;
  std::function<void(FieldModel&)> empty;  // empties the field
  std::string field;                       // control name
  const char* message;
  std::string_view tabs;  // the tab control that holds it
  int page;               // its page there
  std::string_view otherTabs;
  int otherPage;  // where that control stood before the click
};

void PrintTo(const RefusedField& r, std::ostream* os) {
  *os << r.name;
}

class RefusalFocus : public testing::TestWithParam<RefusedField> {};

TEST_P(RefusalFocus, MovesTheFocusToTheFieldItNamesOnItsPage) {
  const RefusedField& r = GetParam();
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, "http://127.0.0.1:1/api", 0);
  r.empty(m);
  m.SetIndex(r.otherTabs, r.otherPage);
  m.SetIndex(ctl::kTranscriptTabs, 1);
  t.Find<QWidget>(ctl::kSendButton)->setFocus();
  QStringList boxes;
  gui::MessageBoxHook previous =
      gui::SetMessageBoxHook([&](QWidget*, const QString&, const QString& text) { boxes << text; });
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  gui::SetMessageBoxHook(previous);
  EXPECT_EQ(boxes, QStringList{QString::fromUtf8(r.message)});
  EXPECT_EQ(ShownStatus(t), QString::fromUtf8(r.message));
  EXPECT_EQ(m.GetIndex(r.tabs), r.page);
  auto* field = t.Find<QWidget>(r.field);
  QTRY_VERIFY(field->hasFocus() || field->isAncestorOf(QApplication::focusWidget()));
  // Only the focus and the tab move: the transcript page stays.
  EXPECT_EQ(m.GetIndex(ctl::kTranscriptTabs), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RefusalFocus,
    testing::Values(RefusedField{"Address", [](FieldModel& m) { m.SetText(ctl::kAddress, ""); },
                                 std::string(ctl::kAddress), "请输入连接地址！",
                                 ctl::kInterfaceTabs, 0, ctl::kInterfaceTabs, 1},
                    RefusedField{"Password", [](FieldModel& m) { m.SetText(ctl::kPassword, ""); },
                                 std::string(ctl::kPassword), "别让通信加密密码孤独,给它点内容吧！",
                                 ctl::kInterfaceTabs, 1, ctl::kInterfaceTabs, 0},
                    RefusedField{"Mutualkey", [](FieldModel& m) { m.SetText(FixedValue(4), ""); },
                                 FixedValue(4), "请输入软件配置提供的通信认证Key:在mutualkey值上！",
                                 ctl::kParameterTabs, 0, ctl::kParameterTabs, 2},
                    RefusedField{"Api", [](FieldModel& m) { m.SetText(FixedValue(1), ""); },
                                 std::string(ctl::kApiChooser), "请选择一个API接口！",
                                 ctl::kInterfaceTabs, 0, ctl::kInterfaceTabs, 1}),
    [](const auto& p) { return std::string(p.param.name); });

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
