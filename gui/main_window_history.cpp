// The main window's history: the panel beside the form, the recorder that writes each send test
// on its own thread, and an entry shown in the panes, loaded into the form or sent again.
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "gui/capture_dock.h"
#include "gui/gbk_qt.h"
#include "gui/history_panel.h"
#include "gui/main_form.h"
#include "gui/main_window.h"
#include "gui/transcript_pane.h"
#include "model/control_names.h"
#include "model/history.h"
#include "pipeline/report.h"

namespace drelk::gui {

// The history: a panel beside the form, hidden until the status bar's "历史" shows it, and the
// recorder that writes each send test on its own thread.
void MainWindow::SetUpHistory(std::string path) {
  historyPath_ = std::move(path);
  historyPanel_ = new HistoryPanel(historyPath_, this);
  // Floating at first, so that the form keeps its size; it can be docked on the right.
  AddDock(historyPanel_, QSize(900, 640));
  connect(historyPanel_, &HistoryPanel::loadRequested, this, &MainWindow::LoadFromHistory);
  connect(historyPanel_, &HistoryPanel::resendRequested, this, &MainWindow::ResendFromHistory);
  connect(historyPanel_, &HistoryPanel::shownChanged, this, &MainWindow::OnHistoryShown);

  // While an entry is in the panes: its name in the warning colour at the left of the status
  // bar, and "返回".
  historyShown_ = new QWidget;
  historyShown_->setObjectName(U(hist::kShownBar));
  auto* shownLayout = new QHBoxLayout(historyShown_);
  shownLayout->setContentsMargins(0, 0, 0, 0);
  historyShownText_ = new QLabel;
  historyShownText_->setObjectName(U(hist::kShownText));
  auto* back = new QPushButton(U("返回"));
  back->setObjectName(U(hist::kReturn));
  back->setToolTip(U("回到当前的发送测试（Esc）"));
  connect(back, &QPushButton::clicked, this, &MainWindow::ReturnToLivePanes);
  shownLayout->addWidget(historyShownText_);
  shownLayout->addWidget(back);
  historyShown_->hide();
  statusBar()->insertWidget(0, historyShown_);

  AddDockToggle(historyPanel_, hist::kToggle, "历史",
                "发送测试的历史记录：查看、比较、载入到表单、重新发送");
  UpdateHistoryRecorder();
  ApplyOwnColours();
}

void MainWindow::UpdateHistoryRecorder() {
  const HistoryLimits limits = HistoryLimitsOf(tester_);
  historyPanel_->SetRecording(limits.record && !historyPath_.empty());
  if (!limits.record || historyPath_.empty()) {
    recorder_.reset();
    return;
  }
  if (recorder_) {
    recorder_->SetLimits(limits);
    return;
  }
  // Problems come on the recorder's thread; the window shows them on its own.
  QPointer<MainWindow> self(this);
  recorder_ = std::make_unique<HistoryRecorder>(historyPath_, limits, [self](const auto& p) {
    QString text = QString::fromStdString(HistoryProblemText(p));
    QMetaObject::invokeMethod(
        self.data(),
        [self, text] {
          if (self) self->ShowHistoryProblem(text);
        },
        Qt::QueuedConnection);
  });
}

// After the send test's own status, so that its summary stays in view.
void MainWindow::ShowHistoryProblem(const QString& text) {
  if (form_->Status()->text().contains(text.toHtmlEscaped())) return;
  AddStatusNote(text);
}

void MainWindow::FlushHistory() {
  if (recorder_) recorder_->Flush();
  QCoreApplication::sendPostedEvents(this);
  if (historyPanel_->isVisible()) historyPanel_->Refresh();
}

bool MainWindow::ShowsHistoryEntry() const {
  return !historyShown_->isHidden() && !resultShown_;
}

void MainWindow::ReturnToLivePanes() {
  historyPanel_->StopShowing();
  StopShowingResult();
  captureDock_->StopShowing();
}

void MainWindow::OnHistoryShown() {
  static constexpr std::string_view kPanes[kHistoryPaneCount] = {
      ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane, ctl::kWirePane};
  const HistoryEntry& shown = historyPanel_->Shown();
  if (shown.id != 0) captureDock_->StopShowing();
  for (int p = 0; p < kHistoryPaneCount; ++p) {
    auto* pane = findChild<TranscriptPane*>(U(kPanes[p]));
    if (!pane) continue;
    if (shown.id == 0) {
      pane->ShowFieldText();
      continue;
    }
    const auto which = static_cast<HistoryPane>(p);
    pane->ShowInstead(
        [panel = historyPanel_, which]() -> const PaneText& { return panel->ShownPane(which); });
  }
  if (shown.id == 0) {
    historyShown_->hide();
    return;
  }
  resultShown_ = false;
  historyShownText_->setText(
      U("正在查看历史记录 #%1（%2 %3 %4），窗格只读")
          .arg(shown.id)
          .arg(HistoryTimeText(shown.startedMs), FromGbk(shown.method), FromGbk(shown.api)));
  historyShown_->show();
}

void MainWindow::LoadFromHistory(const HistoryEntry& entry) {
  if (busy_) return;
  ReturnToLivePanes();
  const FormState before = FormState::Of(model_);
  LoadEntryIntoForm(model_, entry);
  KeepUndoStep(before);
  const QString left = LeftOutOfForm(entry);
  ShowStatus(U("已将历史记录 #%1 载入到表单").arg(entry.id) +
             (left.isEmpty() ? QString() : U("；") + left));
}

void MainWindow::ResendFromHistory(const HistoryEntry& entry) {
  if (busy_) return;
  // The form sends GET and POST only; another method (a proxied exchange) is not changed into one.
  if (entry.method != "GET" && entry.method != "POST") {
    ShowStatus(U("历史记录 #%1 的方法是 %2：重新发送只用于 GET 和 POST")
                   .arg(entry.id)
                   .arg(FromGbk(entry.method)));
    return;
  }
  ReturnToLivePanes();
  const FormState before = FormState::Of(model_);
  LoadEntryIntoForm(model_, entry);
  KeepUndoStep(before);
  OnSendClicked();
}

}  // namespace drelk::gui
