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
#include <vector>

#include "catalogue/catalogue.h"
#include "collection/send_test.h"
#include "collection/test_file.h"
#include "collection/variables.h"
#include "gui/form_undo.h"
#include "gui/test_form.h"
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
#include "pipeline/request_assembly.h"
#include "pipeline/send_request.h"
#include "pipeline/send_run.h"
#include "pipeline/transcript.h"

class QDialog;
class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QTimer;

namespace drelk::gui {

class CollectionDock;
class DecodeTool;
class HelpWindow;
class CaptureDock;
class HistoryPanel;
class MainForm;
class SettingsDialog;

// Object names of the "表单" menu in the status bar and its actions.
namespace fill {
inline constexpr std::string_view kMenuButton = "按钮_表单";
inline constexpr std::string_view kMenu = "菜单_表单";
inline constexpr std::string_view kUndo = "动作_撤销填表";
inline constexpr std::string_view kPasteCurl = "动作_粘贴curl命令";
inline constexpr std::string_view kSave = "动作_保存测试文件";
inline constexpr std::string_view kSaveAs = "动作_另存为测试文件";
}  // namespace fill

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
  // Where the collections' secrets file is kept; empty: DefaultSecretFolder().
  std::string collectionSecretFolder;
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

  // Every dock of the window comes in here (history, and any panel after it). `dock` needs an
  // objectName: it keys the dock's place, size and floating state, which [tester] window_state
  // keeps from one run to the next. A dock docks on the right of the form only, and takes its
  // room from the panes; the form keeps its place and size. Without a remembered state it starts
  // hidden, floating at `floatingSize` when one is given, else docked.
  void AddDock(QDockWidget* dock, std::optional<QSize> floatingSize = std::nullopt);
  // A checkable button at the right of the status bar that shows and hides `dock` and follows it.
  void AddDockToggle(QDockWidget* dock, std::string_view objectName, std::string_view text,
                     std::string_view tip);
  // How much narrower than designed the panes may get while a dock stands beside them.
  static constexpr int kPanesGiveWay = 456;
  // The version saveState and restoreState give window_state.
  static constexpr int kWindowStateVersion = 1;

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
  // "撤销填表": the form as it was before the latest bulk change still kept (an API's
  // parameters, a history entry, a send test, a curl line); the status bar says when there is
  // none. The "表单" menu and Ctrl+Z while no field is being edited.
  void UndoFill();
  bool CanUndoFill() const { return undo_.CanUndo(); }
  // "粘贴 curl 命令" (the "表单" menu; Ctrl+Shift+V in the address box): the clipboard's curl line
  // into the address, the method, the header rows, the fixed and own rows (an undo step); the
  // parameter decoded with the form's mode and password, else in the mode that reads it; date,
  // md5 and maxoror stay automatic. What was left out is said in the status bar.
  void PasteCurlCommand();

  // The "集合" dock (the status bar's "集合" shows and hides it).
  CollectionDock* Collection() const { return collection_; }
  // Reads the test file on a worker and loads it into the form (an undo step); a refused file
  // is told in a message box. While a test is loaded its sends use the environment's
  // credentials, and the closing save writes the form as it was before the first load.
  void LoadTestFile(const std::filesystem::path& file);
  // The loaded test's file; empty while none is.
  std::filesystem::path LoadedTestFile() const {
    return loaded_ ? loaded_->file : std::filesystem::path();
  }
  // The history panel's "保存为测试文件": the entry's request as a new test file asked for, by the
  // rules of an import (no mutualkey; date, md5 and maxoror left automatic).
  void SaveHistoryEntryAsTest(const HistoryEntry& entry);
  // Ctrl+S: the form into the loaded test's file ("另存为…" when none is loaded); "另存为…": into
  // a new file asked for. Written on a worker; the status bar says where.
  void SaveTestToFile();
  void SaveTestAs();
  // "运行": the dock's selected tests (or all) on a worker, one after the other, captures
  // flowing on; each result marks its test as it comes.
  void RunCollectionTests();
  bool RunningTests() const { return running_; }
  // True while the panes show a run's result (read-only).
  bool ShowsRunResult() const { return resultShown_; }

