// Help marks, the help window and the two link labels.
#include <QDesktopServices>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>

#include "codec/charset.h"
#include "gui/help_links.h"
#include "gui/help_window.h"
#include "tests/gui/gui_support.h"

namespace drelk {
namespace gui {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// HelpTrigger, outside the test namespace below.
void PrintTo(const HelpTrigger& t, std::ostream* os) {
  *os << t.control << " " << t.path;
}
}  // namespace gui
namespace test {
namespace {

// The tests of one suite share a single main window through the static pointer. HelpMark inherits
// the suite hooks but counts as a suite of its own, so it gets its own window. What a test leaves
// behind is seen by the next one unless SetUp resets it.
class HelpTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared = new WindowUnderTest();
    shared->Show();
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override {
    // A page left open by the previous test would make ShownPath() non-empty before anything was
    // pressed.
    if (shared->window->Help()) shared->window->Help()->close();
    shared->window->Model().SetText("超文本浏览框1", "");
  }
  // The page the help window shows, as a path; empty while it is closed.
  static std::string ShownPath() {
    // Help() may be null, and a closed help window may still exist but be hidden; both give an
    // empty path.
    gui::HelpWindow* help = shared->window->Help();
    if (!help || !help->isVisible()) return {};
    return help->View()->source().toLocalFile().toStdString();
  }
  static WindowUnderTest* shared;
};
WindowUnderTest* HelpTest::shared = nullptr;

class HelpMark : public HelpTest, public testing::WithParamInterface<gui::HelpTrigger> {};

TEST_P(HelpMark, OpensItsPageOnPressOrOnReleaseOverTheMark) {
  const gui::HelpTrigger& trigger = GetParam();
  QWidget* mark = shared->Find<QWidget>(trigger.control);
  ASSERT_NE(mark, nullptr);
  const std::string expected = shared->run.path() + trigger.path;
  // Buttons are checked with one whole click; the other marks go through press and release
  // separately below.
  if (qobject_cast<QPushButton*>(mark)) {
    QTest::mouseClick(mark, Qt::LeftButton);
    EXPECT_EQ(ShownPath(), expected);
    return;
  }
  EXPECT_EQ(mark->cursor().shape(), Qt::PointingHandCursor);
  QTest::mousePress(mark, Qt::LeftButton);
  // A mark with onPress shows its page already here; any other mark must still show nothing until
  // the release.
  EXPECT_EQ(ShownPath(), trigger.onPress ? expected : "");
  if (!trigger.onPress) {
    // Released away from the mark: nothing.
    QTest::mouseRelease(mark, Qt::LeftButton, {}, QPoint(mark->width() + 30, 5));
    EXPECT_EQ(ShownPath(), "");
    // The release outside used up the first press, so a new one is needed before the release over
    // the mark. An onPress mark skips this block, and its release below must leave the page open.
    QTest::mousePress(mark, Qt::LeftButton);
  }
  QTest::mouseRelease(mark, Qt::LeftButton);
  EXPECT_EQ(ShownPath(), expected);
  // The model keeps the path as GBK bytes, hence the conversion before comparing.
  EXPECT_EQ(shared->window->Model().GetText("超文本浏览框1"), Gbk(expected));
}

// Test names allow only letters, digits and underscores, so the index names the case and not the
// page path.
INSTANTIATE_TEST_SUITE_P(Triggers, HelpMark, testing::ValuesIn(gui::HelpTriggers()),
                         [](const auto& p) { return "trigger" + std::to_string(p.index); });

TEST_F(HelpTest, EveryTriggersPageExistsAndIsChineseHtml) {
  for (const gui::HelpTrigger& t : gui::HelpTriggers()) {
    std::string page = ReadAll(drelk::test::BinDir() + t.path);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos) << t.path;
    EXPECT_NE(page.find("Drelk"), std::string::npos) << t.path;
  }
}

TEST_F(HelpTest, OneHelpWindowFirstAt50x50WithItsCaptionAndNoOwner) {
  shared->window->OpenHelpPage("/html/ec.html");
  gui::HelpWindow* first = shared->window->Help();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), QString::fromUtf8("帮助 ESC键关闭  Drelk"));
  EXPECT_EQ(first->objectName(), QString::fromUtf8("帮助窗口"));
  EXPECT_EQ(first->parentWidget(), nullptr);
  EXPECT_FALSE(first->isModal());
  EXPECT_EQ(first->size(), QSize(800, 600));
  EXPECT_EQ(first->pos(), QPoint(50, 50));
  EXPECT_EQ(first->View()->objectName(), QString::fromUtf8("超文本浏览框1"));
  EXPECT_TRUE(first->View()->openExternalLinks());  // web links go to the browser
  // 标签61 then 标签60: the same page twice, in the same window.
  QTest::mouseClick(shared->Find<QWidget>("标签61"), Qt::LeftButton);
  QTest::mousePress(shared->Find<QWidget>("标签60"), Qt::LeftButton);
  QTest::mouseRelease(shared->Find<QWidget>("标签60"), Qt::LeftButton);
  // The same pointer shows that the window was reused, not replaced by a second one.
  EXPECT_EQ(shared->window->Help(), first);
  EXPECT_EQ(ShownPath(), shared->run.path() + "/html/ec.html");
  EXPECT_TRUE(shared->window->isEnabled());  // the main window stays usable
}

TEST_F(HelpTest, TheViewFillsTheWindowAtEverySize) {
  shared->window->OpenHelpPage("/html/url.html");
  gui::HelpWindow* help = shared->window->Help();
  for (QSize size : {QSize(800, 600), QSize(123, 77), QSize(1300, 700), QSize(1, 1)}) {
    help->resize(size);
    // The window system may apply a resize later, so the size is awaited before the view is
    // measured against it.
    QTRY_COMPARE(help->size(), size);
    EXPECT_EQ(help->View()->geometry(), help->rect()) << size.width();
  }
}

TEST_F(HelpTest, EscClosesTheHelpWindow) {
  shared->window->OpenHelpPage("/html/pwd.html");
  gui::HelpWindow* help = shared->window->Help();
  help->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(help));
  // The key goes to the view, not the window, so Esc has to work while the page has the focus.
  QTest::keyClick(help->View(), Qt::Key_Escape);
  EXPECT_FALSE(help->isVisible());
  EXPECT_TRUE(shared->window->isVisible());
}

// Catches what the desktop would be asked to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  // QDesktopServices calls the handler by its name, so this must remain a slot and match the
  // "Open" given to setUrlHandler.
  void Open(const QUrl& url) { opened << url; }
};

TEST_F(HelpTest, LinkLabelsOpenTheirAddressesOnRelease) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  QWidget* slogan = shared->Find<QWidget>("标签49");
  QTest::mousePress(slogan, Qt::LeftButton);
  EXPECT_TRUE(catcher.opened.isEmpty());
  QTest::mouseRelease(slogan, Qt::LeftButton);
  QTest::mouseClick(shared->Find<QWidget>("标签62"), Qt::LeftButton);
  // Unset before the ASSERT below, which returns on failure: the catcher is a local and must not
  // stay registered after it is gone.
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(catcher.opened.size(), 2);
  EXPECT_EQ(catcher.opened[0], QUrl(gui::kProductSiteAddress));
  EXPECT_EQ(catcher.opened[1], QUrl(gui::kHostingSiteAddress));
  EXPECT_EQ(ShownPath(), "");
}

}  // namespace
}  // namespace test
}  // namespace drelk

#include "test_help.moc"
