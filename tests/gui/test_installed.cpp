// The window of an installed copy: settings and presets in the user's settings folder, help
// pages from the installed data folder; and the program's icon.
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <filesystem>
#include <vector>

#include "gui/help_window.h"
#include "gui/message_box.h"
#include "model/folders.h"
#include "model/ini.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const std::string& path) {
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// A copy laid out as installed under <test folder>/usr, with the real help pages, and a user
// whose XDG_CONFIG_HOME is <test folder>/config.
class InstalledWindow : public testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_FALSE(dir_.path().empty());
    root_ = fs::canonical(dir_.path()).string();
    fs::create_directories(root_ + "/usr/bin");
    fs::create_directories(root_ + "/usr/share/drelk-tester");
    fs::copy(drelk::test::BinDir() + "/html", root_ + "/usr/share/drelk-tester/html",
             fs::copy_options::recursive);
    folders_ = DecideFolders({root_ + "/usr/bin", root_ + "/usr", root_ + "/config", root_});
    ASSERT_EQ(folders_.mode, RunMode::Installed);
  }

  std::unique_ptr<gui::MainWindow> Open() {
    gui::MainWindowOptions options;
    options.folders = folders_;
    options.catalogueBase = kNoServer;
    options.secrets = MakeFileSecretStore(secrets_.path());
    return std::make_unique<gui::MainWindow>(std::move(options));
  }

  static void Show(gui::MainWindow& window) { ShowUntilSettled(window); }

  TempDir dir_{"drelk-gui-installed"};
  TempDir secrets_{"drelk-gui-installed"};
  std::string root_;
  Folders folders_;
};

TEST_F(InstalledWindow, KeepsSettingsAndPresetsInTheUsersSettingsFolder) {
  const std::string settings = root_ + "/config/drelk-tester";
  ASSERT_EQ(folders_.settingsDir, settings);
  // A save that fails would say so in a box; recorded here instead of waiting for a click.
  std::vector<QString> shown;
  gui::MessageBoxHook previous = gui::SetMessageBoxHook(
      [&](QWidget*, const QString&, const QString& text) { shown.push_back(text); });
  {
    auto window = Open();
    EXPECT_EQ(ModeOf(root_ + "/config"), 0700u) << "made at the first start";
    EXPECT_EQ(ModeOf(settings), 0700u);
    Show(*window);
    FieldModel& m = window->Model();
    m.SetText("组合框_内容", "http://127.0.0.1:17380/drelk/api.php");
    m.SetText("编辑框_API固定参数值4", "mk-installed");
    m.SetText("编辑框_加密密码", "pw-installed");
    m.SetIndex("组合框_发送加密", 3);
    m.SetText("编辑框1", "user=alice");
    m.SetIndex("选择夹1", 2);
    auto* save = window->findChild<QPushButton*>(QStringLiteral("按钮3"));
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(CloseAndSave(*window));
  }
  gui::SetMessageBoxHook(previous);
  EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
  EXPECT_EQ(IniRead(settings + "/data.ini", "api", "url"), "http://127.0.0.1:17380/drelk/api.php");
  EXPECT_EQ(ReadAll(settings + "/pacr.ini"), "[var]\r\nuser=alice");
  EXPECT_FALSE(fs::exists(root_ + "/usr/bin/data.ini"));
  EXPECT_FALSE(fs::exists(root_ + "/usr/bin/pacr.ini"));
  // The credentials are filed per user, under no folder's name.
  auto store = MakeFileSecretStore(secrets_.path());
  EXPECT_EQ(store->Lookup(settings, "uley"), Bytes("mk-installed"));
  EXPECT_EQ(store->LookupFiled("", "uley"), Bytes("mk-installed"));
  EXPECT_EQ(store->LookupFiled(settings, "uley"), std::nullopt);

  auto again = Open();
  Show(*again);
  FieldModel& m = again->Model();
  EXPECT_EQ(m.GetText("组合框_内容"), "http://127.0.0.1:17380/drelk/api.php");
  EXPECT_EQ(m.GetText("编辑框_API固定参数值4"), "mk-installed");
  EXPECT_EQ(m.GetText("编辑框_加密密码"), "pw-installed");
  EXPECT_EQ(m.GetIndex("组合框_发送加密"), 3);
  auto* editor = again->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("user=alice"));
}

// The help view's address in each mode: the run directory's page when portable, the installed
// data folder's when installed.
struct PageCase {
  const char* what;
  bool installed;
  const char* path;
};
void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.what;
}

class HelpAddress : public InstalledWindow, public testing::WithParamInterface<PageCase> {};

TEST_P(HelpAddress, IsTheModesHelpFolderFollowedByThePath) {
  const PageCase& c = GetParam();
  gui::MainWindowOptions options;
  std::string expected;
  if (c.installed) {
    options.folders = folders_;
    expected = root_ + "/usr/share/drelk-tester" + c.path;
  } else {
    // The same layout with the portable marker: the pages beside the program count.
    fs::copy(drelk::test::BinDir() + "/html", root_ + "/usr/bin/html", fs::copy_options::recursive);
    WriteAll(root_ + "/usr/bin/portable", "");
    options.folders = DecideFolders({root_ + "/usr/bin", root_ + "/usr", root_ + "/config", root_});
    ASSERT_EQ(options.folders->mode, RunMode::Portable);
    expected = root_ + "/usr/bin" + c.path;
  }
  options.catalogueBase = kNoServer;
  options.secrets = MakeFileSecretStore(secrets_.path());
  gui::MainWindow window(std::move(options));
  window.OpenHelpPage(c.path);
  EXPECT_EQ(window.Model().GetText("超文本浏览框1"), expected);
  ASSERT_NE(window.Help(), nullptr);
  EXPECT_EQ(window.Help()->View()->source().toLocalFile().toStdString(), expected);
  EXPECT_TRUE(fs::is_regular_file(expected));
  EXPECT_FALSE(window.Help()->View()->toPlainText().isEmpty()) << "the page was loaded";
  window.Help()->close();
}

INSTANTIATE_TEST_SUITE_P(Modes, HelpAddress,
                         testing::Values(PageCase{"installed", true, "/html/DRelkSeSsL.html"},
                                         PageCase{"portable", false, "/html/DRelkSeSsL.html"},
                                         PageCase{"installed_iphone", true, "/html/iphone.html"}));

TEST(WindowIcon, IsTheProgramsOwnSvgDrawnAtEverySize) {
  WindowUnderTest t;
  ASSERT_TRUE(QFile::exists(QStringLiteral(":/icons/drelk-tester.svg")));
  const QIcon icon = t.window->windowIcon();
  ASSERT_FALSE(icon.isNull());
  for (int size : {16, 48, 256}) {
    // Without Qt's SVG support at run time this pixmap is null.
    const QImage image = icon.pixmap(size, size).toImage();
    ASSERT_FALSE(image.isNull()) << size;
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255) << size;
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the rounded corner is clear, at " << size;
  }
}

}  // namespace
}  // namespace drelk::test
