// What the window offers about the wire: the send pane's "复制为 curl 命令" and "导出测试向量…",
// the panes' hex view, the warning of an unverified https exchange.
#include <sys/stat.h>

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "codec/charset.h"
#include "codec/hex_dump.h"
#include "gui/message_box.h"
#include "gui/transcript_pane.h"
#include "pipeline/curl_command.h"
#include "pipeline/request_assembly.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/capture_server.h"
#include "tests/support/mock_server.h"
#include "tests/support/tls_certs.h"

namespace drelk::test {
namespace {

// Opens `pane`'s context menu as the menu key does and picks the entry `text`; false when the
// menu has no such entry (or no menu came up).
bool PickMenuEntry(QWidget* pane, const QString& text) {
  bool picked = false;
  QTimer poll;
  poll.setInterval(10);
  int tries = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) {
      if (++tries > 200) poll.stop();
      return;
    }
    poll.stop();
    for (QAction* action : menu->actions()) {
      if (action->text() == text && action->isEnabled()) {
        picked = true;
        menu->hide();
        action->trigger();
        break;
      }
    }
    menu->close();
  });
  poll.start();
  QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(20, 20),
                          pane->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(pane, &event);
  return picked;
}

// Answers the next file dialog with `path`, typed into its name box as a user would.
void AnswerFileDialog(const QString& path) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, path, tries = 0]() mutable {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (!name && ++tries < 500) return;
    poll->stop();
    poll->deleteLater();
    if (!name) return;
    name->setText(path);
    static_cast<QDialog*>(dialog)->accept();
  });
  poll->start();
}

// The message boxes shown while it lives.
struct BoxRecorder {
  QStringList texts;
  gui::MessageBoxHook previous = gui::SetMessageBoxHook(
      [this](QWidget*, const QString&, const QString& text) { texts << text; });
  ~BoxRecorder() { gui::SetMessageBoxHook(std::move(previous)); }
};

// The shared window on a data.ini, with a send test started from its button.
struct WireWindow : WindowOnIni {
  using WindowOnIni::WindowOnIni;
  void Send() {
    QTest::mouseClick(Find<QPushButton>("按钮2"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), 10000);
  }
};

QWidget* SendPane(const WireWindow& t) {
  return t.Find<QWidget>("编辑框_发送协议");
}

// The clipboard gets the command of the request as the fields make it, with the window's trust
// options; a refused input shows the send's box and leaves the clipboard alone.
TEST(CopyAsCurl, PutsTheSendCommandOnTheClipboard) {
  WireWindow t("[tester]\r\ncatalogue=http://127.0.0.1:1\r\ninsecure=1\r\n");
  FieldModel& m = t.window->Model();
  FillSendInputs(m, "https://localhost:1/drelk/api.php", 2);
  m.SetText(OwnName(2), "note");
  m.SetText(OwnValue(2), Gbk("it's \"张\" $x"));
  QApplication::clipboard()->clear();
  BoxRecorder boxes;
  ASSERT_TRUE(PickMenuEntry(SendPane(t), QString::fromUtf8("复制为 curl 命令")));
  TlsOptions tls;
  tls.insecure = true;
  CurlCommandOutcome expected = CurlCommandForSend(m, tls, [](const Text&) {});
  ASSERT_FALSE(expected.command.empty()) << expected.reason;
  EXPECT_NE(expected.command.find("--insecure"), std::string::npos) << expected.command;
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected.command);
  EXPECT_TRUE(boxes.texts.isEmpty());

  QApplication::clipboard()->setText("before");
  m.SetText("编辑框_加密密码", "");
  Text refusal;
  EXPECT_FALSE(CheckSendInputs(m, [&](const Text& message) { refusal = message; }));
  ASSERT_TRUE(PickMenuEntry(SendPane(t), QString::fromUtf8("复制为 curl 命令")));
  EXPECT_EQ(boxes.texts, QStringList{gui::FromGbk(refusal)});
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

// The vectors of the last send: its stages, the reply decoded to what the decrypted pane shows,
// the password and mode 0600 only while "显示密码" is on.
class ExportVectors : public testing::TestWithParam<bool> {};

