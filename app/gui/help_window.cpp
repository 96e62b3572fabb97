#include "app/gui/help_window.h"

#include <QDesktopServices>
#include <QKeySequence>
#include <QResizeEvent>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>

namespace drelk::gui {

void OpenWebLink(const std::string& address) {
  QDesktopServices::openUrl(
      QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()))));
}

HelpWindow::HelpWindow() : QWidget(nullptr, Qt::Window) {
  setObjectName(QStringLiteral("帮助窗口"));
  setWindowTitle(QString::fromUtf8("帮助 ESC键关闭  Drelk"));
  // The program ends with its main window, whatever this one does.
  setAttribute(Qt::WA_QuitOnClose, false);
  view_ = new QTextBrowser(this);
  view_->setObjectName(QStringLiteral("超文本浏览框1"));
  view_->setGeometry(128, 104, 416, 264);
  // Web links go to the browser; file links stay in the view.
  view_->setOpenExternalLinks(true);
  view_->setOpenLinks(true);
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  esc->setContext(Qt::WindowShortcut);
  connect(esc, &QShortcut::activated, this, &QWidget::close);
}

void HelpWindow::ShowPage(const QString& address) {
  view_->setSource(QUrl::fromLocalFile(address));
  if (!shownOnce_) {
    shownOnce_ = true;
    resize(800, 600);
    move(50, 50);
  }
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void HelpWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  view_->setGeometry(0, 0, width(), height());
}

}  // namespace drelk::gui
