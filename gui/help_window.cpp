#include "gui/help_window.h"

#include <QDesktopServices>
#include <QFile>
#include <QKeySequence>
#include <QResizeEvent>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>

#include "gui/gbk_qt.h"
#include "model/control_names.h"
#include "model/files.h"

namespace drelk::gui {

namespace {

// The help view reads local pages itself, and only regular files: a page that is a FIFO, a
// device or a folder is no page and never holds the window up.
class HelpView : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;

  QVariant loadResource(int type, const QUrl& name) override {
    const QUrl url = name.isRelative() && source().isValid() ? source().resolved(name) : name;
    if (!url.isLocalFile()) return QTextBrowser::loadResource(type, name);
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    std::optional<std::string> bytes = TryReadRegularFile(path.toStdString());
    if (!bytes) return {};
    return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
  }
};

}  // namespace

void OpenWebLink(const std::string& address) {
  QDesktopServices::openUrl(
      QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()))));
}

HelpWindow::HelpWindow() : QWidget(nullptr, Qt::Window) {
  setObjectName(U(ctl::kHelpWindow));
  setWindowTitle(QString::fromUtf8("帮助 ESC键关闭  Drelk"));
  // The program ends with its main window, whatever this one does.
  setAttribute(Qt::WA_QuitOnClose, false);
  view_ = new HelpView(this);
  view_->setObjectName(U(ctl::kHelpView));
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
