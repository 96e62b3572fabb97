// The one rule for every dock of the main window (where it may stand, what it takes from the
// form, its state kept in [tester] window_state), and the window's own colours.
#include <QByteArray>
#include <QDockWidget>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "gui/gbk_qt.h"
#include "gui/main_form.h"
#include "gui/main_window.h"
#include "gui/palette_colours.h"

namespace drelk::gui {

void MainWindow::AddDock(QDockWidget* dock, std::optional<QSize> floatingSize) {
  Q_ASSERT(!dock->objectName().isEmpty());
  // Only beside the panes: docked left or below it would move or cut the form.
  dock->setAllowedAreas(Qt::RightDockWidgetArea);
  dock->hide();
  addDockWidget(Qt::RightDockWidgetArea, dock);
  if (floatingSize) {
    dock->setFloating(true);
    dock->hide();
    dock->resize(*floatingSize);
  }
  docks_.emplace_back(dock);
  // A dock made after the start's restore takes the state remembered for its name.
  if (docksRestored_) restoreDockWidget(dock);
  connect(dock, &QDockWidget::topLevelChanged, this, &MainWindow::UpdateDockRoom);
  connect(dock, &QDockWidget::visibilityChanged, this, &MainWindow::UpdateDockRoom);
  connect(dock, &QDockWidget::dockLocationChanged, this, &MainWindow::UpdateDockRoom);
  UpdateDockRoom();
}

void MainWindow::AddDockToggle(QDockWidget* dock, std::string_view objectName,
                               std::string_view text, std::string_view tip) {
  auto* toggle = new QPushButton(U(text));
  toggle->setObjectName(U(objectName));
  toggle->setCheckable(true);
  toggle->setToolTip(U(tip));
  // The dock itself, not the window, is captured: a dock is hidden (and says so) while the
  // window is being destroyed.
  connect(toggle, &QPushButton::toggled, dock, [dock](bool on) {
    if (on == dock->isVisible()) return;
    dock->setVisible(on);
    if (on) dock->raise();
  });
  connect(dock, &QDockWidget::visibilityChanged, toggle,
          [dock, toggle](bool) { toggle->setChecked(dock->isVisible()); });
  statusBar()->addPermanentWidget(toggle);
}

void MainWindow::RestoreDocks() {
  docksRestored_ = true;
  if (!tester_.windowState.empty()) {
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(tester_.windowState),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // Not base64, or not a state of this window: the docks keep their first places, and the
    // next closing writes the state they have then.
    if (decoded && !decoded.decoded.isEmpty()) restoreState(decoded.decoded, kWindowStateVersion);
  }
  UpdateDockRoom();
}

void MainWindow::ApplyOwnColours() {
  const QPalette& palette = this->palette();
  // From the window's palette as it is now, so that a switch to dark leaves nothing of the old.
  QPalette warning = palette;
  warning.setColor(QPalette::WindowText, WarningText(palette));
  trustWarning_->setPalette(warning);
  if (historyShownText_)
    historyShownText_->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; font-weight: bold; padding: 0 6px; }")
            .arg(CssColour(HistoryMarkBackground(palette)), CssColour(HistoryMarkText(palette))));
  form_->ApplyOwnColours(palette);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The desktop switched between a light and a dark palette.
  if (event->type() == QEvent::PaletteChange && form_) ApplyOwnColours();
}

void MainWindow::UpdateDockRoom() {
  if (!form_) return;
  bool beside = false;
  for (const QPointer<QDockWidget>& dock : docks_) {
    if (dock && !dock->isHidden() && !dock->isFloating() &&
        dockWidgetArea(dock) == Qt::RightDockWidgetArea)
      beside = true;
  }
  form_->GivePanesWay(beside ? kPanesGiveWay : 0);
}

}  // namespace drelk::gui
