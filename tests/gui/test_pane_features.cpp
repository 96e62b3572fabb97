// What the panes offer for reading a reply: copying a long line gives its bytes; wrapping; the JSON
// view of the decrypted pane, which changes nothing but the view; and the find bar over the pane in
// view, also over 100 MiB.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <memory>
#include <string>

#include "codec/charset.h"
#include "codec/json_indent.h"
#include "gui/find_bar.h"
#include "gui/main_form.h"
#include "gui/transcript_pane.h"
#include "model/field_model.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/capture_server.h"

namespace drelk::test {
namespace {

constexpr const char* kPane = "编辑框_解密后数据";

// A pane bound to a model field the way the window binds its panes.
class PaneTest : public testing::Test {
 protected:
  void SetUp() override {
    App();
    pane = std::make_unique<gui::TranscriptPane>(
        [this]() -> const PaneText& { return model.Pane(kPane); });
    model.AddListener([this](const FieldChange& c) {
      if (c.name != kPane) return;
      if (c.what == FieldChange::What::Appended)
        pane->TextAppended(c.appended);
      else
        pane->TextReplaced();
    });
    pane->resize(500, 240);
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  }

  QPoint At(double column, int row) const {
    const QFontMetrics metrics(pane->font());
    return {static_cast<int>(column * metrics.horizontalAdvance(QLatin1Char('0'))),
            row * metrics.lineSpacing() + metrics.lineSpacing() / 2};
  }

  FieldModel model;
  std::unique_ptr<gui::TranscriptPane> pane;
};

TEST_F(PaneTest, CopyingALongLineGivesItsBytes) {
  const std::string line(40 * 1024, 'Q');
  model.SetText(kPane, Gbk("头\r\n") + line + "\r\nend");
  pane->setFocus();
  QTest::keyClick(pane->viewport(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(pane->viewport(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(),
            QString::fromUtf8("头\n") + QString::fromStdString(line) + QStringLiteral("\nend"));
  // A double click on the long line takes the whole line.
  QTest::mouseDClick(pane->viewport(), Qt::LeftButton, {}, At(3, 1));
  QTest::keyClick(pane->viewport(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(line));
}

TEST_F(PaneTest, WrappingPutsALongLineOnRowsAndClicksFindItsBytes) {
  model.SetText(kPane, std::string(300, 'a') + "\r\n" + std::string(300, 'b'));
  EXPECT_GT(pane->horizontalScrollBar()->maximum(), 0);
  pane->SetWrap(true);
  EXPECT_TRUE(pane->Wrap());
  EXPECT_EQ(pane->horizontalScrollBar()->maximum(), 0);
  const QFontMetrics metrics(pane->font());
  const uint64_t columns = static_cast<uint64_t>(pane->viewport()->width() /
                                                 metrics.horizontalAdvance(QLatin1Char('0')));
  ASSERT_LT(columns, 300u);
  // The second row starts where the first one ended.
  QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, At(0.2, 1));
  EXPECT_EQ(pane->Caret(), columns);
  // The rows of the first line come before the second line.
  const int rows = static_cast<int>((300 + columns - 1) / columns);
  QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, At(0.2, rows));
  EXPECT_EQ(pane->Caret(), 302u);
  pane->SetWrap(false);
  EXPECT_GT(pane->horizontalScrollBar()->maximum(), 0);
}

// Replies a plain re-serialiser would change: duplicate keys, escapes, big numbers, GBK bytes
// whose second byte is '\' or '{'.
const std::string kAwkward[] = {
    R"({"k":1,"k":2,"big":123456789012345678901234567890,"f":1.50})",
    R"(["\"\\\/\u00e9\u4E2D\n",{"":[]},-0])",
    "{\"\x81\x5C\":\"\x81\x7B\\\\\",\"\xD5\xC5\xC8\xFD\":[true,null]}",
};

TEST_F(PaneTest, TheJsonViewIndentsAwkwardJsonAndKeepsEveryByteOfTheField) {
  pane->OfferJsonView();
  for (const std::string& json : kAwkward) {
    model.SetText(kPane, json);
    pane->SetJsonView(true);
    QTRY_VERIFY2(pane->JsonShown(), json.c_str());
    const Text indented = IndentJson(json).text;
    EXPECT_EQ(pane->ShownText(), gui::FromGbkLines(indented)) << json;
    // Only the view changed.
    EXPECT_EQ(model.GetText(kPane), json);
    EXPECT_EQ(pane->FullText(), gui::FromGbkLines(json));
    QTemporaryDir dir;
    ASSERT_TRUE(pane->SaveFullText(dir.filePath(QStringLiteral("f"))));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("f")).toStdString()), json);
    pane->SetJsonView(false);
    EXPECT_EQ(pane->ShownText(), gui::FromGbkLines(json));
  }
}

