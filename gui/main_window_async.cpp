// The window's side of its workers: the catalogue's answers, the credential store's answer at
// start, and the end of the closing save.
#include <QLabel>

#include "gui/gbk_qt.h"
#include "gui/main_form.h"
#include "gui/main_window.h"
#include "model/control_names.h"
#include "pipeline/report.h"

namespace drelk::gui {

// The first report (the list's, or the info's of a pick) for the status bar; the trust warning
// of any of them.
void MainWindow::NoteCatalogueReports(const std::vector<ExchangeReport>& reports) {
  listReport_.reset();
  catalogueWarning_.clear();
  if (!reports.empty()) listReport_ = reports.front();
  for (const ExchangeReport& report : reports) {
    if (std::string warning = TrustWarning(report); !warning.empty()) catalogueWarning_ = warning;
  }
}

void MainWindow::OnCatalogueList(CatalogueAnswer answer) {
  listStop_.reset();
  NoteCatalogueReports(answer.reports);
  // The list, then the info for the empty name of the chooser without a selection.
  if (answer.names) {
    ApplyApiNames(model_, *answer.names);
    if (answer.info) ApplyApiInfo(model_, model_.GetText(ctl::kApiChooser), *answer.info);
    chooserMoved_ = false;
  }
  ReportCatalogue();
  ShowTrustWarning(catalogueWarning_);
  EndExchange();
  if (!presetsLoaded_) {
    LoadPresetsEditor(model_, MakeCatalogueEnv());
    presetsLoaded_ = true;
  }
}

void MainWindow::OnCatalogueInfo(uint64_t pick, const std::vector<Text>& rowsAtPick,
                                 CatalogueAnswer answer) {
  if (pick != picks_) return;  // a later pick or list fetch decides
  infoStop_.reset();
  const bool fresh = answer.info && model_.GetText(ctl::kApiChooser) == answer.info->api &&
                     CatalogueRows(model_) == rowsAtPick;
  if (fresh) {
    ApplyApiInfo(model_, answer.info->api, *answer.info);
    KeepPickUndoStep();
  }
  beforePick_.reset();
  NoteCatalogueReports(answer.reports);
  if (listReport_ && (!listReport_->Answered() || listReport_->httpStatus != 200))
    ShowStatus(U("无法获取接口参数：") + QString::fromStdString(ExchangeSummary(*listReport_)));
  else
    ShowStatus({});
  ShowTrustWarning(catalogueWarning_);
}

void MainWindow::FinishClosing() {
  if (finished_) return;
  finished_ = true;
  emit finished();
}

void MainWindow::ApplyStartCredentials(const Credentials& fromStore) {
  if (credentialsApplied_) return;
  credentialsApplied_ = true;
  ApplyCredentials(model_, fromStore, loadedCredentials_);
}

void MainWindow::WaitForCredentials() {
  // Once only: a store that let its bound pass is not waited for at every send test again.
  if (credentialsApplied_ || credentialsWaited_ || !credentials_.valid()) return;
  credentialsWaited_ = true;
  if (credentials_.wait_for(kCredentialWait) == std::future_status::ready)
    ApplyStartCredentials(credentials_.get());
}

}  // namespace drelk::gui
