#include "gui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include "codec/charset.h"
#include "gui/async_task.h"
#include "gui/capture_dock.h"
#include "gui/decode_tool.h"
#include "gui/form_widgets.h"
#include "gui/gbk_qt.h"
#include "gui/help_window.h"
#include "gui/history_panel.h"
#include "gui/load_dialog.h"
#include "gui/main_form.h"
#include "gui/message_box.h"
#include "gui/pane_options.h"
#include "gui/settings_dialog.h"
#include "gui/transcript_pane.h"
#include "model/auto_values.h"
#include "model/control_names.h"
#include "model/folders.h"
#include "model/help_pages.h"
#include "model/settings.h"
#include "pipeline/curl_command.h"
#include "pipeline/report.h"
#include "pipeline/startup.h"
#include "pipeline/vectors.h"

namespace drelk::gui {

namespace {

QString Caption() {
  return QString::fromUtf8(DRELK_PRODUCT_NAME " " DRELK_VERSION);
}

// Names where the settings did not go and why.
QString SaveFailureText(const SaveResult& saved) {
  const QString reason = QString::fromStdString(saved.reason);
  if (saved.file.empty()) return U("设置未能保存到密码存储：%1").arg(reason);
  return U("设置未能保存到文件“%1”：%2").arg(QString::fromStdString(saved.file), reason);
}

// A settings file that was a link the save could not safely follow.
QString LinkReplacedText(const char* file) {
  return U("%1 是指向别处的符号链接，不属于你或以 root 运行时不跟随：已改存为普通文件，"
           "链接原来指向的文件没有改动")
      .arg(QString::fromUtf8(file));
}

Folders FoldersOf(const MainWindowOptions& options) {
  if (options.folders) return *options.folders;
  if (!options.runDir.empty()) {
    Folders portable;
    portable.runDir = portable.settingsDir = portable.helpRoot = options.runDir;
    return portable;
  }
  return DecideFolders(FoldersEnvOfProcess());
}

// The program's icon: the desktop theme's, else the one built in.
QIcon AppIcon() {
  return QIcon::fromTheme(QStringLiteral("drelk-tester"),
                          QIcon(QStringLiteral(":/icons/drelk-tester.svg")));
}

}  // namespace

MainWindow::MainWindow(MainWindowOptions options)
    : folders_(FoldersOf(options)),
      secrets_(options.secrets ? std::move(options.secrets) : MakeDefaultSecretStore()) {
  setObjectName(U(ctl::kMainWindow));
  setWindowTitle(Caption());
  setWindowIcon(AppIcon());
  form_ = std::make_unique<MainForm>(this, model_);
  connect(form_.get(), &MainForm::sendClicked, this, &MainWindow::OnSendClicked);
  connect(form_.get(), &MainForm::fetchClicked, this, &MainWindow::OnFetchClicked);
  connect(form_.get(), &MainForm::apiChosen, this, &MainWindow::OnApiChosen);
  connect(form_.get(), &MainForm::savePresetsClicked, this, &MainWindow::OnSavePresets);
  connect(form_.get(), &MainForm::cancelClicked, this, &MainWindow::CancelExchange);
  connect(form_.get(), &MainForm::helpPageRequested, this, &MainWindow::OpenHelpPage);
  connect(form_.get(), &MainForm::settingsClicked, this, &MainWindow::OpenSettings);
  move(50, 50);
  AddSendPaneEntries();
  SetUpFormMenu();
  SetUpPaneSaving();

  // Beside the status text, so that it stands out from the exchange's summary.
  trustWarning_ = new OneLineLabel;
  trustWarning_->setObjectName(U(ctl::kTrustWarning));
  trustWarning_->setTextFormat(Qt::PlainText);
  QFont bold = trustWarning_->font();
  bold.setBold(true);
  trustWarning_->setFont(bold);
  trustWarning_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  trustWarning_->hide();
  statusBar()->addWidget(trustWarning_);
  connect(form_.get(), &MainForm::decodeToolRequested, this, &MainWindow::OpenDecodeTool);
  AddLoadTestButton(this, model_);
  connect(form_.get(), &MainForm::paneNote, this, &MainWindow::AddStatusNote);

  // The creation steps, in their order.
  model_.SetIndex(ctl::kTranscriptTabs, 2);
  // The desktop's themed style; only the bare "Windows" fallback is replaced, by Fusion.
  if (QApplication::style()->name().compare(QStringLiteral("windows"), Qt::CaseInsensitive) == 0)
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // An installed copy's settings folder is made at the first start; without it the settings
  // are simply not remembered.
  PrepareSettingsFolder(folders_);
  // data.ini now; the credential store (D-Bus, up to its time-out) answers on a worker, and its
  // values replace the plain ones when they come.
  PrepareFields(model_,
                StartupEnv{folders_.settingsDir, nullptr, options.exePath, false, &tester_});
  loadedCredentials_ = CredentialsOf(model_);
  automatic_ = {model_.GetText(FixedValue(3)), model_.GetText(FixedValue(6))};
  collectionSecretFolder_ = options.collectionSecretFolder;
  if (folders_.settingsDir.empty() || !secrets_) {
    credentialsApplied_ = true;
  } else {
    auto answer = std::make_shared<std::promise<Credentials>>();
    credentials_ = answer->get_future().share();
    RunThenCallback(
        this,
        [store = secrets_, dir = folders_.settingsDir, answer] {
          Credentials found = LookUpCredentials(*store, dir);
          answer->set_value(found);
          return found;
        },
        [this](Credentials found) { ApplyStartCredentials(found); });
  }
  catalogueBase_ = options.catalogueBase ? *options.catalogueBase : tester_.catalogue;
  SetUpHistory(options.historyPath.empty() ? DefaultHistoryPath() : options.historyPath);
  SetUpCollection();
  SetUpCapture();
  history_.Load(DataIni());
  form_->SetAddressHistory(history_.Entries());
  RestoreWindowPlace();
  form_->Panes()->Apply(tester_);

  clock_ = std::make_unique<QTimer>(this);
  clock_->setObjectName(U(ctl::kClock));
  clock_->setInterval(800);
  // A loaded test that fixes the date keeps it.
  connect(clock_.get(), &QTimer::timeout, this, [this, wall = std::move(options.wallClock)] {
    if (!loaded_ || !loaded_->test.date) ClockTick(model_, wall);
  });
  clock_->start();
}

MainWindow::~MainWindow() {
  // Fetches still running end soon; their answers are dropped with the window.
  if (listStop_) *listStop_ = true;
  if (infoStop_) *infoStop_ = true;
  // QWidget's destructor hides the children after this class's members are gone: the panel's
  // signals must not reach this window then.
  if (historyPanel_) historyPanel_->disconnect();
  model_.RemoveListener(chooserListener_);
  for (const QPointer<QDockWidget>& dock : docks_)
    if (dock) dock->disconnect(this);
  if (captureDock_) captureDock_->disconnect();
}

std::string MainWindow::DataIni() const {
  return folders_.settingsDir + "/data.ini";
}

void MainWindow::RestoreWindowPlace() {
  // The form at its design size with the status bar below it, unless a size is remembered.
  setMinimumSize(480, 320);
  const int width = tester_.windowWidth.value_or(0), height = tester_.windowHeight.value_or(0);
  if (width > 0 && height > 0)
    resize(width, height);
  else
    resize(1220, 661 + statusBar()->sizeHint().height());
  move(50, 50);
  if (tester_.windowMaximized) setWindowState(windowState() | Qt::WindowMaximized);
  RestoreDocks();
}

void MainWindow::KeepOnScreen() {
  QScreen* screen = this->screen();
  if (!screen || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
  const QRect avail = screen->availableGeometry();
  const QRect frame = frameGeometry();
  // Before the window manager framed the window, allow for a title bar.
  const int frameWidth = frame.width() - width();
  const int frameHeight = frame.height() == height() ? 32 : frame.height() - height();
  // Smaller than the screen first, then moved onto it; the form scrolls in what is left.
  QSize size = this->size().boundedTo(
      QSize(avail.width() - frameWidth, avail.height() - frameHeight).expandedTo(minimumSize()));
  if (size != this->size()) resize(size);
  QPoint at = frame.topLeft();
  if (at.y() + size.height() + frameHeight > avail.bottom() + 1)
    at.setY(std::max(avail.top(), avail.bottom() + 1 - size.height() - frameHeight));
  if (at.x() + size.width() + frameWidth > avail.right() + 1)
    at.setX(std::max(avail.left(), avail.right() + 1 - size.width() - frameWidth));
  if (at != frame.topLeft()) move(at);
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::Show) KeepOnScreen();
  if (event->type() == QEvent::WindowActivate && !activatedOnce_) {
    activatedOnce_ = true;
    // After the activation is through, so the window is drawn before the fetch starts.
    QTimer::singleShot(0, this, [this] { OnFirstActivated(); });
  }
  return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // The running handler finishes first (its exchange cut short), then the window closes.
    closePending_ = true;
    cancel_ = true;
    if (listStop_) *listStop_ = true;
    event->ignore();
    return;
  }
  if (closingStarted_) {
    event->accept();
    return;
  }
  closingStarted_ = true;
  captureDock_->Stop();
  if (infoStop_) *infoStop_ = true;
  // The window goes at once; the save (data.ini, the credential store) runs on a worker on a
  // copy of the fields, and the program ends when it has (or after kClosingSaveLimit). A
  // credential lookup still on its way is waited for first, so that its value is saved.
  NoteWindowPlace();
  form_->Panes()->Note(tester_);
  std::shared_ptr<FieldModel> fields = CopyFormFields(model_);
  // A loaded test's values are the test's: the form's own from before it are remembered.
  if (formBeforeLoad_) formBeforeLoad_->ApplyTo(*fields);
  runWorker_.request_stop();
  RunThenCallback(
      this,
      [fields, store = secrets_, dir = folders_.settingsDir, tester = tester_, addresses = history_,
       pending = credentialsApplied_ ? std::shared_future<Credentials>() : credentials_,
       loaded = loadedCredentials_] {
        if (pending.valid() && pending.wait_for(kCredentialWait) == std::future_status::ready)
          ApplyCredentials(*fields, pending.get(), loaded);
        return SaveOnClosing(*fields, dir, store.get(), tester, addresses);
      },
      [this](SaveResult saved) {
        closingSaveDone_ = true;
        // A failed save is told, and the program ends all the same.
        if (!saved.ok) {
          ShowMessage(this, SaveFailureText(saved));
        } else if (saved.linkReplaced) {
          ShowMessage(this, LinkReplacedText("data.ini"));
        }
        FinishClosing();
      });
  QTimer::singleShot(kClosingSaveLimit, this, [this] { FinishClosing(); });
  if (help_) help_->close();
  if (decoder_) decoder_->close();
  event->accept();
}