TEST_F(PaneTest, TheJsonViewFollowsNewRepliesAndSaysWhenOneIsNotJson) {
  pane->OfferJsonView();
  QStringList notes;
  QObject::connect(pane.get(), &gui::TranscriptPane::viewNote,
                   [&](const QString& note) { notes << note; });
  model.SetText(kPane, R"({"a":1})");
  pane->SetJsonView(true);
  QTRY_VERIFY(pane->JsonShown());
  // Not JSON: shown as it is, with the reason.
  model.SetText(kPane, "code=0&msg=ok");
  QTRY_COMPARE(notes.size(), 1);
  EXPECT_EQ(notes[0],
            QString::fromUtf8("解密结果不是 JSON（第 1 字节：这里不能有这个字符），按原样显示"));
  EXPECT_FALSE(pane->JsonShown());
  EXPECT_EQ(pane->ShownText(), QStringLiteral("code=0&msg=ok"));
  // The next JSON reply is indented again.
  model.SetText(kPane, R"({"b":[2]})");
  QTRY_VERIFY(pane->JsonShown());
  EXPECT_EQ(pane->ShownText(), QStringLiteral("{\n  \"b\": [\n    2\n  ]\n}"));
}

// The pane's own menu: only the decrypted pane offers the JSON view.
TEST_F(PaneTest, TheMenuOffersFindWrapAndForTheDecryptedPaneTheJsonView) {
  auto entries = [this] {
    QStringList texts;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&texts, timer] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text();
      timer->stop();
      timer->deleteLater();
      menu->close();
    });
    timer->start(10);
    QContextMenuEvent ask(QContextMenuEvent::Keyboard, QPoint(5, 5),
                          pane->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(pane.get(), &ask);
    return texts;
  };
  QStringList plain = entries();
  EXPECT_TRUE(plain.contains(QString::fromUtf8("查找…")));
  EXPECT_TRUE(plain.contains(QString::fromUtf8("自动换行")));
  EXPECT_FALSE(plain.contains(QString::fromUtf8("JSON 格式化")));
  pane->OfferJsonView();
  EXPECT_TRUE(entries().contains(QString::fromUtf8("JSON 格式化")));
}

// The find bar in the window.
class Find : public testing::Test {
 protected:
  void SetUp() override {
    t.Show();
    tabs = t.Find<QTabWidget>(ctl::kTranscriptTabs);
    pane = t.Find<gui::TranscriptPane>(ctl::kDecryptedPane);
  }

  gui::FindBar* Bar() { return t.window->findChild<gui::FindBar*>(gui::U(ctl::kFindBar)); }
  void Type(const QString& text) {
    auto* field = Bar()->findChild<QLineEdit*>(gui::U(ctl::kFindText));
    field->setText(text);
    Refresh();
  }
  // Counts anew and waits for the count, which runs on a worker.
  void Refresh() {
    Bar()->Refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!Bar()->Searching(), 60000);
  }
  QString CountText() { return Bar()->findChild<QLabel*>(gui::U(ctl::kFindCount))->text(); }

  WindowUnderTest t;
  QTabWidget* tabs = nullptr;
  gui::TranscriptPane* pane = nullptr;
};

