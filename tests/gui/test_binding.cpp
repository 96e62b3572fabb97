// The binding of widgets to the field model: GBK on one side, Qt strings on the other.
#include <QAccessible>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "codec/charset.h"
#include "gui/field_binding.h"
#include "gui/message_box.h"
#include "gui/transcript_pane.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

using gui::FromGbk;
using gui::ToGbk;

struct DecodeCase {
  const char* what;
  std::string gbk;
  const char* shown;  // UTF-8
};

class GbkDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(GbkDecoding, ShowsEveryByteValidOrNot) {
  EXPECT_EQ(FromGbk(GetParam().gbk), QString::fromUtf8(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, GbkDecoding,
    testing::Values(DecodeCase{"ascii", "abc=1&x", "abc=1&x"},
                    DecodeCase{"chinese", "\xD6\xD0\xCE\xC4", "中文"},
                    // A lead byte at the end has no second byte.
                    DecodeCase{"cut lead", "ab\xD6", "ab\xEF\xBF\xBD"},
                    // 0xFF starts no character; the ASCII after it survives.
                    DecodeCase{"ff",
                               "\xFF"
                               "a\xD6\xD0",
                               "\xEF\xBF\xBD"
                               "a中"},
                    // A lead byte followed by a byte that cannot follow it: both are kept.
                    DecodeCase{"bad trail",
                               "\xD6\x7F"
                               "b",
                               "\xEF\xBF\xBD\x7F"
                               "b"}),
    [](const auto& p) {
      std::string n = p.param.what;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

TEST(GbkEncoding, RoundTripsChineseAndDropsWhatGbkCannotHold) {
  EXPECT_EQ(ToGbk(QString::fromUtf8("值:中文")), Gbk("值:中文"));
  EXPECT_EQ(ToGbk(QString::fromUtf8("a\xF0\x9F\x98\x80"
                                    "b")),
            "ab");  // an emoji
}

class Binding : public testing::Test {
 protected:
  void SetUp() override { App(); }
  FieldModel model;
  gui::FieldBinding binding{model};
};

TEST_F(Binding, LineEditFollowsTheModelAndTheUsersTyping) {
  QLineEdit edit;
  binding.BindLine(&edit, FixedName(1));
  EXPECT_EQ(edit.text(), "api");
  model.SetText(FixedName(1), Gbk("接口"));
  EXPECT_EQ(edit.text(), QString::fromUtf8("接口"));
  edit.selectAll();
  QTest::keyClicks(&edit, "k1");
  EXPECT_EQ(model.GetText(FixedName(1)), "k1");
}

TEST_F(Binding, TypingInsideALineKeepsTheCursorWhereTheUserTypes) {
  QLineEdit edit;
  QComboBox address;
  address.setEditable(true);
  binding.BindLine(&edit, FixedName(1));
  binding.BindAddressBox(&address, "组合框_内容");
  model.SetText("组合框_内容", "http://h/p");
  edit.setCursorPosition(1);
  QTest::keyClicks(&edit, "xy");
  EXPECT_EQ(model.GetText(FixedName(1)), "axypi");
  address.lineEdit()->setCursorPosition(7);
  QTest::keyClicks(address.lineEdit(), "ww");
  EXPECT_EQ(model.GetText("组合框_内容"), "http://wwh/p");
  // What GBK cannot hold is still taken out of the field on screen.
  QKeyEvent emoji(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\xF0\x9F\x98\x80"));
  QApplication::sendEvent(&edit, &emoji);
  EXPECT_EQ(model.GetText(FixedName(1)), "axypi");
  EXPECT_EQ(edit.text(), "axypi");
}

TEST_F(Binding, InvalidBytesStayInTheModelUntilTheUserEditsThatField) {
  QLineEdit edit, other;
  binding.BindLine(&edit, FixedValue(5));
  binding.BindLine(&other, FixedValue(7));
  const Text odd = "s\xFF\xD6";
  model.SetText(FixedValue(5), odd);
  EXPECT_EQ(edit.text(), QString::fromUtf8("s\xEF\xBF\xBD\xEF\xBF\xBD"));
  QTest::keyClicks(&other, "x");  // an edit elsewhere
  EXPECT_EQ(model.GetText(FixedValue(5)), odd);
  edit.end(false);
  QTest::keyClicks(&edit, "t");
  EXPECT_EQ(model.GetText(FixedValue(5)), "st");
}

TEST_F(Binding, MultiLineFieldHoldsCrLfInTheModelAndLfOnScreen) {
  QPlainTextEdit edit;
  binding.BindMultiLine(&edit, "编辑框1");
  model.SetText("编辑框1", "user=a\r\npwd=b");
  EXPECT_EQ(edit.toPlainText(), "user=a\npwd=b");
  edit.moveCursor(QTextCursor::End);
  QTest::keyClick(&edit, Qt::Key_Return);
  QTest::keyClicks(&edit, "x=1");
  EXPECT_EQ(model.GetText("编辑框1"), "user=a\r\npwd=b\r\nx=1");
  EXPECT_EQ(edit.textCursor().position(), edit.toPlainText().size());  // no jump while typing
}

TEST_F(Binding, SelectorShowsModelItemsAndIndexAndWritesThePick) {
  QComboBox box;
  binding.BindSelector(&box, "组合框_api接口");
  model.AddItem("组合框_api接口", Gbk("用户登录"));
  model.AddItem("组合框_api接口", "user.info");
  model.SetIndex("组合框_api接口", -1);
  ASSERT_EQ(box.count(), 2);
  EXPECT_EQ(box.itemText(0), QString::fromUtf8("用户登录"));
  EXPECT_EQ(box.currentIndex(), -1);
  emit box.activated(1);  // what a pick in the list sends
  EXPECT_EQ(model.GetIndex("组合框_api接口"), 1);
  model.SetIndex("组合框_api接口", 0);
  EXPECT_EQ(box.currentIndex(), 0);
}

TEST_F(Binding, TabsFollowTheModelBothWays) {
  QTabWidget tabs;
  for (int i = 0; i < 3; ++i) tabs.addTab(new QWidget, QString::number(i));
  binding.BindTabs(&tabs, "选择夹3");
  model.SetIndex("选择夹3", 2);
  EXPECT_EQ(tabs.currentIndex(), 2);
  tabs.setCurrentIndex(1);
  EXPECT_EQ(model.GetIndex("选择夹3"), 1);
}

// The window's text controls, each changed from outside the keyboard: over the accessibility
// interface (what a screen reader or a UI robot uses) and by the widget's own setter. The model
// must read what the control shows.
enum class Control { Line, AddressBox, MultiLine };

struct OutsideEditCase {
  const char* what;
  const char* field;
  Control control;
};

void PrintTo(const OutsideEditCase& c, std::ostream* os) {
  *os << c.what;
}

class OutsideEdit : public testing::TestWithParam<OutsideEditCase> {
 protected:
  // The widget that holds the text: an address box's own line edit.
  QWidget* TextWidget() {
    QWidget* w = t.Find<QWidget>(GetParam().field);
    if (auto* box = qobject_cast<QComboBox*>(w)) return box->lineEdit();
    return w;
  }
  QAccessibleEditableTextInterface* Editable() {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(TextWidget());
    return iface ? iface->editableTextInterface() : nullptr;
  }
  int CharacterCount() {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(TextWidget());
    return iface && iface->textInterface() ? iface->textInterface()->characterCount() : -1;
  }
  void SetDirectly(const QString& text) {
    QWidget* w = t.Find<QWidget>(GetParam().field);
    if (auto* box = qobject_cast<QComboBox*>(w)) box->setEditText(text);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(text);
    if (auto* multi = qobject_cast<QPlainTextEdit*>(w)) multi->setPlainText(text);
  }
  Text Model() { return t.window->Model().GetText(GetParam().field); }

  WindowUnderTest t;
};

TEST_P(OutsideEdit, ReplacingAndInsertingOverTheAccessibilityInterfaceReachTheModel) {
  QAccessibleEditableTextInterface* editable = Editable();
  ASSERT_NE(editable, nullptr);
  editable->replaceText(0, CharacterCount(), QString::fromUtf8("值=中文"));
  EXPECT_EQ(Model(), Gbk("值=中文"));
  editable->insertText(0, QStringLiteral("x"));
  EXPECT_EQ(Model(), Gbk("x值=中文"));
  editable->deleteText(0, 2);
  EXPECT_EQ(Model(), Gbk("=中文"));
  if (GetParam().control == Control::MultiLine) {
    editable->insertText(CharacterCount(), QStringLiteral("\nuser=b"));
    EXPECT_EQ(Model(), Gbk("=中文\r\nuser=b"));
  }
}

TEST_P(OutsideEdit, TheWidgetsOwnSetterReachesTheModelAndTheModelsTextDoesNotComeBack) {
  SetDirectly(QString::fromUtf8("set 中"));
  EXPECT_EQ(Model(), Gbk("set 中"));
  // Bytes that are no GBK character are shown as U+FFFD; the model keeps them as they are.
  const Text odd = "s\xFF\xD6";
  t.window->Model().SetText(GetParam().field, odd);
  EXPECT_EQ(Model(), odd);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, OutsideEdit,
    testing::Values(OutsideEditCase{"fixed_value", "编辑框_API固定参数值4", Control::Line},
                    OutsideEditCase{"own_name", "编辑框_API自有参数12", Control::Line},
                    OutsideEditCase{"header_value", "编辑框_协议头内容1", Control::Line},
                    OutsideEditCase{"password", "编辑框_加密密码", Control::Line},
                    OutsideEditCase{"address_box", "组合框_内容", Control::AddressBox},
                    OutsideEditCase{"presets", "编辑框1", Control::MultiLine}),
    [](const auto& p) { return std::string(p.param.what); });

// A selector's current item changed by the widget's setter (what a UI robot does) is the model's
// index; the model's own index is what the box shows.
class SelectorOutside : public testing::TestWithParam<const char*> {};

TEST_P(SelectorOutside, TheBoxsSetterReachesTheModel) {
  WindowUnderTest t;
  auto* box = t.Find<QComboBox>(GetParam());
  ASSERT_GE(box->count(), 2);
  const int other = box->currentIndex() == 1 ? 0 : 1;
  box->setCurrentIndex(other);
  EXPECT_EQ(t.window->Model().GetIndex(GetParam()), other);
  t.window->Model().SetIndex(GetParam(), 1 - other);
  EXPECT_EQ(box->currentIndex(), 1 - other);
  EXPECT_EQ(t.window->Model().GetIndex(GetParam()), 1 - other);
}

INSTANTIATE_TEST_SUITE_P(Selectors, SelectorOutside,
                         testing::Values("组合框_POST", "组合框_发送加密", "组合框_接收解密"),
                         [](const auto& p) { return std::to_string(p.index); });

class Pane : public Binding {
 protected:
  void SetUp() override {
    Binding::SetUp();
    pane = std::make_unique<gui::TranscriptPane>(
        [this]() -> const Text& { return model.TextRef("编辑框_接收"); });
    binding.BindPane(pane.get(), "编辑框_接收");
  }
  std::unique_ptr<gui::TranscriptPane> pane;
};

TEST_F(Pane, AppendsPieceByPieceWithCrLfSplitAcrossPieces) {
  model.Append("编辑框_接收", Gbk("接收到封包内容：\r"));
  model.Append("编辑框_接收", "\nabc\r\n");
  model.Append("编辑框_接收", "def");
  EXPECT_EQ(pane->toPlainText(), QString::fromUtf8("接收到封包内容：\nabc\ndef"));
  model.Clear("编辑框_接收");
  EXPECT_EQ(pane->toPlainText(), "");
  EXPECT_TRUE(pane->isReadOnly());
}

TEST_F(Pane, AHugeLineIsShownWholeAndCopyAndSaveGiveAll) {
  const size_t size = size_t{10} << 20;
  model.Append("编辑框_接收", Gbk("接收到封包内容：\r\n"));
  // Two appends: the line grows after it was first shown.
  model.Append("编辑框_接收", std::string(size / 2, 'Q'));
  model.Append("编辑框_接收", std::string(size / 2, 'Q') + "\r\nend");
  QString shown = pane->toPlainText();
  EXPECT_EQ(shown.count('Q'), static_cast<qsizetype>(size));
  EXPECT_TRUE(shown.endsWith("\nend"));
  QString all = pane->FullText();
  EXPECT_EQ(all.count('Q'), static_cast<qsizetype>(size));
  QTemporaryDir dir;
  QString path = dir.filePath("pane.txt");
  ASSERT_TRUE(pane->SaveFullText(path));
  EXPECT_EQ(ReadAll(path.toStdString()), model.GetText("编辑框_接收"));
}

TEST_F(Pane, ALongChineseLineIsShownWholeWithoutBrokenCharacters) {
  Text line;
  while (line.size() < 20 * 1024) line += "a\xD6\xD0";
  model.SetText("编辑框_接收", line);
  QString shown = pane->toPlainText();
  EXPECT_FALSE(shown.contains(QChar(QChar::ReplacementCharacter)));
  EXPECT_EQ(shown.size(), static_cast<qsizetype>(line.size() / 3 * 2));
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8("a中a中")));
}

// Runs `act` on the popup or modal widget of type W as soon as one is shown (the pane's menu and
// its file dialog each run an event loop of their own); gives up after five seconds, closing
// what is shown, so that a missing widget fails the test instead of hanging it.
template <typename W, typename F>
void WhenShown(F act) {
  auto* timer = new QTimer;
  auto* waited = new QElapsedTimer;
  waited->start();
  QObject::connect(timer, &QTimer::timeout, [timer, waited, act] {
    QWidget* shown = QApplication::activePopupWidget();
    if (!shown) shown = QApplication::activeModalWidget();
    auto* w = qobject_cast<W*>(shown);
    if (!w && waited->elapsed() < 5000) return;
    timer->stop();
    timer->deleteLater();
    delete waited;
    if (w) {
      act(w);
      return;
    }
    ADD_FAILURE() << "not shown: " << W::staticMetaObject.className();
    if (shown) shown->close();
  });
  timer->start(10);
}

struct SaveCase {
  const char* what;
  const char* path;  // under the test's folder
  int error;         // what the save fails with; 0: it succeeds
};

void PrintTo(const SaveCase& c, std::ostream* os) {
  *os << c.what;
}

class PaneSave : public Pane, public testing::WithParamInterface<SaveCase> {};

// The user picks "保存到文件…" in the pane's menu and names the file in the dialog.
TEST_P(PaneSave, SavesTheWholeFieldOrSaysWhyNotInTheMessageBox) {
  QTemporaryDir dir;
  WriteAll(dir.filePath("file.txt").toStdString(), "x");
  const QString path = dir.filePath(QString::fromUtf8(GetParam().path));
  model.SetText("编辑框_接收", Gbk("接收到封包内容：\r\nabc"));
  std::vector<std::pair<QString, QString>> shown;
  gui::MessageBoxHook previous =
      gui::SetMessageBoxHook([&](QWidget*, const QString& caption, const QString& text) {
        shown.emplace_back(caption, text);
      });
  WhenShown<QMenu>([&](QMenu* menu) {
    QAction* save = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == QString::fromUtf8("保存到文件…")) save = a;
    if (!save) {
      ADD_FAILURE() << "no save entry in the menu";
      menu->close();
      return;
    }
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
      // Typed as the user would: the dialog's own picking leaves folders that do not exist.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!name) {
        ADD_FAILURE() << "no file name field in the dialog";
        dialog->close();
        return;
      }
      name->setText(path);
      QTest::keyClick(name, Qt::Key_Return);
    });
    menu->setActiveAction(save);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  QContextMenuEvent ask(QContextMenuEvent::Keyboard, QPoint(5, 5), pane->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(pane.get(), &ask);
  gui::SetMessageBoxHook(previous);

  if (GetParam().error == 0) {
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(ReadAll(path.toStdString()), model.GetText("编辑框_接收"));
    return;
  }
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, QString::fromUtf8("信息："));
  EXPECT_EQ(shown[0].second, QString::fromUtf8("未能保存到文件“%1”：%2")
                                 .arg(path, QString::fromLocal8Bit(strerror(GetParam().error))));
}

INSTANTIATE_TEST_SUITE_P(Paths, PaneSave,
                         testing::Values(SaveCase{"written", "pane.txt", 0},
                                         SaveCase{"missing_folder", "missing/pane.txt", ENOENT},
                                         SaveCase{"file_for_folder", "file.txt/pane.txt", ENOTDIR}),
                         [](const auto& p) { return std::string(p.param.what); });

// The file type chosen in the dialog decides the charset of the file.
struct CharsetCase {
  const char* what;
  const char* fileType;  // the dialog's name filter
  std::string pane;      // GBK, CR LF
  std::string file;      // the bytes written
  int boxes;             // 1: the box tells of replaced bytes
};

void PrintTo(const CharsetCase& c, std::ostream* os) {
  *os << c.what;
}

class PaneSaveCharset : public Pane, public testing::WithParamInterface<CharsetCase> {};

TEST_P(PaneSaveCharset, WritesTheChosenCharsetWithEveryLineEndKept) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("pane.txt"));
  model.SetText("编辑框_接收", GetParam().pane);
  std::vector<QString> shown;
  gui::MessageBoxHook previous = gui::SetMessageBoxHook(
      [&](QWidget*, const QString&, const QString& text) { shown.push_back(text); });
  QStringList fileTypes;
  WhenShown<QMenu>([&](QMenu* menu) {
    QAction* save = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == QString::fromUtf8("保存到文件…")) save = a;
    if (!save) {
      ADD_FAILURE() << "no save entry in the menu";
      menu->close();
      return;
    }
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
      fileTypes = dialog->nameFilters();
      dialog->selectNameFilter(QString::fromUtf8(GetParam().fileType));
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!name) {
        ADD_FAILURE() << "no file name field in the dialog";
        dialog->close();
        return;
      }
      name->setText(path);
      QTest::keyClick(name, Qt::Key_Return);
    });
    menu->setActiveAction(save);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  QContextMenuEvent ask(QContextMenuEvent::Keyboard, QPoint(5, 5), pane->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(pane.get(), &ask);
  gui::SetMessageBoxHook(previous);

  EXPECT_EQ(fileTypes,
            (QStringList{QString::fromUtf8("GBK 编码 (*)"), QString::fromUtf8("UTF-8 编码 (*)")}));
  EXPECT_EQ(ReadAll(path.toStdString()), GetParam().file);
  ASSERT_EQ(static_cast<int>(shown.size()), GetParam().boxes);
  if (GetParam().boxes) {
    EXPECT_TRUE(shown[0].contains(QString::fromUtf8("1 个字节不是 GBK 字符")))
        << shown[0].toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, PaneSaveCharset,
    testing::Values(CharsetCase{"gbk", "GBK 编码 (*)", Gbk("接收到封包内容：\r\nabc"),
                                Gbk("接收到封包内容：\r\nabc"), 0},
                    CharsetCase{"utf8", "UTF-8 编码 (*)", Gbk("接收到封包内容：\r\nabc\r\n"),
                                "接收到封包内容：\r\nabc\r\n", 0},
                    // A byte that is no GBK character: written as the pane shows it.
                    CharsetCase{"utf8_with_a_stray_byte", "UTF-8 编码 (*)",
                                "a\xFF"
                                "b\r\n",
                                "a\xEF\xBF\xBD"
                                "b\r\n",
                                1},
                    CharsetCase{"gbk_keeps_a_stray_byte", "GBK 编码 (*)",
                                "a\xFF"
                                "b",
                                "a\xFF"
                                "b",
                                0}),
    [](const auto& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace drelk::test