void MainWindow::NoteWindowPlace() {
  const QSize normal = isMaximized() ? normalGeometry().size() : size();
  tester_.windowWidth = normal.width();
  tester_.windowHeight = normal.height();
  tester_.windowMaximized = isMaximized();
  const QByteArray state = saveState(kWindowStateVersion).toBase64();
  tester_.windowState.assign(state.constData(), static_cast<size_t>(state.size()));
}

void MainWindow::OpenHelpPage(const std::string& pathText) {
  std::string address = HelpPageAddress(folders_.helpRoot, pathText);
  model_.SetText(ctl::kHelpView, Gbk(address));
  if (!help_) help_ = std::make_unique<HelpWindow>();
  help_->ShowPage(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
}

void MainWindow::OpenDecodeTool() {
  if (!decoder_) decoder_ = std::make_unique<DecodeTool>(model_, this);
  decoder_->Open();
}

// Esc ends a running exchange first; without one it leaves a history entry shown in the panes.
void MainWindow::CancelExchange() {
  if (busy_) {
    cancel_ = true;
    if (listStop_) *listStop_ = true;
  } else if (infoStop_) {
    *infoStop_ = true;
  } else {
    ReturnToLivePanes();
  }
}

void MainWindow::BeginExchange() {
  busy_ = true;
  cancel_ = false;
  // A pick in the chooser meanwhile would change the selection without loading its parameters.
  QWidget* focused = focusWidget();
  bool refocus = focused == form_->SendButton() || focused == form_->FetchButton() ||
                 focused == form_->Chooser();
  refocus_ = refocus ? focused : nullptr;
  form_->SendButton()->setEnabled(false);
  form_->FetchButton()->setEnabled(false);
  form_->Chooser()->setEnabled(false);
  ShowTrustWarning({});
  focusMovedTo_ = focusWidget();
  form_->CancelButton()->setEnabled(true);
}

void MainWindow::EndExchange() {
  busy_ = false;
  form_->SendButton()->setText(U("发送测试"));
  form_->SendButton()->setEnabled(true);
  form_->FetchButton()->setEnabled(true);
  form_->Chooser()->setEnabled(true);
  form_->CancelButton()->setEnabled(false);
  // Back where it was, unless the user has put the focus elsewhere meanwhile.
  if (refocus_ && focusWidget() == focusMovedTo_) refocus_->setFocus();
  refocus_ = nullptr;
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

void MainWindow::ShowStatus(const QString& text) {
  form_->Status()->setTextFormat(Qt::PlainText);
  form_->Status()->setText(text);
}

void MainWindow::ShowTrustWarning(const std::string& warning) {
  trustWarning_->setText(QString::fromStdString(warning));
  trustWarning_->setVisible(!warning.empty());
}

void MainWindow::AddStatusNote(const QString& note) {
  QLabel* status = form_->Status();
  if (status->text().isEmpty()) {
    ShowStatus(note);
  } else if (status->textFormat() == Qt::RichText) {
    status->setText(status->text() + U("；") + note.toHtmlEscaped());
  } else {
    status->setText(status->text() + U("；") + note);
  }
}

// The catalogue's exchanges run on a worker: no event pump, a stop flag of their own.
CatalogueEnv MainWindow::MakeCatalogueEnv() {
  CatalogueEnv env;
  env.runDir = folders_.settingsDir;
  env.baseAddress = catalogueBase_;
  ApplyLimits(env.exchange, env.exchange.connectTimeoutMs);
  return env;
}

// [tester] max_time and connect_timeout; without a connect_timeout the exchange keeps its own
// (15 s for a send, 3 s for the catalogue).
void MainWindow::ApplyLimits(ExchangeOptions& options, long defaultConnectMs) const {
  options.tls = TrustOfSettings(tester_, folders_.settingsDir);
  options.maxTimeMs = SecondsToMs(tester_.maxTimeSeconds);
  options.connectTimeoutMs = tester_.connectTimeoutSeconds
                                 ? SecondsToMs(*tester_.connectTimeoutSeconds)
                                 : defaultConnectMs;
}

void MainWindow::OpenSettings() {
  if (settingsDialog_) {
    settingsDialog_->raise();
    settingsDialog_->activateWindow();
    return;
  }
  settingsDialog_ = new SettingsDialog(tester_, this);
  settingsDialog_->setAttribute(Qt::WA_DeleteOnClose);
  connect(settingsDialog_, &QDialog::accepted, this, [this] {
    if (!settingsDialog_) return;
    tester_ = settingsDialog_->Settings();
    catalogueBase_ = tester_.catalogue;
    UpdateHistoryRecorder();
    ShowStatus(U("设置已更新，从下一次请求起生效，关闭程序时保存到 data.ini"));
  });
  settingsDialog_->open();
}

QDialog* MainWindow::SettingsDialogShown() const {
  return settingsDialog_.data();
}

void MainWindow::OnFetchClicked() {
  if (busy_) return;
  BeginExchange();
  ShowStatus(U("正在获取 API 列表…"));
  // A pick's info still on its way would fill the rows the list's info fills now.
  if (infoStop_) *infoStop_ = true;
  infoStop_.reset();
  beforePick_.reset();
  ++picks_;
  listStop_ = std::make_shared<std::atomic<bool>>(false);
  CatalogueEnv env = MakeCatalogueEnv();
  env.exchange.cancel = listStop_.get();
  RunThenCallback(
      this, [env, stop = listStop_] { return FetchCatalogueList(env); },
      [this](CatalogueAnswer answer) { OnCatalogueList(std::move(answer)); });
}

void MainWindow::ReportCatalogue() {
  if (!listReport_) {
    ShowStatus({});
    return;
  }
  const ExchangeReport& r = *listReport_;
  QString summary = QString::fromStdString(ExchangeSummary(r));
  size_t count = model_.Items(ctl::kApiChooser).size();
  if (!r.Answered() || r.httpStatus != 200)
    ShowStatus(U("无法获取 API 列表：") + summary);
  else if (count == 0)
    ShowStatus(U("API 列表为空（%1）").arg(summary));
  else
    ShowStatus(U("已获取 %1 个 API 接口（%2）").arg(count).arg(summary));
}

// The pick's info comes on a worker while the chooser stays usable: a later pick, or an edit of
// the api value or the rows meanwhile, makes this answer stale and it changes nothing.
void MainWindow::OnApiChosen() {
  if (busy_) return;
  if (infoStop_) *infoStop_ = true;
  infoStop_ = std::make_shared<std::atomic<bool>>(false);
  const uint64_t pick = ++picks_;
  NotePickBefore();
  ShowTrustWarning({});
  const Text api = model_.GetText(ctl::kApiChooser);
  // The panes show another API's result now.
  if (lastRequest_ && lastRequest_->Api() != api) MarkPreviousResults(this, true);
  std::vector<Text> rows = CatalogueRows(model_);
  CatalogueEnv env = MakeCatalogueEnv();
  env.exchange.cancel = infoStop_.get();
  ++infoLoads_;
  RunThenCallback(
      this, [env, api, stop = infoStop_] { return FetchCatalogueInfo(env, api); },
      [this, pick, rows = std::move(rows)](CatalogueAnswer answer) {
        --infoLoads_;
        OnCatalogueInfo(pick, rows, std::move(answer));
      });
}

void MainWindow::OnSavePresets() {
  // Until the editor holds the file, saving would replace pacr.ini with an empty editor.
  if (!presetsLoaded_) return;
  LinkHandling links = LinkHandling::None;
  if (!SavePresets(model_, MakeCatalogueEnv(), &links))
    ShowStatus(U("预设值未能保存：无法写入 pacr.ini"));
  else if (links == LinkHandling::Replaced)
    ShowStatus(U("预设值已保存；") + LinkReplacedText("pacr.ini"));
  else
    ShowStatus(U("预设值已保存到 pacr.ini"));
}

// The list fetch, then (when it has ended) the presets into their editor.
void MainWindow::OnFirstActivated() {
  if (!busy_) {
    OnFetchClicked();
    return;
  }
  LoadPresetsEditor(model_, MakeCatalogueEnv());
  presetsLoaded_ = true;
}

}  // namespace drelk::gui
