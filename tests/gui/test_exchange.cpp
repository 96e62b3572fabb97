// A send test from the window: the panes and the status bar, cancelling with Esc, and a close
// request in the middle.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "codec/charset.h"
#include "gui/transcript_pane.h"
#include "model/ini.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/capture_server.h"
#include "tests/support/mock_server.h"

namespace drelk::test {
namespace {

class SendAgainstMock : public testing::TestWithParam<int> {};

TEST_P(SendAgainstMock, FillsTheThreePanesAndTheStatusBar) {
  static const char* kModes[] = {"plain", "base64", "rc4", "des"};
  MockServer mock({"--mode", kModes[GetParam()]}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, mock.base() + "/drelk/api.php", GetParam());
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY(!t.window->Busy());

  // The mock decoded what it got and echoes it back, encrypted the same way.
  EXPECT_TRUE(mock.WaitOutput("uid=")) << mock.Output();
  const Text decrypted = m.GetText("编辑框_解密后数据");
  EXPECT_NE(decrypted.find("\"code\":0"), std::string::npos) << decrypted;
  EXPECT_NE(decrypted.find(Gbk("张三")), std::string::npos) << decrypted;
  EXPECT_NE(m.GetText("编辑框_发送协议").find("&api=user.info"), std::string::npos);
  EXPECT_FALSE(m.GetText("编辑框_接收").empty());
  // The widgets show what the model holds.
  EXPECT_TRUE(t.Find<gui::TranscriptPane>("编辑框_解密后数据")
                  ->toPlainText()
                  .contains(QString::fromUtf8("张三")));
  EXPECT_TRUE(
      t.Find<gui::TranscriptPane>("编辑框_发送协议")->toPlainText().contains("&api=user.info"));
  EXPECT_FALSE(t.Find<gui::TranscriptPane>("编辑框_接收")->toPlainText().isEmpty());
  EXPECT_TRUE(StatusText(t).startsWith("HTTP 200")) << StatusText(t).toStdString();
  EXPECT_EQ(t.Find<QWidget>("选择夹3")->property("currentIndex").toInt(), 2);
  EXPECT_EQ(t.Find<QPushButton>("按钮2")->text(), QString::fromUtf8("发送测试"));
  EXPECT_FALSE(t.Find<QPushButton>("按钮_取消")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Modes, SendAgainstMock, testing::Values(0, 1, 2, 3),
                         [](const auto& p) { return "mode" + std::to_string(p.param); });

// An address with a foreign scheme is not sent: the status bar says why, the panes run as for
// an empty reply. The server named by the later "http://" hears nothing.
TEST(ForeignScheme, IsSaidInTheStatusBarAndNothingIsSent) {
  CaptureServer server(HttpReply("never"));
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, "ftp://x/?u=" + server.base() + "/api", 0);
  m.SetText("编辑框_解密后数据", "old");
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY(!t.window->Busy());
  EXPECT_TRUE(StatusText(t).startsWith(QString::fromUtf8("地址的协议不是 http 或 https")))
      << StatusText(t).toStdString();
  EXPECT_EQ(m.GetText("编辑框_接收").rfind(Gbk("接收到封包内容：\r\n\r\n\r\n"), 0), 0u);
  EXPECT_EQ(m.GetText("编辑框_解密后数据"), "");
  EXPECT_EQ(server.connections(), 0);
}

TEST(Responsiveness, EscCancelsARunningExchange) {
  CaptureReply reply;
  reply.neverAnswer = true;
  CaptureServer server(reply);
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t;
  t.Show();
  FillSendInputs(t.window->Model(), server.base() + "/api", 1);
  QTimer::singleShot(400, [&] { QTest::keyClick(t.window.get(), Qt::Key_Escape); });
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  // The send runs on a worker: the click returns at once, the cancel ends it soon after.
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 5000);
  EXPECT_TRUE(StatusText(t).startsWith(QString::fromUtf8("已取消"))) << StatusText(t).toStdString();
}

// Esc while a large reply is being decoded stops the decoding: the stage shown so far stays,
// the decrypted pane is left empty and the status bar names the step.
TEST(Responsiveness, EscDuringDecodingStopsItAtItsStep) {
  std::string body;
  while (body.size() < (size_t{32} << 20)) body += "\xE4\xBD\xA0\xE5\xA5\xBD\r\n";  // UTF-8
  CaptureServer server(HttpReply(body));
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, server.base() + "/api", 0);
  // Timers fire only while the window lets its events run: once the status says it is
  // decoding, that is from inside the decoding.
  bool pressed = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!pressed && StatusText(t) == QString::fromUtf8("正在解码…")) {
      pressed = true;
      QTest::keyClick(t.window.get(), Qt::Key_Escape);
    }
  });
  watch.start(0);
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY(!t.window->Busy());
  watch.stop();
  ASSERT_TRUE(pressed) << "the window's events did not run during the decoding";
  EXPECT_TRUE(StatusText(t).startsWith(QString::fromUtf8("已取消：停在“封包解码”一步")))
      << StatusText(t).toStdString();
  EXPECT_TRUE(m.Pane("编辑框_解密后数据").Empty());
  const Text receive = m.GetText("编辑框_接收");
  EXPECT_NE(receive.find(Gbk("接收到封包内容：")), std::string::npos);
  EXPECT_EQ(receive.find(Gbk("合作开发")), std::string::npos);
  EXPECT_TRUE(t.Find<QPushButton>("按钮2")->isEnabled());
}

TEST(Responsiveness, AClosingRequestDuringAnExchangeClosesOnceTheHandlerFinished) {
  CaptureReply reply;
  reply.neverAnswer = true;
  CaptureServer server(reply);
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t;
  t.Show();
  FillSendInputs(t.window->Model(), server.base() + "/api", 0);
  bool stillOpen = false;
  QTimer::singleShot(300, [&] {
    t.window->close();
    stillOpen = t.window->isVisible() && t.window->Busy();
  });
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->isVisible(), 5000);
  EXPECT_TRUE(stillOpen);
  QTRY_VERIFY(t.window->ClosingSaveDone());
  EXPECT_EQ(IniRead(t.run.File("data.ini"), "api", "url"), server.base() + "/api");
}

}  // namespace
}  // namespace drelk::test
