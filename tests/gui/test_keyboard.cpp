// The window by the keyboard alone: Tab reaches "发送测试" and every pane, a pane's menu opens with
// the menu key or Shift+F10 and every entry in it shows its shortcut, and "保存到文件…" opens in
// the folder last used with a name proposed from the pane and the time.
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>

#include "gui/transcript_pane.h"
#include "model/control_names.h"
#include "model/ini.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

constexpr std::string_view kPanes[] = {ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane,
                                       ctl::kWirePane};

// The window active again after a dialog closed (offscreen, nothing else gives it back soon).
void Reactivate(QWidget* window) {
  window->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

// Presses Tab from the focus until `until` has it; the widgets passed on the way, in order. Gives
// up after `most` presses.
QList<QWidget*> TabUntil(QWidget* until, int most = 120) {
  QList<QWidget*> passed;
  for (int i = 0; i < most && QApplication::focusWidget() != until; ++i) {
    QWidget* f = QApplication::focusWidget();
    passed << f;
    QTest::keyClick(f, Qt::Key_Tab);
  }
  return passed;
}

TEST(Keyboard, TabReachesTheSendButtonAndEveryPaneWithNoStopThatShowsNothing) {
  WindowUnderTest t;
  t.Show();
  auto* address = t.Find<QWidget>(ctl::kAddress);
  address->setFocus();
  auto* send = t.Find<QPushButton>(ctl::kSendButton);
  TabUntil(send);
  EXPECT_EQ(QApplication::focusWidget(), send);
  // Once around the whole window, from the send button back to it: no stop shows nothing (the
  // form's scrolling area).
  QTest::keyClick(send, Qt::Key_Tab);
  const QList<QWidget*> around = TabUntil(send);
  EXPECT_EQ(QApplication::focusWidget(), send);
  EXPECT_TRUE(around.contains(t.Find<QWidget>(ctl::kDecryptedPane)));
  for (QWidget* w : around)
    EXPECT_FALSE(w->inherits("QAbstractScrollArea") && !w->inherits("drelk::gui::PaneView"))
        << w->objectName().toStdString() << " takes a Tab stop and shows no focus";
  // Each page of the transcripts: its tab chosen on the tab bar by the keyboard, Tab then goes
  // on to its pane.
  auto* tabs = t.Find<QTabWidget>(ctl::kTranscriptTabs);
  for (int page = 0; page < 4; ++page) {
    TabUntil(tabs->tabBar());
    ASSERT_EQ(QApplication::focusWidget(), tabs->tabBar());
    while (tabs->currentIndex() != page)
      QTest::keyClick(tabs->tabBar(), tabs->currentIndex() < page ? Qt::Key_Right : Qt::Key_Left);
    auto* pane = t.Find<QWidget>(kPanes[page]);
    const QList<QWidget*> passed = TabUntil(pane, 3);
    EXPECT_EQ(QApplication::focusWidget(), pane) << kPanes[page];
    EXPECT_LE(passed.size(), 1) << kPanes[page];
  }
  // And from the panes on, around to the send button again.
  TabUntil(send);
  EXPECT_EQ(QApplication::focusWidget(), send);
}

// Reads the pane menu that `open` makes appear: its entries (text, shortcut), then closes it.
struct MenuEntry {
  QString text;
  QKeySequence keys;
};

QList<MenuEntry> MenuOpenedBy(const std::function<void()>& open) {
  QList<MenuEntry> entries;
  bool seen = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || seen) return;
    seen = true;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) entries << MenuEntry{a->text(), a->shortcut()};
    menu->close();
  });
  poll.start();
  open();
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen; }));
  return entries;
}

struct MenuKey {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};

void PrintTo(const MenuKey& k, std::ostream* os) {
  *os << k.name;
}

class PaneMenuKey : public testing::TestWithParam<MenuKey> {};

