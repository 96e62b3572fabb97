// "撤销填表": after a bulk change of the form (an API picked, a history entry or a test loaded, a
// curl line pasted) the form
// comes back as it was, field by field; Ctrl+Z in a field being edited stays that field's own.
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <map>
#include <utility>

#include "gui/history_panel.h"
#include "model/history.h"
#include "tests/gui/gui_support.h"
#include "tests/support/mock_server.h"

namespace drelk::test {
namespace {

// Every field of the form with what it holds: texts, and a selector's index and items.
using FormFields = std::map<std::string, std::pair<Text, int>>;
FormFields FieldsOf(const FieldModel& m) {
  FormFields out;
  for (const std::string& name : m.Names()) {
    const FieldKind kind = m.Kind(name);
    if (kind == FieldKind::Pane || kind == FieldKind::Tabs) continue;
    Text text = m.GetText(name);
    if (kind == FieldKind::Selector)
      for (const Text& item : m.Items(name)) text += "|" + item;
    out[name] = {text, kind == FieldKind::Selector ? m.GetIndex(name) : 0};
  }
  return out;
}

// A form that every row of a bulk change would overwrite, the clock stopped so that the date
// stays what the form holds.
void FillForm(gui::MainWindow& w) {
  w.findChild<QTimer*>(gui::U("时钟1"))->stop();
  FieldModel& m = w.Model();
  m.SetText("组合框_内容", "http://127.0.0.1:9/typed");
  m.SetIndex("组合框_POST", 1);
  m.SetIndex("组合框_发送加密", 3);
  m.SetText("编辑框_加密密码", "pw");
  for (int k = 1; k <= 7; ++k) {
    m.SetText(FixedName(k), "fixed" + std::to_string(k));
    m.SetText(FixedValue(k), "fixed value " + std::to_string(k));
  }
  for (int k = 1; k <= 12; ++k) {
    m.SetText(OwnName(k), "own" + std::to_string(k));
    m.SetText(OwnValue(k), "own value " + std::to_string(k));
  }
  for (int k = 1; k <= 3; ++k) {
    m.SetText(HeaderName(k), "X-Mine-" + std::to_string(k));
    m.SetText(HeaderValue(k), "header " + std::to_string(k));
  }
}

// Presses Ctrl+Z with the send button focused: no field is being edited.
void PressUndo(WindowUnderTest& t) {
  auto* send = t.Find<QPushButton>("按钮2");
  send->setFocus();
  QTest::keyClick(send, Qt::Key_Z, Qt::ControlModifier);
}

struct BulkChange {
  const char* name;
  void (*apply)(WindowUnderTest& t);
};
void PrintTo(const BulkChange& c, std::ostream* os) {
  *os << c.name;
}

class FillUndo : public testing::TestWithParam<BulkChange> {};

TEST_P(FillUndo, PutsBackEveryFieldAsItWasBeforeTheChange) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  WindowUnderTest t(mock.base());
  t.Show();
  ASSERT_EQ(t.window->Model().Items("组合框_api接口").size(), 6u);
  FillForm(*t.window);
  const FormFields before = FieldsOf(t.window->Model());
  auto* undo = t.window->findChild<QAction*>(gui::U(gui::fill::kUndo));
  ASSERT_NE(undo, nullptr);
  EXPECT_FALSE(undo->isEnabled());

  GetParam().apply(t);
  ASSERT_NE(FieldsOf(t.window->Model()), before);
  EXPECT_TRUE(undo->isEnabled());

