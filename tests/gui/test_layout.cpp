// The window on the screen it is given (run once on a 1024 x 768 and once on a 1280 x 720 screen):
// it fits, scrolls the form below the design size, grows the right column above it, and keeps its
// size and maximized state from one run to the next; a long status line or warning never widens
// it. With DRELK_SCREENSHOTS set to a folder, the window is also written there as PNG files, to
// look at the layout by eye.
#include <QClipboard>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <cstdlib>

#include "gui/form_widgets.h"
#include "gui/history_panel.h"
#include "model/control_names.h"
#include "model/ini.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

void Screenshot(QWidget* w, const char* name) {
  const char* dir = std::getenv("DRELK_SCREENSHOTS");
  if (!dir) return;
  const QSize screen = QGuiApplication::primaryScreen()->size();
  w->grab().save(QString::fromUtf8(dir) +
                 QStringLiteral("/%1x%2-").arg(screen.width()).arg(screen.height()) +
                 QString::fromUtf8(name) + QStringLiteral(".png"));
}

QScrollArea* Area(const WindowUnderTest& t) {
  return qobject_cast<QScrollArea*>(t.window->centralWidget());
}

// Where `w` is, in the window's coordinates.
QRect InWindow(const WindowUnderTest& t, QWidget* w) {
  return QRect(w->mapTo(t.window.get(), QPoint(0, 0)), w->size());
}

TEST(SmallScreen, TheFrameFitsAndTheStatusBarStaysOutsideTheScrollingForm) {
  WindowUnderTest t;
  t.Show();
  gui::MainWindow* w = t.window.get();
  const QRect avail = w->screen()->availableGeometry();
  EXPECT_TRUE(avail.contains(w->frameGeometry()))
      << w->frameGeometry().right() << "," << w->frameGeometry().bottom();
  QScrollArea* area = Area(t);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->objectName(), gui::U(ctl::kForm));
  QWidget* form = area->widget();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->objectName(), gui::U(ctl::kFormContent));
  // The form keeps its design size and scrolls in the smaller area.
  EXPECT_GE(form->width(), 1220);
  EXPECT_GE(form->height(), 661);
  EXPECT_EQ(area->horizontalScrollBar()->isVisible(), area->viewport()->width() < 1220);
  // The status bar and its controls are outside the area, at the window's bottom, whole.
  QStatusBar* bar = w->statusBar();
  EXPECT_FALSE(area->isAncestorOf(bar));
  EXPECT_EQ(InWindow(t, bar).bottom(), w->rect().bottom());
  for (std::string_view name : {ctl::kCancelButton, ctl::kShowPassword, ctl::kStatus}) {
    QWidget* c = t.Find<QWidget>(name);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isVisible()) << name;
    EXPECT_TRUE(w->rect().contains(InWindow(t, c))) << name;
  }
  Screenshot(w, "first-start");
}

