// The main window: its life cycle and what the user's actions on the form do (the exchanges and
// their state, the status bar's texts, the help window).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "catalogue/catalogue.h"
#include "gui/window_tasks.h"
#include "model/address_history.h"
#include "model/auto_values.h"
#include "model/field_model.h"
#include "model/folders.h"
#include "model/history.h"
#include "model/secret_store.h"
#include "model/settings.h"
#include "model/tester_settings.h"
#include "net/http_exchange.h"
#include "pipeline/history_entry.h"
#include "pipeline/send_request.h"
#include "pipeline/send_run.h"
#include "pipeline/transcript.h"

class QDialog;
class QLabel;
class QTimer;

namespace drelk::gui {

class DecodeTool;
class HelpWindow;
class CaptureDock;
class HistoryPanel;
class MainForm;
class SettingsDialog;

// The colour of the status bar's warnings: readable on the light status bar, not an error red.
inline constexpr const char* kWarningColour = "#b35900";

// What the window takes from outside; the defaults are the installed program's.
struct MainWindowOptions {
  // The run's folders. Given: these. Else a run directory given: a portable run there. Else
  // decided for the executable's folder (DecideFolders).
  std::optional<Folders> folders;
  std::string runDir;
  // The catalogue server; none: [tester] catalogue of data.ini, else the built-in one.
  std::optional<std::string> catalogueBase;
  std::unique_ptr<SecretStore> secrets;    // null: the default per-user store
  std::string exePath = "/proc/self/exe";  // whose digest fills the md5 value
  WallClock wallClock;                     // the clock's time; empty: the system's
  std::string historyPath;                 // the history database; empty: DefaultHistoryPath()
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Runs the creation steps: the transcript page in view, the themed look, the executable
  // digest, the settings with the machine code after the address, the clock.
  explicit MainWindow(MainWindowOptions options = {});
  ~MainWindow() override;

  FieldModel& Model() { return model_; }
  const std::string& RunDir() const { return folders_.runDir; }
  // Where the settings, the presets and the help pages are.
  const Folders& RunFolders() const { return folders_; }

  // Opens the help window (made once, kept) on the page `pathText` ("/html/…").
  void OpenHelpPage(const std::string& pathText);
  // The help window, once a page was opened; null before.
  HelpWindow* Help() const { return help_.get(); }

  // Opens the decoding tool (made once, kept) with the form's mode and password.
  void OpenDecodeTool();
  // The decoding tool, once opened; null before.
  DecodeTool* Decoder() const { return decoder_.get(); }

  // True while a send test or a catalogue exchange runs, and from the first activation until
  // its catalogue fetch has ended and the presets are shown.
  bool Busy() const { return busy_ || infoLoads_ > 0 || (activatedOnce_ && !presetsLoaded_); }
  // Waits until the credential store's answer at start is in the two credential fields, at
  // most kCredentialWait; at once when it is. A send test calls it before its input checks, so
  // that a password still on its way is not taken for an empty one.
  void WaitForCredentials();
  static constexpr std::chrono::milliseconds kCredentialWait{3000};
  // True once the closing save has ended (written or failed), after the window hid.
  bool ClosingSaveDone() const { return closingSaveDone_; }
  // The closing save ends the program within this time, even when it has not finished.
  static constexpr std::chrono::milliseconds kClosingSaveLimit{10000};
  // Ends a running exchange (Esc, the "取消" button).
  void CancelExchange();

  // Opens the settings dialog of [tester] (the status bar's "设置…"); what it takes counts from
  // the next exchange on and is saved on closing. The dialog while it is open, else null.
  void OpenSettings();
  QDialog* SettingsDialogShown() const;
  // [tester] as the window holds it.
  const TesterSettings& Settings() const { return tester_; }

  // The history panel (the status bar's "历史" shows and hides it).
  HistoryPanel* History() const { return historyPanel_; }
  // The "抓包" dock (the status bar's "抓包" shows and hides it).
  CaptureDock* Capture() const { return captureDock_; }
  // True while the window's panes show a history entry (read-only) instead of the live texts.
  bool ShowsHistoryEntry() const;
  // Back to the live panes, as they were; the field model was never changed by the entry.
  void ReturnToLivePanes();
  // Waits until the send tests recorded so far are written, then lists them in the panel.
  void FlushHistory();
  // The send pane's "复制为 curl 命令" (and, with `decrypt`, "复制为 curl 命令（含解密）", its
  // reply piped into drelk-cli decrypt) to the clipboard: with a history entry in view, that
  // entry's request as its wire record keeps it (none when the record was cut); else after a
  // send test the request that went out, byte for byte; before one, the request the fields make
  // now with the window's trust options (a refusal of the input checks shows the box a send
  // shows). The status bar says which.
  void CopySendAsCurl(bool decrypt = false);
  // The send pane's "导出测试向量…": asks for a file and writes the vectors of the last send test
  // (or, before one, of the request the fields make now), with the password only while
  // "显示密码" is on.
  void ExportTestVectors();

