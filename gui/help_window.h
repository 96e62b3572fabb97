// The help window: one top-level window without an owner, its HTML view filling it.
#pragma once

#include <QWidget>
#include <string>

class QTextBrowser;

namespace drelk::gui {

// Asks the desktop to open the web address `address` (UTF-8) in the default browser; a failure
// is ignored, as nothing depends on the browser.
void OpenWebLink(const std::string& address);

class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  HelpWindow();

  // Loads the local file `address` (UTF-8 path) into the view, shows the window (800 × 600 at
  // (50, 50) the first time) and brings it to the front.
  void ShowPage(const QString& address);

  QTextBrowser* View() const { return view_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QTextBrowser* view_;
  bool shownOnce_ = false;
};

}  // namespace drelk::gui
