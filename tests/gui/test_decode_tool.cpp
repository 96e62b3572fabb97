// The decoding tool: captured data through every stage, with the faults named.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>

#include "codec/charset.h"
#include "codec/url_codec.h"
#include "gui/decode_tool.h"
#include "pipeline/cipher_mode.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

// Each test gets a shown window with the decoding tool opened from its button. Enter sets the
// direction, hex switch and input, then runs the stages and waits, so the assertions after it read
// finished stages; the mode and password stay as SetUp or the test left them.
class Tool : public testing::Test {
 protected:
  // Mode and password go into the model before the click, because the first test expects the tool
  // to open with them. A null tool fails fatally here, which keeps the test body from running and
  // dereferencing it.
  void SetUp() override {
    t.window->Model().SetIndex(ctl::kSendMode, 3);
    t.window->Model().SetText(ctl::kPassword, Gbk("密码"));
    t.Show();
    QTest::mouseClick(t.Find<QPushButton>(ctl::kDecodeToolButton), Qt::LeftButton);
    tool = t.window->Decoder();
    ASSERT_NE(tool, nullptr);
  }

  // Searches below the tool only, not the whole window. A missing part is reported with EXPECT,
  // since ASSERT cannot be used in a function that returns a value.
  template <typename W>
  W* Part(std::string_view name) {
    W* w = tool->findChild<W*>(gui::U(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // hex is written on every call, so leaving it out also clears a switch set by an earlier call.
  void Enter(int direction, const QString& input, bool hex = false) {
    Part<QComboBox>(ctl::kDecodeDirection)->setCurrentIndex(direction);
    Part<QCheckBox>(ctl::kDecodeHex)->setChecked(hex);
    Part<QPlainTextEdit>(ctl::kDecodeInput)->setPlainText(input);
    Run();
  }
  // Runs the stages and waits for them: they are worked out on a worker.
  void Run() {
    tool->Run();
    QTRY_VERIFY(!tool->Running());
  }

  QString Output() { return Part<QTextBrowser>(ctl::kDecodeOutput)->toPlainText(); }

  WindowUnderTest t;
  // Borrowed from the window, never deleted here.
  gui::DecodeTool* tool = nullptr;
};

TEST_F(Tool, OpensWithTheFormsModeAndPasswordAndShowsTheReplysStages) {
  EXPECT_TRUE(tool->isVisible());
  EXPECT_EQ(tool->windowTitle(), QString::fromUtf8("解码工具"));
  EXPECT_EQ(Part<QComboBox>(ctl::kDecodeMode)->currentIndex(), 3);
  EXPECT_EQ(Part<QLineEdit>(ctl::kDecodePassword)->text(), QString::fromUtf8("密码"));
  EXPECT_EQ(Part<QLineEdit>(ctl::kDecodePassword)->echoMode(), QLineEdit::Password);

  // The text is percent-encoded as UTF-8 before encryption, while the last stage below is expected
  // in GBK.
  const Text reply =
      EncryptForSend(CipherMode::Des, UrlEncodeText("{\"msg\":\"你好\"}"), Gbk("密码"));
  Enter(gui::DecodeTool::kReply, QString::fromStdString(reply));
  ASSERT_EQ(tool->Stages().size(), 4u);
  EXPECT_EQ(tool->Stages()[3].text, Gbk("{\"msg\":\"你好\"}"));
  for (const Stage& s : tool->Stages()) EXPECT_TRUE(s.problems.empty()) << s.title;
  const QString shown = Output();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("4. 再次对明文解码：UTF8到GBK")))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("{\"msg\":\"你好\"}")));

  // The same reply under another password: the padding is named where it fails.
  Part<QLineEdit>(ctl::kDecodePassword)->setText(QStringLiteral("other"));
  Run();
  // A wrong key still decrypts whole 8-byte DES blocks, so the fault shows only at the padding:
  // byte 48 is the end of the sixth block.
  EXPECT_TRUE(Output().contains(QString::fromUtf8("✗ 去除填充：第 48 字节：填充无效")))
      << Output().toStdString();
}

TEST_F(Tool, HexInputAndEveryDirection) {
  Part<QComboBox>(ctl::kDecodeMode)->setCurrentIndex(1);
  // Positions count from 1: 2a is the third byte. The fault does not shorten the list, which still
  // has four stages.
  Enter(gui::DecodeTool::kReply, QStringLiteral("59 57 2a 6a"), true);  // "YW*j"
  ASSERT_EQ(tool->Stages().size(), 4u);
  EXPECT_TRUE(
      Output().contains(QString::fromUtf8("✗ base64 解码：第 3 字节：字节 0x2A 不是 base64 字符")))
      << Output().toStdString();

  Enter(gui::DecodeTool::kEncode, QString::fromUtf8("&a=1&名=张三"));
  ASSERT_EQ(tool->Stages().size(), 4u);
  const Text wire = tool->Stages()[3].text;
  EXPECT_EQ(wire, "&parameter=" +
                      UrlEncodeText(EncryptForSend(CipherMode::Base64, Gbk("&a=1&名=张三"), "")));
  // Feeds the encoder's own result back in, so both directions must agree; the leading & yields no
  // empty row.
  Enter(gui::DecodeTool::kRequest, QString::fromStdString(wire));
  ASSERT_EQ(tool->Stages().size(), 4u);
  EXPECT_EQ(tool->Stages()[3].text, Gbk("a=1\r\n名=张三\r\n"));

  // The space counts too: 4, 1, space, 4 makes the unpaired digit character 4. No stage runs on
  // such input.
  Enter(gui::DecodeTool::kReply, QStringLiteral("41 4"), true);
  EXPECT_TRUE(tool->Stages().empty());
  EXPECT_EQ(tool->InputProblem(), QString::fromUtf8("输入不是十六进制：第 4 个字符"));
  EXPECT_TRUE(Output().contains(tool->InputProblem()));
}

TEST_F(Tool, AChangeRunsTheStagesByItself) {
  Part<QComboBox>(ctl::kDecodeMode)->setCurrentIndex(0);
  Part<QComboBox>(ctl::kDecodeDirection)->setCurrentIndex(gui::DecodeTool::kReply);
  Part<QPlainTextEdit>(ctl::kDecodeInput)->setPlainText(QStringLiteral("%E4%BD%A0"));
  // No Run here, so the result is polled for; the size is tested first because Stages() may still
  // be empty when index 3 is read.
  QTRY_VERIFY(tool->Stages().size() == 4 && tool->Stages()[3].text == Gbk("你"));
  EXPECT_TRUE(Output().contains(QString::fromUtf8("你")));
}

}  // namespace
}  // namespace drelk::test