 signals:
  // The window has closed and its save has ended, or kClosingSaveLimit has passed: the program
  // may end now.
  void finished();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string DataIni() const;
  // The remembered size and maximized state, or the design size; at (50, 50).
  void RestoreWindowPlace();
  // Smaller than the screen's free area when needed, then moved onto it.
  void KeepOnScreen();
  void AddSendPaneEntries();  // the send pane's menu: copy as curl, test vectors
  // The window's normal size and maximized state into [tester] as the window holds it.
  void NoteWindowPlace();
  void OnSendClicked();
  void OnFetchClicked();
  void OnApiChosen();
  void OnSavePresets();
  void OnFirstActivated();
  void BeginExchange();
  void EndExchange();
  void ShowStatus(const QString& text);  // the status bar's text; empty clears it
  // The status bar's warning of an unverified https exchange (UTF-8), in the warning colour;
  // empty hides it.
  void ShowTrustWarning(const std::string& warning);
  // The send test's summary, a status that is not 2xx and the reply's warnings marked.
  void ShowSendStatus(const SendTranscript& result);
  // `note` after what the status bar says.
  void AddStatusNote(const QString& note);
  CatalogueEnv MakeCatalogueEnv();
  void OnCatalogueList(CatalogueAnswer answer);
  void OnCatalogueInfo(uint64_t pick, const std::vector<Text>& rowsAtPick, CatalogueAnswer answer);
  void NoteCatalogueReports(const std::vector<ExchangeReport>& reports);
  void ApplyStartCredentials(const Credentials& fromStore);
  void FinishClosing();
  void ApplyLimits(ExchangeOptions& options, long defaultConnectMs) const;
  void ReportCatalogue();
  void SetUpHistory(std::string path);
  void UpdateHistoryRecorder();
  void RecordSendTest(const SendRequest& request, const SendTranscript& transcript);
  // A stage the send's worker made, appended to its pane.
  void ShowStage(const SendRequest& request, drelk::TranscriptPane pane,
                 const TranscriptStage& stage);
  // The send's result, from its worker: the wire and decrypted panes, the status, the history.
  void FinishSend(std::shared_ptr<const SendRequest> request,
                  std::shared_ptr<SendTranscript> result);
  void ShowHistoryProblem(const QString& text);
  // The panel's shown entry into the window's panes, or the live texts back; the marker with it.
  void OnHistoryShown();
  void SetUpCapture();
  // The dock's picked exchange into the window's panes, or the live texts back.
  void OnCaptureShown();
  void LoadFromHistory(const HistoryEntry& entry);
  void ResendFromHistory(const HistoryEntry& entry);

  Folders folders_;
  std::string catalogueBase_;
  TesterSettings tester_;
  std::shared_ptr<SecretStore> secrets_;  // shared with the workers that use it
  // Destroyed bottom up: the form (its binding listens to the model) and the clock (its tick
  // writes the model) go before the model; the widgets go after all members, with QMainWindow.
  FieldModel model_;
  std::unique_ptr<MainForm> form_;
  std::unique_ptr<QTimer> clock_;  // a child of the window, so that it is found by its name
  std::unique_ptr<HelpWindow> help_;
  std::unique_ptr<DecodeTool> decoder_;
  QPointer<SettingsDialog> settingsDialog_;
  AddressHistory history_;
  QWidget* refocus_ = nullptr;       // the send or fetch button or the chooser, if it had the
                                     // focus when an exchange disabled them
  QWidget* focusMovedTo_ = nullptr;  // where the focus went then
  std::atomic<bool> cancel_{false};
  bool busy_ = false;
  bool closePending_ = false;
  bool activatedOnce_ = false;
  bool presetsLoaded_ = false;
  // The stop flag of the running catalogue list fetch, and of the latest info load.
  std::shared_ptr<std::atomic<bool>> listStop_, infoStop_;
  uint64_t picks_ = 0;  // the number of the latest pick, whose info alone may fill the rows
  int infoLoads_ = 0;   // info loads still on their way
  // The credential fields as the start wrote them from data.ini, and the store's answer.
  Credentials loadedCredentials_;
  std::shared_future<Credentials> credentials_;
  bool credentialsApplied_ = false, credentialsWaited_ = false;
  bool closingStarted_ = false, closingSaveDone_ = false, finished_ = false;
  std::optional<ExchangeReport> listReport_;
  std::string historyPath_;
  HistoryPanel* historyPanel_ = nullptr;       // a child of the window
  CaptureDock* captureDock_ = nullptr;         // a child of the window
  std::unique_ptr<HistoryRecorder> recorder_;  // none while [tester] history=0
  QWidget* historyShown_ = nullptr;            // the status bar's marker of an entry in view
  QLabel* historyShownText_ = nullptr;
  std::string catalogueWarning_;    // TrustWarning of any of the catalogue exchange's requests
  QLabel* trustWarning_ = nullptr;  // beside the status text, owned by the status bar
  // The last completed send test, for its test vectors and copy as curl.
  std::shared_ptr<const SendRequest> lastRequest_;
  std::shared_ptr<const SendTranscript> lastTranscript_;
  double sendDisplaySeconds_ = 0;  // the running send's pane writing so far
  // The running send; destroyed first, so that a window closed meanwhile stops and waits for it.
  std::jthread sendWorker_;
};

}  // namespace drelk::gui