// Each tab page in turn: every named control on it can be scrolled into view, whole.
TEST(SmallScreen, EveryControlCanBeScrolledIntoView) {
  WindowUnderTest t;
  t.Show();
  QScrollArea* area = Area(t);
  ASSERT_NE(area, nullptr);
  FieldModel& m = t.window->Model();
  struct Pages {
    int parameters, interface, transcript;
  };
  const Pages combos[] = {{0, 0, 0}, {1, 1, 1}, {2, 0, 2}};
  int checked = 0;
  for (const Pages& p : combos) {
    m.SetIndex(ctl::kParameterTabs, p.parameters);
    m.SetIndex(ctl::kInterfaceTabs, p.interface);
    m.SetIndex(ctl::kTranscriptTabs, p.transcript);
    QCoreApplication::processEvents();
    for (QWidget* c : area->widget()->findChildren<QWidget*>()) {
      if (c->objectName().isEmpty() || !c->isVisibleTo(area->widget())) continue;
      if (c->width() > area->viewport()->width() || c->height() > area->viewport()->height())
        continue;  // larger than the view: its parts are reached one by one
      area->ensureWidgetVisible(c, 0, 0);
      const QRect inView(c->mapTo(area->viewport(), QPoint(0, 0)), c->size());
      EXPECT_TRUE(area->viewport()->rect().contains(inView)) << c->objectName().toStdString();
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  Screenshot(t.window.get(), "scrolled-to-the-end");
}

// Beyond the design size the right column takes the room; the left column stays as designed.
TEST(Resizing, TheTranscriptColumnGrowsAndTheBottomGroupFollows) {
  WindowUnderTest t;
  t.Show();
  t.window->resize(1500, 900);
  QTRY_COMPARE(t.window->size(), QSize(1500, 900));
  QWidget* form = Area(t)->widget();
  QTRY_COMPARE(form->size(), Area(t)->viewport()->size());
  const int dw = form->width() - 1220;
  const int dh = form->height() - 661;
  ASSERT_GT(dw, 0);
  ASSERT_GT(dh, 0);
  auto place = [&](std::string_view name) {
    QWidget* w = t.Find<QWidget>(name);
    return w ? QRect(w->mapTo(form, QPoint(0, 0)), w->size()) : QRect();
  };
  EXPECT_EQ(place(ctl::kTranscriptTabs), QRect(504, 8, 696 + dw, 568 + dh));
  for (std::string_view pane : {ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane}) {
    t.window->Model().SetIndex(ctl::kTranscriptTabs, pane == ctl::kSendPane      ? 0
                                                     : pane == ctl::kReceivePane ? 1
                                                                                 : 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(place(pane).size(), QSize(681 + dw, 530 + dh)) << pane;
  }
  EXPECT_EQ(place(ctl::kBottomGroup), QRect(507, 582 + dh, 688 + dw, 42));
  EXPECT_EQ(place(ctl::kHostingLink), QRect(757 + dw, 5, 419, 24));
  EXPECT_EQ(place(ctl::kParameterTabs), QRect(8, 133, 488, 445));
  EXPECT_EQ(place(ctl::kInterfaceTabs), QRect(8, 8, 488, 113));
  EXPECT_EQ(place(ctl::kGuideButton), QRect(17, 586, 424, 32));
  EXPECT_EQ(place(ctl::kSendButton), QRect(304, 128, 192, 24));
  EXPECT_FALSE(Area(t)->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(Area(t)->verticalScrollBar()->isVisible());
  EXPECT_EQ(InWindow(t, t.window->statusBar()).bottom(), t.window->rect().bottom());
}

TEST(Resizing, MaximizedFillsTheScreenWithTheStatusBarAtItsBottom) {
  WindowUnderTest t;
  t.Show();
  t.window->showMaximized();
  QTRY_VERIFY(t.window->isMaximized());
  const QRect avail = t.window->screen()->availableGeometry();
  QTRY_VERIFY(t.window->frameGeometry().width() >= avail.width() - 8);
  EXPECT_TRUE(avail.contains(t.window->frameGeometry()));
  EXPECT_EQ(InWindow(t, t.window->statusBar()).bottom(), t.window->rect().bottom());
  QCoreApplication::processEvents();
  Screenshot(t.window.get(), "maximized");
}

// A long status line (a summary with its notices, a server's reason, a history problem naming a
// file) or a long warning beside it: the label cuts it to the room it has and never widens the
// window past the screen; the whole text stays in the label's tooltip and its "复制全部".
struct LongLine {
  const char* name;
  std::string_view label;
  Qt::TextFormat format;
  QString text;
  QString plain;                // what the user reads, and what "复制全部" copies
  bool inHistoryPanel = false;  // the label is in the history panel, docked beside the form
};

void PrintTo(const LongLine& l, std::ostream* os) {
  *os << l.name;
}

QString Repeat(const QString& part, int times) {
  QString out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

LongLine PlainLine() {
  const QString text =
      gui::U("HTTP 200，12345 字节，网络 87 ms") +
      Repeat(
          gui::U("；回复头 X-Server-Note-Long-Name: 一段很长的服务器说明 已丢弃，因为它含控制字符"),
          8);
  return {"plain", ctl::kStatus, Qt::PlainText, text, text};
}

// As the window marks a status that is not 2xx and a reply's warning.
LongLine RichLine() {
  const QString warn = QStringLiteral("<span style=\"color:#b35900\">%1</span>");
  const QString tail = Repeat(gui::U("；回复头 X-Trace: a&lt;b&gt; 已丢弃，因为它含控制字符"), 8);
  const QString html = warn.arg(QStringLiteral("HTTP 502")) + gui::U("，9 字节，网络 3 ms") + tail +
                       gui::U("；") +
                       warn.arg(gui::U("解密结果不是有效文本：密码或加密方式可能不对"));
  return {"rich", ctl::kStatus, Qt::RichText, html,
          QTextDocumentFragment::fromHtml(html).toPlainText()};
}

LongLine TrustLine() {
  const QString text =
      Repeat(gui::U("警告：未验证服务器的证书（已关闭验证），无法确认对方的身份 "), 6);
  return {"trust", "标签_证书警告", Qt::PlainText, text, text};
}

// A store problem names the database file; markup in it is text, not formatting.
LongLine HistoryLine() {
  const QString text = gui::U("历史记录不可用：") +
                       Repeat(QStringLiteral("<b>very-long-folder-name</b>/"), 20) +
                       gui::U("history.sqlite 已损坏，已另存为 history.sqlite.bad");
  return {"history", gui::hist::kInfo, Qt::PlainText, text, text, true};
}

// Lets a change of size work its way up the nested layouts, one level per round of events.
void SettleLayouts() {
  for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
}

class LongStatusLine : public testing::TestWithParam<LongLine> {};

TEST_P(LongStatusLine, IsCutToTheScreenAndStaysWholeInTheTooltipAndTheCopy) {
  const LongLine& l = GetParam();
  WindowUnderTest t;
  t.Show();
  gui::MainWindow* w = t.window.get();
  if (l.inHistoryPanel) {
    w->History()->setFloating(false);
    w->History()->show();
    SettleLayouts();  // the panel fills its label as it shows
  }
  auto* label = qobject_cast<gui::OneLineLabel*>(t.Find<QLabel>(l.label));
  ASSERT_NE(label, nullptr);
  if (!l.inHistoryPanel) label->setTextFormat(l.format);
  label->setText(l.text);
  label->show();
  SettleLayouts();
  const QRect avail = w->screen()->availableGeometry();
  ASSERT_GT(label->sizeHint().width(), avail.width()) << "the line is not long enough to tell";
  EXPECT_LE(w->minimumSizeHint().width(), avail.width());
  EXPECT_LE(w->minimumWidth(), avail.width());
  EXPECT_LE(w->width(), avail.width());
  EXPECT_TRUE(avail.contains(w->frameGeometry()))
      << w->frameGeometry().right() << "," << w->frameGeometry().bottom();
  // Cut, not gone; the status bar's controls and the form's area stay whole beside it.
  EXPECT_TRUE(label->IsCut());
  EXPECT_GT(label->width(), 100);
  if (l.inHistoryPanel) {
    // The panel can be narrowed to half the window beside the form.
    w->resizeDocks({w->History()}, {w->width() / 2}, Qt::Horizontal);
    SettleLayouts();
  }
  EXPECT_GT(Area(t)->width(), 100);
  auto* status = qobject_cast<gui::OneLineLabel*>(t.Find<QLabel>(ctl::kStatus));
  EXPECT_GE(status->width(), status->ShortestWidth());
  for (std::string_view name : {l.label, ctl::kCancelButton, ctl::kShowPassword}) {
    QWidget* c = t.Find<QWidget>(name);
    EXPECT_TRUE(c->isVisible()) << name;
    EXPECT_TRUE(w->rect().contains(InWindow(t, c))) << name;
  }
  Screenshot(w, (std::string("long-") + l.name).c_str());

  // The tooltip shows the whole text, wrapped to fit the screen.
  QHelpEvent tip(QEvent::ToolTip, label->rect().center(),
                 label->mapToGlobal(label->rect().center()));
  QApplication::sendEvent(label, &tip);
  QTRY_VERIFY(QToolTip::isVisible());
  EXPECT_EQ(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(), l.plain);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->inherits("QTipLabel") || !top->isVisible()) continue;
    EXPECT_LE(top->width(), avail.width());
  }
  QToolTip::hideText();
  QTRY_VERIFY(!QToolTip::isVisible());

  // "复制全部" copies the whole text as read, whatever part of it is selected.
  label->setSelection(0, 4);
  label->CopyAllAction()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), l.plain);

  // A text that fits has no tooltip of its own.
  label->setText(QStringLiteral("HTTP 200"));
  SettleLayouts();
  EXPECT_FALSE(label->IsCut());
  QApplication::sendEvent(label, &tip);
  EXPECT_FALSE(QToolTip::isVisible());
}

INSTANTIATE_TEST_SUITE_P(Lines, LongStatusLine,
                         testing::Values(PlainLine(), RichLine(), TrustLine(), HistoryLine()),
                         [](const auto& p) { return std::string(p.param.name); });

// Catches what the desktop would be asked to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened << url; }
};