TEST_F(Find, CtrlFOpensOverThePaneInViewAndStepsThroughTheMatches) {
  t.window->Model().SetText(kPane, Gbk("张三 abc\r\nABC 张三\r\nxyz abc"));
  ASSERT_EQ(tabs->currentIndex(), 2);
  pane->setFocus();
  QTest::keyClick(pane->viewport(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_NE(Bar(), nullptr);
  EXPECT_TRUE(Bar()->isVisible());
  auto* field = Bar()->findChild<QLineEdit*>(gui::U(ctl::kFindText));
  EXPECT_TRUE(field->hasFocus());

  Type(QStringLiteral("abc"));
  EXPECT_EQ(Bar()->Count(), 3u);  // case folded by default
  EXPECT_EQ(CountText(), QString::fromUtf8("第 1 / 3 处"));
  EXPECT_EQ(pane->SelectedBytes(), "abc");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(pane->SelectedBytes(), "ABC");
  EXPECT_EQ(CountText(), QString::fromUtf8("第 2 / 3 处"));
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(CountText(), QString::fromUtf8("第 3 / 3 处"));  // wrapped round
  Bar()->findChild<QCheckBox*>(gui::U(ctl::kFindCase))->setChecked(true);
  Refresh();
  EXPECT_EQ(Bar()->Count(), 2u);

  Type(QString::fromUtf8("张三"));
  EXPECT_EQ(Bar()->Count(), 2u);
  EXPECT_EQ(pane->SelectedBytes(), Gbk("张三"));
  Type(QStringLiteral("nothing"));
  EXPECT_EQ(CountText(), QString::fromUtf8("无匹配"));

  // Esc closes the bar and is not the window's cancel.
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(Bar()->isVisible());
}

TEST_F(Find, TheBarFollowsThePageInView) {
  t.window->Model().SetText(kPane, "one match");
  t.window->Model().SetText(ctl::kReceivePane, "match match match");
  QTest::keyClick(pane->viewport(), Qt::Key_F, Qt::ControlModifier);
  Type(QStringLiteral("match"));
  EXPECT_EQ(Bar()->Count(), 1u);
  tabs->setCurrentIndex(1);
  QTRY_COMPARE(Bar()->Count(), 3u);
}

// Ticking "JSON 格式化" in the decrypted pane's menu; a reply that is not JSON is said after what
// the status bar shows.
TEST_F(Find, TheJsonEntryOfTheMenuAndItsNoteInTheStatusBar) {
  FieldModel& m = t.window->Model();
  m.SetText(kPane, R"({"code":0,"msg":"ok"})");
  auto tick = [this] {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      timer->stop();
      timer->deleteLater();
      for (QAction* a : menu->actions())
        if (a->text() == QString::fromUtf8("JSON 格式化")) a->trigger();
      menu->close();
    });
    timer->start(10);
    QContextMenuEvent ask(QContextMenuEvent::Keyboard, QPoint(5, 5),
                          pane->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(pane, &ask);
  };
  const QString before = t.Find<QLabel>(ctl::kStatus)->text();
  tick();
  EXPECT_TRUE(pane->JsonView());
  QTRY_COMPARE(pane->ShownText(), QStringLiteral("{\n  \"code\": 0,\n  \"msg\": \"ok\"\n}"));
  EXPECT_EQ(t.Find<QLabel>(ctl::kStatus)->text(), before);
  m.SetText(kPane, "plain text");
  const QString note =
      QString::fromUtf8("解密结果不是 JSON（第 1 字节：这里不能有这个字符），按原样显示");
  QTRY_VERIFY(t.Find<QLabel>(ctl::kStatus)->text().endsWith(note));
  tick();
  EXPECT_FALSE(pane->JsonView());
}

// 100 MiB in the decrypted pane: the count runs on a worker, the window's thread stays free, and
// a newer text stops the older count, whose answer never shows.
TEST_F(Find, AHundredMebibytePaneIsCountedWhileTheWindowRuns) {
  std::string big;
  big.reserve(size_t{100} << 20);
  const std::string record = "{\"id\":1,\"name\":\"\xD5\xC5\xC8\xFD\"},\r\n";
  size_t records = 0;
  while (big.size() + record.size() <= (size_t{100} << 20)) {
    big += record;
    ++records;
  }
  t.window->Model().SetText(kPane, std::move(big));
  QTest::keyClick(pane->viewport(), Qt::Key_F, Qt::ControlModifier);
  int ticks = 0;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  auto* field = Bar()->findChild<QLineEdit*>(gui::U(ctl::kFindText));
  field->setText(QString::fromUtf8("张三"));
  Bar()->Refresh();
  EXPECT_TRUE(Bar()->Searching());
  EXPECT_EQ(CountText(), QString::fromUtf8("正在查找…"));
  field->setText(QStringLiteral("nothing"));
  Refresh();
  EXPECT_EQ(CountText(), QString::fromUtf8("无匹配"));
  Type(QString::fromUtf8("张三"));
  timer.stop();
  EXPECT_EQ(Bar()->Count(), records);
  EXPECT_GE(ticks, 2);  // events ran during the counts
  EXPECT_EQ(pane->SelectedBytes(), Gbk("张三"));
}

using gui::U;

// The previous send test's panes, marked as such while a new one runs or another API is picked.
class PreviousResult : public testing::Test {
 protected:
  void SetUp() override {
    CaptureReply reply;
    // Each send's reply names its value; the ones asked to wait, wait for Release().
    reply.bytesFor = [](const std::string& request) {
      return HttpReply(request.find("second") != std::string::npos ? "reply-2" : "reply-1").bytes;
    };
    reply.holdIf = [this](const std::string&) { return hold_.load(); };
    server = std::make_unique<CaptureServer>(reply);
    ASSERT_GT(server->port(), 0);
    t.Show();
    FillSendInputs(t.window->Model(), server->base() + "/api", 0);
  }
  void TearDown() override {
    hold_ = false;
    server->Release();
  }
  void Send(const char* value) {
    t.window->Model().SetText(OwnValue(1), value);
    QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  }
  gui::TranscriptPane* Pane(std::string_view name) { return t.Find<gui::TranscriptPane>(name); }
  bool MarkShown(gui::TranscriptPane* pane) {
    auto* label = pane->findChild<QLabel*>(U("标签_上一次的结果"));
    return pane->MarkedPrevious() && label && !label->isHidden() &&
           label->text() == U("上一次的结果") &&
           pane->accessibleDescription() == U("上一次的结果") &&
           pane->viewport()->palette().color(QPalette::Text) !=
               pane->palette().color(QPalette::Text);
  }
  bool NoneMarked() {
    for (auto name : {ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane, ctl::kWirePane}) {
      auto* label = Pane(name)->findChild<QLabel*>(U("标签_上一次的结果"));
      if (Pane(name)->MarkedPrevious() || (label && !label->isHidden())) return false;
    }
    return true;
  }

  WindowUnderTest t;
  std::unique_ptr<CaptureServer> server;
  std::atomic<bool> hold_{false};
};

TEST_F(PreviousResult, WhileASendRunsThePreviousRepliesStayInViewMarkedUntilTheNewOnes) {
  Send("first");
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);
  EXPECT_TRUE(NoneMarked());
  auto* decrypted = Pane(ctl::kDecryptedPane);
  const QString first = decrypted->toPlainText();
  ASSERT_EQ(first, U("reply-1"));
  const QString firstWire = Pane(ctl::kWirePane)->toPlainText();

  hold_ = true;
  Send("second");
  QTRY_VERIFY_WITH_TIMEOUT(server->WaitHeld(std::chrono::milliseconds(1)), 10000);
  QTRY_VERIFY(t.window->Model().Pane(ctl::kDecryptedPane).Empty());
  // The field is cleared; the pane still shows the previous reply, marked.
  EXPECT_EQ(decrypted->toPlainText(), first);
  EXPECT_TRUE(MarkShown(decrypted));
  EXPECT_TRUE(MarkShown(Pane(ctl::kReceivePane)));
  EXPECT_TRUE(MarkShown(Pane(ctl::kWirePane)));
  EXPECT_EQ(Pane(ctl::kWirePane)->toPlainText(), firstWire);
  // The send pane's new stages come: its mark goes with them.
  QTRY_VERIFY(Pane(ctl::kSendPane)->toPlainText().contains(U("second")));
  EXPECT_FALSE(Pane(ctl::kSendPane)->MarkedPrevious());
  EXPECT_TRUE(MarkShown(decrypted));

  hold_ = false;
  server->Release();
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);
  EXPECT_TRUE(NoneMarked());
  EXPECT_EQ(decrypted->toPlainText(), U("reply-2"));
  EXPECT_EQ(decrypted->viewport()->palette().color(QPalette::Text),
            decrypted->palette().color(QPalette::Text));
}

