// "粘贴 curl 命令": a curl line from the clipboard fills the form. Our own copy as curl comes back
// to the same rows, the date, md5 and machine code stay the form's; a browser's line keeps its
// own header rows and names what it left out; a line without a parameter fills what it has.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QTimer>

#include "codec/charset.h"
#include "gui/gbk_qt.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

void PasteIntoAddressBox(WindowUnderTest& t, const QString& line) {
  QApplication::clipboard()->setText(line);
  auto* address = t.Find<QComboBox>("组合框_内容");
  address->setFocus();
  QTest::keyClick(address, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
}

// The rows a paste may fill, with what they hold.
std::vector<Text> Rows(const FieldModel& m) {
  std::vector<Text> rows{m.GetText("组合框_内容"), m.GetText("组合框_POST"),
                         m.GetText("组合框_发送加密")};
  for (int k = 1; k <= 7; ++k)
    rows.insert(rows.end(), {m.GetText(FixedName(k)), m.GetText(FixedValue(k))});
  for (int k = 1; k <= 12; ++k)
    rows.insert(rows.end(), {m.GetText(OwnName(k)), m.GetText(OwnValue(k))});
  for (int k = 1; k <= 3; ++k)
    rows.insert(rows.end(), {m.GetText(HeaderName(k)), m.GetText(HeaderValue(k))});
  return rows;
}

class OwnCopy : public testing::TestWithParam<bool> {};

// Copy as curl, with and without the "| drelk-cli decrypt" tail, pasted back into an emptied form.
TEST_P(OwnCopy, ComesBackToTheSameRows) {
  WindowUnderTest t;
  t.Show();
  t.window->findChild<QTimer*>(gui::U("时钟1"))->stop();
  FieldModel& m = t.window->Model();
  m.SetText("组合框_内容", "http://127.0.0.1:9/api");
  m.SetIndex("组合框_POST", 0);
  m.SetIndex("组合框_发送加密", 2);
  m.SetText("编辑框_加密密码", "pw");
  m.SetText(FixedValue(1), "user.login");
  m.SetText(FixedValue(2), "2020-1-1 0:0:0");
  m.SetText(FixedValue(4), "key-4");
  m.SetText(FixedValue(5), "sess");
  m.SetText(OwnName(1), "user");
  m.SetText(OwnValue(1), Gbk("张三"));
  m.SetText(OwnName(2), "pwd");
  m.SetText(OwnValue(2), "a b");
  m.SetText(HeaderName(1), "X-Trace");
  m.SetText(HeaderValue(1), "7");
  t.window->CopySendAsCurl(GetParam());
  const std::vector<Text> before = Rows(m);
  const Text md5 = m.GetText(FixedValue(3)), machine = m.GetText(FixedValue(6));

  for (int k = 1; k <= 12; ++k) m.SetText(OwnName(k), "");
  for (int k : {1, 4, 5}) m.SetText(FixedValue(k), "");
  m.SetText(HeaderName(1), "");
  m.SetText("组合框_内容", "");
  m.SetText(FixedValue(2), "2030-1-1 0:0:0");  // the clock's value now
  PasteIntoAddressBox(t, QApplication::clipboard()->text());

  std::vector<Text> after = Rows(m);
  // The date stays automatic: the form's value now, not the copied one.
  EXPECT_EQ(m.GetText(FixedValue(2)), "2030-1-1 0:0:0");
  m.SetText(FixedValue(2), "2020-1-1 0:0:0");
  EXPECT_EQ(Rows(m), before) << t.Find<QLabel>("标签_状态")->text().toStdString();
  EXPECT_EQ(m.GetText(FixedValue(3)), md5);
  EXPECT_EQ(m.GetText(FixedValue(6)), machine);
  EXPECT_TRUE(t.Find<QLabel>("标签_状态")->text().startsWith(gui::U("已从 curl 命令填入表单")));
  EXPECT_TRUE(t.window->CanUndoFill());
}

INSTANTIATE_TEST_SUITE_P(Forms, OwnCopy, testing::Values(false, true),
                         [](const auto& p) { return p.param ? "piped_into_decrypt" : "plain"; });

// A browser's "Copy as cURL": the lines the HTTP routine sends itself are dropped and said; the
// parameter (plain here) is found without the form's mode.
TEST(CurlPaste, BrowserLineKeepsItsOwnHeadersAndNamesWhatItDropped) {
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  m.SetIndex("组合框_发送加密", 3);
  m.SetText("编辑框_加密密码", "other");
  PasteIntoAddressBox(
      t,
      QStringLiteral(
          "curl 'http://127.0.0.1:9/api' \\\n  -H 'Accept: */*' \\\n"
          "  -H 'Accept-Language: zh-CN,zh;q=0.9' \\\n  -H 'X-Requested-With: XMLHttpRequest' \\\n"
          "  -H 'User-Agent: Mozilla/5.0' \\\n"
          "  --data-raw '&parameter=%26api%3Dq%26mutualkey%3Dk%26n%3D1' \\\n  --compressed"));
  EXPECT_EQ(m.GetText("组合框_内容"), "http://127.0.0.1:9/api");
  EXPECT_EQ(m.GetText(HeaderName(1)), "X-Requested-With");
  EXPECT_EQ(m.GetText(HeaderValue(1)), "XMLHttpRequest");
  EXPECT_EQ(m.GetText(HeaderName(2)), "");
  EXPECT_EQ(m.GetText(FixedValue(1)), "q");
  EXPECT_EQ(m.GetText(FixedValue(4)), "k");
  EXPECT_EQ(m.GetText(OwnName(1)), "n");
  EXPECT_EQ(m.GetText(OwnValue(1)), "1");
  EXPECT_EQ(m.GetText("组合框_发送加密"), Gbk("明文发送"));
  const QString status = t.Find<QLabel>("标签_状态")->text();
  EXPECT_TRUE(status.contains(QStringLiteral("--compressed"))) << status.toStdString();
}

TEST(CurlPaste, LineWithoutAParameterFillsTheAddressMethodAndHeadersOnly) {
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  m.SetText(OwnName(1), "kept");
  PasteIntoAddressBox(t, QStringLiteral("curl -X GET 'http://127.0.0.1:9/x?a=1' -H 'X-A: 2'"));
  EXPECT_EQ(m.GetText("组合框_内容"), "http://127.0.0.1:9/x?a=1");
  EXPECT_EQ(m.GetText("组合框_POST"), "GET");
  EXPECT_EQ(m.GetText(HeaderName(1)), "X-A");
  EXPECT_EQ(m.GetText(OwnName(1)), "kept");
  EXPECT_TRUE(t.Find<QLabel>("标签_状态")->text().startsWith(gui::U("只填入了地址、方法和协议头")));
}

// What is no curl line at all changes nothing and says why.
TEST(CurlPaste, TextThatIsNoCurlLineChangesNothing) {
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  m.SetText("组合框_内容", "http://127.0.0.1:9/mine");
  QString shown;
  gui::MessageBoxHook previous =
      gui::SetMessageBoxHook([&](QWidget*, const QString&, const QString& text) { shown = text; });
  PasteIntoAddressBox(t, QStringLiteral("wget 'http://127.0.0.1:9/x'"));
  gui::SetMessageBoxHook(previous);
  EXPECT_TRUE(shown.startsWith(gui::U("未能导入 curl 命令"))) << shown.toStdString();
  EXPECT_EQ(m.GetText("组合框_内容"), "http://127.0.0.1:9/mine");
  EXPECT_FALSE(t.window->CanUndoFill());
}

}  // namespace
}  // namespace drelk::test