// 标签62 stands over the right of 选择夹3's header strip: no tab may lie under it, at the design
// size (what the small screens scroll) and grown. A click at a tab's centre, delivered to the
// window as the platform delivers it, shows that tab and opens no web page.
class TabsBesideTheLink : public testing::TestWithParam<QSize> {};

TEST_P(TabsBesideTheLink, EveryTranscriptTabIsClickableAndNoneLiesUnderTheLink) {
  WindowUnderTest t;
  t.Show();
  if (GetParam().isValid()) {
    t.window->resize(GetParam());
    QTRY_COMPARE(t.window->size(), GetParam());
  }
  SettleLayouts();
  Area(t)->horizontalScrollBar()->setValue(0);
  Area(t)->verticalScrollBar()->setValue(0);
  auto* tabs = t.Find<QTabWidget>(ctl::kTranscriptTabs);
  QWidget* link = t.Find<QWidget>(ctl::kHostingLink);
  ASSERT_TRUE(tabs && link);
  QTabBar* bar = tabs->tabBar();
  const QRect linkRect = InWindow(t, link);
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  ASSERT_EQ(tabs->count(), 4);
  for (int i = tabs->count() - 1; i >= 0; --i) {
    const QRect tab(bar->mapTo(t.window.get(), bar->tabRect(i).topLeft()), bar->tabRect(i).size());
    EXPECT_FALSE(tab.intersects(linkRect))
        << bar->tabText(i).toStdString() << " at " << tab.x() << "+" << tab.width()
        << ", the link from " << linkRect.x();
    EXPECT_TRUE(t.window->rect().contains(tab.center())) << bar->tabText(i).toStdString();
    QTest::mouseClick(t.window->windowHandle(), Qt::LeftButton, {}, tab.center());
    EXPECT_EQ(tabs->currentIndex(), i) << bar->tabText(i).toStdString();
    EXPECT_EQ(t.window->Model().GetIndex(ctl::kTranscriptTabs), i);
  }
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_TRUE(catcher.opened.isEmpty()) << catcher.opened.value(0).toString().toStdString();
  // The link itself still opens its page.
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  QTest::mouseClick(t.window->windowHandle(), Qt::LeftButton, {}, linkRect.center());
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(catcher.opened.size(), 1);
}

