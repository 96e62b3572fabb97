// The main window: the form's controls bound to the field model, its life cycle and events.
#pragma once

#include <QMainWindow>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/field_model.h"
#include "app/secret_store.h"
#include "catalogue/catalogue.h"
#include "net/http_exchange.h"
#include "pipeline/send_test.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;

namespace drelk::gui {

class FieldBinding;
class HelpWindow;

// What the window takes from outside; the defaults are the installed program's.
struct MainWindowOptions {
  std::string runDir;                                 // empty: the executable's folder
  std::string catalogueBase = kCatalogueBaseAddress;  // the catalogue server
  std::unique_ptr<SecretStore> secrets;               // null: the default per-user store
  std::string exePath = "/proc/self/exe";             // whose digest fills the md5 value
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Runs the creation steps: the transcript page in view, the themed look, the executable
  // digest, the settings with the machine code after the address, the clock.
  explicit MainWindow(MainWindowOptions options = {});
  ~MainWindow() override;

  FieldModel& Model() { return model_; }
  const std::string& RunDir() const { return runDir_; }

  // Opens the help window (made once, kept) on the page `pathText` ("/html/…").
  void OpenHelpPage(const std::string& pathText);
  // The help window, once a page was opened; null before.
  HelpWindow* Help() const { return help_.get(); }

  // True while a send test or a catalogue exchange runs.
  bool Busy() const { return busy_; }
  // Ends a running exchange (Esc, the "取消" button).
  void CancelExchange();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildForm();
  void BuildStatusBar();
  void KeepOnScreen();
  void OnSendClicked();
  void OnFetchClicked();
  void OnApiChosen();
  void OnSavePresets();
  void OnFirstActivated();
  void BeginExchange();
  void EndExchange();
  CatalogueEnv MakeCatalogueEnv(EventPump* pump);
  void ReportCatalogue();

  FieldModel model_;
  std::string runDir_;
  std::string catalogueBase_;
  std::unique_ptr<SecretStore> secrets_;
  FieldBinding* binding_ = nullptr;
  std::unique_ptr<HelpWindow> help_;
  SendTest sendTest_;
  QTimer* clock_ = nullptr;
  QPushButton* sendButton_ = nullptr;
  QPushButton* fetchButton_ = nullptr;
  QComboBox* chooser_ = nullptr;
  QWidget* refocus_ = nullptr;       // one of the three above that had the focus when disabled
  QWidget* focusMovedTo_ = nullptr;  // where the focus went then
  QPushButton* cancelButton_ = nullptr;
  QCheckBox* showPassword_ = nullptr;
  QLabel* status_ = nullptr;
  std::atomic<bool> cancel_{false};
  bool busy_ = false;
  bool closePending_ = false;
  bool activatedOnce_ = false;
  bool presetsLoaded_ = false;
  int catalogueReports_ = 0;
  std::optional<ExchangeReport> listReport_;
};

}  // namespace drelk::gui