  PressUndo(t);
  EXPECT_EQ(FieldsOf(t.window->Model()), before);
  EXPECT_TRUE(t.Find<QLabel>("标签_状态")->text().startsWith(gui::U("已撤销填表")));
  EXPECT_FALSE(undo->isEnabled());
  // A second undo has nothing left and changes nothing.
  PressUndo(t);
  EXPECT_EQ(FieldsOf(t.window->Model()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FillUndo,
    testing::Values(BulkChange{"api_picked",
                               [](WindowUnderTest& w) {
                                 emit w.Find<QComboBox>("组合框_api接口")->activated(5);
                                 QTRY_VERIFY(!w.window->Busy());
                                 QTRY_COMPARE(w.window->Model().GetText(OwnName(1)), Text("uid"));
                               }},
                    BulkChange{"history_entry_loaded",
                               [](WindowUnderTest& w) {
                                 HistoryEntry entry;
                                 entry.id = 7;
                                 entry.address = "http://127.0.0.1:17380/other";
                                 entry.method = "POST";
                                 entry.modeIndex = 1;
                                 entry.api = "user.login";
                                 entry.fixedRows = {{5, "DRelkSeSsL", "s1"}};
                                 entry.ownRows = {{1, "user", "a"}, {3, "pwd", "b"}};
                                 entry.headerRows = {{2, "X-Trace", "1"}};
                                 emit w.window->History()->loadRequested(entry);
                               }},
                    BulkChange{"send_test_loaded",
                               [](WindowUnderTest& w) {
                                 static TempDir dir{"drelk-gui-undo"};
                                 const std::string file = dir.File("t.drelk.toml");
                                 WriteAll(file,
                                          "url = \"http://127.0.0.1:9/{{x}}\"\nmethod = \"GET\"\n"
                                          "mode = \"base64\"\napi = \"a\"\n"
                                          "date = \"2024-1-1 0:0:0\"\n"
                                          "[[param]]\nname = \"n\"\nvalue = \"{{seq}}\"\n");
                                 w.window->LoadTestFile(file);
                                 QTRY_VERIFY(!w.window->LoadedTestFile().empty());
                               }},
                    BulkChange{"curl_pasted",
                               [](WindowUnderTest& w) {
                                 QApplication::clipboard()->setText(QStringLiteral(
                                     "curl 'http://127.0.0.1:9/pasted' -H 'X-A: 1' --data-raw "
                                     "'&parameter=%26api%3Dq%26mutualkey%3Dk%26n%3D1'"));
                                 auto* address = w.Find<QComboBox>("组合框_内容");
                                 address->setFocus();
                                 QTest::keyClick(address, Qt::Key_V,
                                                 Qt::ControlModifier | Qt::ShiftModifier);
                                 QCOMPARE(w.window->Model().GetText("组合框_内容"),
                                          Text("http://127.0.0.1:9/pasted"));
                               }}),
    [](const auto& p) { return std::string(p.param.name); });

// Picks in a row: one undo goes back to the form before the first of them only when their
// answers came; each answer that filled the form is a step of its own.
TEST(FillUndo, EachPickIsAStepAndTheChooserGoesBackToItsItem) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  WindowUnderTest t(mock.base());
  t.Show();
  FieldModel& m = t.window->Model();
  auto* chooser = t.Find<QComboBox>("组合框_api接口");
  emit chooser->activated(5);
  QTRY_COMPARE(m.GetText(FixedValue(1)), Text("user.info"));
  const FormFields afterFirst = FieldsOf(m);
  emit chooser->activated(0);
  QTRY_VERIFY(m.GetText(FixedValue(1)) != Text("user.info"));
  QTRY_VERIFY(!t.window->Busy());
  PressUndo(t);
  EXPECT_EQ(FieldsOf(m), afterFirst);
  EXPECT_EQ(chooser->currentIndex(), 5);
  PressUndo(t);
  EXPECT_EQ(chooser->currentIndex(), -1);
  EXPECT_EQ(m.GetText(FixedValue(1)), Text());
}

// Ctrl+Z in a field being edited is that field's own undo; the form's undo stays for later.
TEST(FillUndo, CtrlZInAFieldUndoesTheTypingNotTheFill) {
  WindowUnderTest t;
  t.Show();
  HistoryEntry entry;
  entry.id = 1;
  entry.address = "http://127.0.0.1:17380/x";
  entry.method = "POST";
  entry.ownRows = {{1, "user", "a"}};
  emit t.window->History()->loadRequested(entry);
  auto* value = t.Find<QLineEdit>("编辑框_API自有参数值1");
  value->setFocus();
  QTest::keyClicks(value, "bc");
  ASSERT_EQ(t.window->Model().GetText(OwnValue(1)), Text("abc"));
  QTest::keyClick(value, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_NE(t.window->Model().GetText(OwnValue(1)), Text("abc"));
  EXPECT_EQ(t.window->Model().GetText(ctl::kAddress), Text("http://127.0.0.1:17380/x"));
  EXPECT_TRUE(t.window->CanUndoFill());
  PressUndo(t);
  EXPECT_EQ(t.window->Model().GetText(ctl::kAddress), Text());
  EXPECT_EQ(t.window->Model().GetText(OwnName(1)), Text());
}

}  // namespace
}  // namespace drelk::test