TEST_P(PaneMenuKey, OpensTheMenuOfEveryPaneAndEachEntryShowsItsShortcut) {
  WindowUnderTest t;
  t.Show();
  auto* tabs = t.Find<QTabWidget>(ctl::kTranscriptTabs);
  for (int page = 0; page < 4; ++page) {
    tabs->setCurrentIndex(page);
    auto* pane = t.Find<gui::TranscriptPane>(kPanes[page]);
    pane->setFocus();
    QTRY_VERIFY(pane->hasFocus());
    const QList<MenuEntry> entries =
        MenuOpenedBy([&] { QTest::keyClick(pane, GetParam().key, GetParam().modifiers); });
    ASSERT_GE(entries.size(), 7) << kPanes[page];
    QSet<QKeySequence> keys;
    for (const MenuEntry& e : entries) {
      EXPECT_FALSE(e.keys.isEmpty()) << kPanes[page] << ": " << e.text.toStdString();
      EXPECT_FALSE(keys.contains(e.keys)) << e.keys.toString().toStdString();
      keys.insert(e.keys);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, PaneMenuKey,
                         testing::Values(MenuKey{"MenuKey", Qt::Key_Menu, Qt::NoModifier},
                                         MenuKey{"ShiftF10", Qt::Key_F10, Qt::ShiftModifier}),
                         [](const auto& p) { return std::string(p.param.name); });

// A pane's own entries work by their keys while it has the focus: "保存到文件…" by Ctrl+S here.
TEST(Keyboard, APaneEntryWorksByItsShortcut) {
  WindowUnderTest t;
  t.Show();
  auto* pane = t.Find<gui::TranscriptPane>(ctl::kDecryptedPane);
  pane->setFocus();
  QTRY_VERIFY(pane->hasFocus());
  bool asked = false;
  QString proposed;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      asked = true;
      proposed = dialog->selectedFiles().value(0);
      dialog->reject();
    }
  });
  poll.start();
  QTest::keyClick(pane, Qt::Key_S, Qt::ControlModifier);
  QTRY_VERIFY(asked);
  // The pane's own save (its name proposed), not the form's "保存测试文件", which has Ctrl+S
  // outside the panes.
  EXPECT_TRUE(proposed.contains(QString::fromUtf8("解密后数据"))) << proposed.toStdString();
  // "自动换行" by Ctrl+Shift+W.
  Reactivate(t.window.get());
  QTRY_VERIFY(pane->hasFocus());
  ASSERT_FALSE(pane->Wrap());
  QTest::keyClick(pane, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(pane->Wrap());
}

TEST(SaveToFile, OpensInTheFolderLastUsedProposesANameAndTheStatusNamesTheFile) {
  TempDir out{"drelk-save"};
  const QString folder = QString::fromStdString(out.path());
  const QString first = folder + QStringLiteral("/first.txt");
  std::string runDir;
  {
    WindowUnderTest t;
    t.window->Model().SetText(ctl::kDecryptedPane, "{\"code\":0}");
    t.Show();
    auto* tabs = t.Find<QTabWidget>(ctl::kTranscriptTabs);
    tabs->setCurrentIndex(2);
    auto* pane = t.Find<gui::TranscriptPane>(ctl::kDecryptedPane);
    pane->setFocus();
    auto seen = AnswerFileDialog(first);
    QTest::keyClick(pane, Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(seen->seen);
    // A first save opens in the home folder, with the pane and the time in the name.
    EXPECT_EQ(seen->folder, QDir::homePath());
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8("^解密后数据-\\d{8}-\\d{6}\\.txt$"))
                    .match(seen->proposed)
                    .hasMatch())
        << seen->proposed.toStdString();
    QTRY_COMPARE(ReadAll(first.toStdString()), std::string("{\"code\":0}"));
    EXPECT_EQ(t.Find<QLabel>(ctl::kStatus)->text(),
              QString::fromUtf8("已保存到文件“%1”").arg(first));

    // The next one, from another pane, opens where the last went.
    Reactivate(t.window.get());
    tabs->setCurrentIndex(0);
    auto* send = t.Find<gui::TranscriptPane>(ctl::kSendPane);
    send->setFocus();
    auto again = AnswerFileDialog(folder + QStringLiteral("/second.txt"));
    QTest::keyClick(send, Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(again->seen);
    EXPECT_EQ(again->folder, folder);
    EXPECT_TRUE(again->proposed.startsWith(QString::fromUtf8("发送协议-")));
    ASSERT_TRUE(CloseAndSave(*t.window));
    EXPECT_EQ(IniRead(t.run.File("data.ini"), "tester", "save_folder"), out.path());
  }
}

// The folder is remembered across runs, and one that has gone since is not offered.
TEST(SaveToFile, TheRememberedFolderComesBackAndAGoneOneIsNotOffered) {
  TempDir out{"drelk-save"};
  for (const bool gone : {false, true}) {
    const std::string folder = gone ? out.File("gone") : out.path();
    WindowUnderTest t(kNoServer, [&](WindowUnderTest& w, gui::MainWindowOptions&) {
      WriteAll(w.run.File("data.ini"), "[tester]\r\nsave_folder=" + folder + "\r\n");
    });
    t.Show();
    auto* pane = t.Find<gui::TranscriptPane>(ctl::kDecryptedPane);
    pane->setFocus();
    auto seen = AnswerFileDialog(QString::fromStdString(out.File(gone ? "b.txt" : "a.txt")));
    QTest::keyClick(pane, Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(seen->seen);
    EXPECT_EQ(seen->folder, gone ? QDir::homePath() : QString::fromStdString(folder));
  }
}

}  // namespace
}  // namespace drelk::test