 signals:
  // The window has closed and its save has ended, or kClosingSaveLimit has passed: the program
  // may end now.
  void finished();

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string DataIni() const;
  // The remembered size and maximized state, or the design size; at (50, 50).
  void RestoreWindowPlace();
  // Smaller than the screen's free area when needed, then moved onto it.
  void KeepOnScreen();
  void AddSendPaneEntries();  // the send pane's menu: copy as curl, test vectors
  void SetUpPaneSaving();     // the panes' "保存到文件…": the folder last used, the status
  // The window's normal size and maximized state into [tester] as the window holds it, with the
  // docks' state.
  void NoteWindowPlace();
  // The docks as [tester] window_state has them; a value that does not restore is ignored.
  void RestoreDocks();
  // The panes give way while a dock is docked and shown beside them.
  void UpdateDockRoom();
  void OnSendClicked();
  void FocusRefusedField(RefusedInput refused);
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
  // Our own colours from the palette in use: the trust warning, the history marker (and, through
  // the form, the help marks and links); again when the palette changes.
  void ApplyOwnColours();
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
  // The "表单" menu, and the chooser's index kept to know the form before a pick.
  void SetUpFormMenu();
  void SetUpCollection();
  void OnTestRead(const std::filesystem::path& file, ParsedSendTest parsed);
  void OnFillUndone();  // the loaded test follows the form back
  void WriteTest(const std::filesystem::path& file, SendTest test);
  // A send while a collection is open: its variables expanded (and a loaded test's credentials
  // taken) on a worker, then StartSend.
  void PrepareCollectionSend(std::shared_ptr<SendRequest> request);
  // The send test of `request` after its input checks.
  void StartSend(std::shared_ptr<SendRequest> request);
  void StoreCollectionSecret(const std::string& name, const std::string& value);
  void FinishRun(size_t passed, size_t failed, const Variables& rootCaptures);
  void ShowRunResult(int row);
  void StopShowingResult();
  // One undo step of the fields that differ from `before` now; its serial, 0 when none was kept.
  uint64_t KeepUndoStep(const FormState& before);
  // The form before a pick (its chooser as it was), kept until the pick's parameters fill it.
  void NotePickBefore();
  void KeepPickUndoStep();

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
  std::vector<QPointer<QDockWidget>> docks_;   // every dock AddDock took
  bool docksRestored_ = false;                 // window_state applied (or found unusable)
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
  FormUndo undo_;
  // The test loaded into the form, and what was loaded before each load's undo step.
  struct LoadedTest {
    std::filesystem::path file;
    SendTest test;
  };
  CollectionDock* collection_ = nullptr;  // a child of the window
  std::optional<LoadedTest> loaded_;
  std::vector<std::pair<uint64_t, std::optional<LoadedTest>>> loadSteps_;
  std::optional<FormState> formBeforeLoad_;  // what the closing save writes while a test is loaded
  AutomaticRows automatic_;                  // rows 3 and 6 as the start filled them
  Variables captures_;                       // the last run's captures at the collection's root
  long collectionSends_ = 0;                 // {{seq}} of the form's sends
  std::string collectionSecretFolder_;
  bool running_ = false;
  bool resultShown_ = false;
  PaneText resultPanes_[kHistoryPaneCount];
  QAction* saveAction_ = nullptr;
  QAction* saveAsAction_ = nullptr;
  QMenu* formMenu_ = nullptr;
  QAction* undoAction_ = nullptr;
  QAction* pasteCurlAction_ = nullptr;
  std::optional<FormState> beforePick_;
  int chooserListener_ = 0, chooserNow_ = -1, chooserBefore_ = -1;
  bool chooserMoved_ = false;  // by a pick since the last one (not by the list or an undo)
  // The running send; destroyed first, so that a window closed meanwhile stops and waits for it.
  std::jthread sendWorker_;
  // The running collection run; stopped (after its test in progress) and waited for first.
  std::jthread runWorker_;
};

}  // namespace drelk::gui
