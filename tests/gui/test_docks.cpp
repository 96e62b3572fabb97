// The one rule for every dock of the window: docked beside the form it takes its room from the
// panes while the form keeps its place and size, and its place, size and floating state come back
// after a restart ([tester] window_state); a value there that is not a state is ignored.
#include <QDockWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include "gui/history_panel.h"
#include "model/control_names.h"
#include "model/ini.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

QRect InWindow(QMainWindow* window, QWidget* w) {
  return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

void SettleLayouts() {
  for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
}

std::unique_ptr<gui::MainWindow> Open(const TempDir& run, const TempDir& secrets) {
  App();
  gui::MainWindowOptions options;
  options.runDir = run.path();
  options.catalogueBase = kNoServer;
  options.secrets = MakeFileSecretStore(secrets.path());
  options.historyPath = secrets.File("history.sqlite");
  return std::make_unique<gui::MainWindow>(std::move(options));
}

TEST(DockRule, ADockedPanelTakesItsRoomFromThePanesAndTheFormKeepsItsPlaceAndSize) {
  WindowUnderTest t;
  t.Show();
  gui::MainWindow* w = t.window.get();
  auto* area = qobject_cast<QScrollArea*>(w->centralWidget());
  ASSERT_NE(area, nullptr);
  const std::string_view leftColumn[] = {ctl::kInterfaceTabs, ctl::kParameterTabs, ctl::kSendButton,
                                         ctl::kGuideButton};
  std::vector<QRect> before;
  for (std::string_view name : leftColumn) before.push_back(InWindow(w, t.Find<QWidget>(name)));
  auto* panes = t.Find<QTabWidget>(ctl::kTranscriptTabs);
  const int panesBefore = panes->width();

  gui::HistoryPanel* dock = w->History();
  dock->setFloating(false);
  dock->show();
  w->resizeDocks({dock}, {300}, Qt::Horizontal);
  SettleLayouts();
  QTRY_VERIFY(dock->isVisible());
  EXPECT_EQ(w->dockWidgetArea(dock), Qt::RightDockWidgetArea);
  // The form is where it was and whole in view: nothing of it scrolls away.
  for (size_t i = 0; i < std::size(leftColumn); ++i)
    EXPECT_EQ(InWindow(w, t.Find<QWidget>(leftColumn[i])), before[i]) << leftColumn[i];
  EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
  EXPECT_EQ(area->horizontalScrollBar()->value(), 0);
  // The panes are narrower by what the dock took, and end before it.
  EXPECT_LT(panes->width(), panesBefore - 200);
  const QRect panesPlace = InWindow(w, panes);
  EXPECT_LE(panesPlace.right(), InWindow(w, dock).left());
  EXPECT_TRUE(area->viewport()->rect().contains(
      panes->geometry().translated(panes->parentWidget()->mapTo(area->viewport(), QPoint(0, 0)))));
  auto* pane = t.Find<QWidget>(ctl::kDecryptedPane);
  EXPECT_EQ(pane->width(), panes->width() - 15);

  // Floating again, the panes take their room back.
  dock->setFloating(true);
  SettleLayouts();
  QTRY_COMPARE(panes->width(), panesBefore);
}

struct DockState {
  const char* name;
  bool floating;
};

void PrintTo(const DockState& s, std::ostream* os) {
  *os << s.name;
}

class DockRestart : public testing::TestWithParam<DockState> {};

TEST_P(DockRestart, ThePlaceSizeAndFloatingStateComeBack) {
  const DockState& s = GetParam();
  TempDir run{"drelk-dock"}, secrets{"drelk-dock"};
  QSize size;
  QPoint floatingAt;
  {
    auto w = Open(run, secrets);
    ShowUntilSettled(*w);
    gui::HistoryPanel* dock = w->History();
    dock->setFloating(s.floating);
    dock->show();
    if (s.floating) {
      dock->setGeometry(200, 150, 640, 420);
    } else {
      w->resizeDocks({dock}, {340}, Qt::Horizontal);
    }
    SettleLayouts();
    QTRY_VERIFY(dock->isVisible());
    size = dock->size();
    floatingAt = dock->pos();
    ASSERT_TRUE(CloseAndSave(*w));
  }
  const std::string state = IniRead(run.File("data.ini"), "tester", "window_state");
  EXPECT_FALSE(state.empty());
  auto w = Open(run, secrets);
  ShowUntilSettled(*w);
  gui::HistoryPanel* dock = w->History();
  QTRY_VERIFY(dock->isVisible());
  EXPECT_EQ(dock->isFloating(), s.floating);
  SettleLayouts();
  if (s.floating) {
    EXPECT_EQ(dock->size(), size);
    EXPECT_EQ(dock->pos(), floatingAt);
  } else {
    EXPECT_EQ(w->dockWidgetArea(dock), Qt::RightDockWidgetArea);
    EXPECT_NEAR(dock->width(), size.width(), 2);
    // Docked at the start, it takes its room from the panes as well.
    auto* area = qobject_cast<QScrollArea*>(w->centralWidget());
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
  }
}

INSTANTIATE_TEST_SUITE_P(States, DockRestart,
                         testing::Values(DockState{"docked", false}, DockState{"floating", true}),
                         [](const auto& p) { return std::string(p.param.name); });

class BadWindowState : public testing::TestWithParam<const char*> {};

// What a hand-edited or foreign value leaves: the window as on a first start, the value
// replaced by a good one at the next closing.
TEST_P(BadWindowState, IsIgnored) {
  TempDir run{"drelk-dock"}, secrets{"drelk-dock"};
  WriteAll(run.File("data.ini"), std::string("[tester]\r\nwindow_state=") + GetParam() + "\r\n");
  auto w = Open(run, secrets);
  ShowUntilSettled(*w);
  gui::HistoryPanel* dock = w->History();
  EXPECT_TRUE(dock->isHidden());
  EXPECT_TRUE(dock->isFloating());
  dock->show();
  QTRY_VERIFY(dock->isVisible());
  ASSERT_TRUE(CloseAndSave(*w));
  const std::string state = IniRead(run.File("data.ini"), "tester", "window_state");
  EXPECT_NE(state, GetParam());
  auto again = Open(run, secrets);
  ShowUntilSettled(*again);
  QTRY_VERIFY(again->History()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Values, BadWindowState,
                         testing::Values("not base64 at all!", "AAAA", "AAAA/wAAAAD9AAAAAA==",
                                         "////////////////////////////////////////"));

}  // namespace
}  // namespace drelk::test