TEST_P(ExportVectors, WritesTheLastSendsStages) {
  const bool withPassword = GetParam();
  MockServer mock({"--mode", "rc4"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  WireWindow t("[tester]\r\ncatalogue=http://127.0.0.1:1\r\n");
  FieldModel& m = t.window->Model();
  FillSendInputs(m, mock.base() + "/drelk/api.php", 2);
  t.Send();
  const Text decrypted = m.GetText("编辑框_解密后数据");
  ASSERT_NE(decrypted.find(Gbk("张三")), std::string::npos) << decrypted;
  t.Find<QCheckBox>("选择框_显示密码")->setChecked(withPassword);

  const std::string path = t.run.File("vectors.json");
  BoxRecorder boxes;
  AnswerFileDialog(QString::fromStdString(path));
  ASSERT_TRUE(PickMenuEntry(SendPane(t), QString::fromUtf8("导出测试向量…")));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  if (withPassword) {
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  auto doc = nlohmann::json::parse(ReadAll(path));
  EXPECT_EQ(doc["mode"], "rc4");
  EXPECT_EQ(doc["method"], "POST");
  EXPECT_EQ(doc.contains("password"), withPassword);
  if (withPassword) {
    EXPECT_EQ(doc["password"], "pw-1");
  }
  EXPECT_EQ(doc.value("passwordOmitted", false), !withPassword);
  ASSERT_FALSE(doc["send"].empty());
  EXPECT_NE(doc["send"][0]["text"].get<std::string>().find("api=user.info"), std::string::npos);
  ASSERT_FALSE(doc["receive"].empty());
  const auto& last = doc["receive"].back();
  EXPECT_EQ(last["stage"], "plaintext");
  EXPECT_EQ(last["text"].get<std::string>(), Utf8(decrypted));
}

INSTANTIATE_TEST_SUITE_P(Password, ExportVectors, testing::Bool(),
                         [](const auto& p) { return p.param ? "shown" : "hidden"; });

// Each pane's "十六进制显示" shows the dump of its exact bytes (a zero byte and GBK bytes
// included, over more than one piece of text) and goes back to the text.
class HexToggle : public testing::TestWithParam<const char*> {};

TEST_P(HexToggle, ShowsTheDumpOfThePanesBytes) {
  WireWindow t("[tester]\r\ncatalogue=http://127.0.0.1:1\r\n");
  FieldModel& m = t.window->Model();
  Text bytes = "HTTP/1.1 200 OK\r\n" + Gbk("张三") + std::string(1, '\0') + "tail\r\n";
  m.SetText(GetParam(), bytes);
  const Text more = std::string(40, 'x') + "\xff\x01";
  m.Append(GetParam(), more);
  bytes += more;
  auto* pane = t.Find<gui::TranscriptPane>(GetParam());
  ASSERT_NE(pane, nullptr);
  const QString text = pane->toPlainText();

  ASSERT_TRUE(PickMenuEntry(pane, QString::fromUtf8("十六进制显示")));
  EXPECT_TRUE(pane->HexView());
  QStringList dump;
  for (size_t line = 0; line < HexDumpLineCount(bytes.size()); ++line)
    dump << QString::fromLatin1(HexDumpLine(bytes, line));
  EXPECT_EQ(pane->toPlainText().toStdString(), dump.join('\n').toStdString());

  ASSERT_TRUE(PickMenuEntry(pane, QString::fromUtf8("十六进制显示")));
  EXPECT_FALSE(pane->HexView());
  EXPECT_EQ(pane->toPlainText(), text);
}

INSTANTIATE_TEST_SUITE_P(Panes, HexToggle,
                         testing::Values("编辑框_发送协议", "编辑框_接收", "编辑框_解密后数据",
                                         "编辑框_原始报文"),
                         [](const auto& p) { return "pane" + std::to_string(p.index); });

// The warning is its own label, in a colour apart from the status text, after the catalogue
// fetch and after a send; an exchange that was verified (plain http here) takes it away.
TEST(TrustWarning, FollowsEveryUnverifiedExchangeInTheWarningColour) {
  TestCertificates certs;
  if (!certs.Make()) GTEST_SKIP() << certs.Problem();
  std::vector<std::string> args = certs.MockArgs();
  args.insert(args.end(), {"--mode", "plain"});
  MockServer mock(args, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  ASSERT_TRUE(mock.tls());
  WireWindow t("[tester]\r\ncatalogue=" + mock.httpsBase() + "\r\ninsecure=1\r\n");
  auto* warning = t.Find<QLabel>("标签_证书警告");
  auto* status = t.Find<QLabel>("标签_状态");
  ASSERT_TRUE(warning && status);

  auto expectWarning = [&](const char* after) {
    EXPECT_TRUE(warning->isVisible()) << after;
    EXPECT_TRUE(warning->text().startsWith(QString::fromUtf8("警告：未验证服务器的证书"))) << after;
    EXPECT_NE(warning->palette().color(QPalette::WindowText),
              status->palette().color(QPalette::WindowText))
        << after;
  };
  expectWarning("the catalogue fetch");
  EXPECT_TRUE(status->text().startsWith(QString::fromUtf8("已获取")))
      << status->text().toStdString();

  FillSendInputs(t.window->Model(), mock.httpsBase() + "/drelk/api.php", 0);
  t.Send();
  EXPECT_TRUE(status->text().startsWith("HTTP 200")) << status->text().toStdString();
  expectWarning("the send");

  CaptureServer plain(HttpReply("ok"));
  ASSERT_GT(plain.port(), 0);
  FillSendInputs(t.window->Model(), plain.base() + "/api", 0);
  t.Send();
  EXPECT_TRUE(status->text().startsWith("HTTP 200")) << status->text().toStdString();
  EXPECT_FALSE(warning->isVisible());
}

}  // namespace
}  // namespace drelk::test