TEST_F(PreviousResult, PickingAnotherApiMarksThePanesUntilItsResultIsShown) {
  FieldModel& m = t.window->Model();
  m.ClearItems("组合框_api接口");
  m.AddItem("组合框_api接口", "user.info");
  m.AddItem("组合框_api接口", "user.other");
  m.SetIndex("组合框_api接口", 0);
  Send("first");
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);
  m.SetIndex("组合框_api接口", 0);
  emit t.Find<QComboBox>("组合框_api接口")->activated(0);  // the same API again
  EXPECT_TRUE(NoneMarked());
  m.SetIndex("组合框_api接口", 1);
  emit t.Find<QComboBox>("组合框_api接口")->activated(1);
  for (auto name : {ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane, ctl::kWirePane})
    EXPECT_TRUE(MarkShown(Pane(name))) << name;
  EXPECT_EQ(Pane(ctl::kDecryptedPane)->toPlainText(), U("reply-1"));
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);  // the catalogue's answer (none here)
  m.SetText(FixedValue(4), "key-1");
  Send("second");
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);
  EXPECT_TRUE(NoneMarked());
  EXPECT_EQ(Pane(ctl::kDecryptedPane)->toPlainText(), U("reply-2"));
}

}  // namespace
}  // namespace drelk::test
