// The window's "抓包" dock: placed beside the history, shown from the status bar, and its picked
// exchange in the window's panes as a history entry is shown.
#include <QLabel>
#include <QStatusBar>

#include "gui/capture_dock.h"
#include "gui/gbk_qt.h"
#include "gui/history_panel.h"
#include "gui/main_window.h"
#include "gui/transcript_pane.h"
#include "model/control_names.h"
#include "pipeline/send_request.h"

namespace drelk::gui {

void MainWindow::SetUpCapture() {
  // The password is the form's own, read when the proxy starts; it is never shown in the dock.
  captureDock_ = new CaptureDock(
      [this] {
        CaptureSettings settings;
        const Text password(SendRequestFromFields(model_).password.Reveal());
        settings.password = [password] { return password; };
        settings.historyPath = historyPath_;
        settings.limits = HistoryLimitsOf(tester_);
        return settings;
      },
      this);
  // Floating at first, so that the form keeps its size; its place is kept as every dock's.
  AddDock(captureDock_, QSize(980, 560));
  connect(captureDock_, &CaptureDock::shownChanged, this, &MainWindow::OnCaptureShown);

  AddDockToggle(captureDock_, cap::kToggle, "抓包",
                "录制代理：转发你自己的客户端的请求，双向解码，逐条列出");
}

void MainWindow::OnCaptureShown() {
  static constexpr std::string_view kPanes[kHistoryPaneCount] = {
      ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane, ctl::kWirePane};
  const HistoryEntry* shown = captureDock_->Shown();
  const bool showing = captureDock_->ShownNumber() != 0 && shown;
  // One entry at a time in the panes: a history entry in view gives way.
  if (showing) historyPanel_->StopShowing();
  for (int p = 0; p < kHistoryPaneCount; ++p) {
    auto* pane = findChild<TranscriptPane*>(U(kPanes[p]));
    if (!pane) continue;
    if (!showing) {
      pane->ShowFieldText();
      continue;
    }
    const auto which = static_cast<HistoryPane>(p);
    pane->ShowInstead(
        [dock = captureDock_, which]() -> const PaneText& { return dock->ShownPane(which); });
  }
  if (!showing) {
    historyShown_->hide();
    return;
  }
  historyShownText_->setText(
      U("正在查看抓包 #%1（%2 %3 %4），窗格只读")
          .arg(captureDock_->ShownNumber())
          .arg(HistoryTimeText(shown->startedMs), FromGbk(shown->method), FromGbk(shown->api)));
  historyShown_->show();
}

}  // namespace drelk::gui