// An invalid size: the window as it opens (the design size, scrolled on a small screen).
INSTANTIATE_TEST_SUITE_P(
    Sizes, TabsBesideTheLink, testing::Values(QSize(), QSize(1220, 661), QSize(1500, 900)),
    [](const auto& p) {
      return p.param.isValid()
                 ? QStringLiteral("%1x%2").arg(p.param.width()).arg(p.param.height()).toStdString()
                 : std::string("as_opened");
    });

TEST(WindowPlace, SizeAndMaximizedStateComeBackFromTheTesterSection) {
  TempDir run, secrets;
  auto open = [&] {
    App();
    gui::MainWindowOptions options;
    options.runDir = run.path();
    options.catalogueBase = kNoServer;
    options.secrets = MakeFileSecretStore(secrets.path());
    return std::make_unique<gui::MainWindow>(std::move(options));
  };
  {
    auto w = open();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->resize(700, 500);
    QTRY_COMPARE(w->size(), QSize(700, 500));
    ASSERT_TRUE(CloseAndSave(*w));
  }
  const std::string ini = run.File("data.ini");
  EXPECT_EQ(IniRead(ini, "tester", "window_width"), "700");
  EXPECT_EQ(IniRead(ini, "tester", "window_height"), "500");
  EXPECT_EQ(IniRead(ini, "tester", "window_maximized"), "0");
  {
    auto w = open();
    EXPECT_EQ(w->size(), QSize(700, 500));
    EXPECT_EQ(w->pos(), QPoint(50, 50));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->showMaximized();
    QTRY_VERIFY(w->isMaximized());
    ASSERT_TRUE(CloseAndSave(*w));
  }
  // The size before maximizing is kept for the next time the window is restored.
  EXPECT_EQ(IniRead(ini, "tester", "window_maximized"), "1");
  EXPECT_EQ(IniRead(ini, "tester", "window_width"), "700");
  {
    auto w = open();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY(w->isMaximized());
    w->showNormal();
    QTRY_COMPARE(w->size(), QSize(700, 500));
  }
}

}  // namespace
}  // namespace drelk::test

#include "test_layout.moc"
