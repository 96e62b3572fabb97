// The main window's form: every control at its place, bound to the field model. It builds into
// the QMainWindow it is given, as a designer form would, and turns the user's actions into
// signals; what an action does is up to whoever listens.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/text.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPalette;
class QStatusBar;
class QTabWidget;
class QPushButton;
class QWidget;

namespace drelk {
class FieldModel;
}

namespace drelk::gui {

class FieldBinding;
class FindBar;
class FormCanvas;
class PaneOptions;
class TranscriptPane;

class MainForm : public QObject {
  Q_OBJECT
 public:
  // Builds the central widget, the status bar's widgets and the keyboard shortcuts of `window`
  // and binds the fields to `model`, which must outlive the form. The widgets belong to
  // `window`; the form only keeps pointers to them.
  MainForm(QMainWindow* window, FieldModel& model);
  ~MainForm() override;

  QPushButton* SendButton() const { return send_; }          // 按钮2
  QPushButton* FetchButton() const { return fetch_; }        // 按钮1
  QComboBox* Chooser() const { return chooser_; }            // 组合框_api接口
  QPushButton* CancelButton() const { return cancel_; }      // 按钮_取消
  QPushButton* SettingsButton() const { return settings_; }  // 按钮_设置
  QLabel* Status() const { return status_; }                 // 标签_状态
  QCheckBox* ShowPasswordBox() const { return showPassword_; }

  // The address box's list, newest first; the box's text stays as it is. Picking an entry puts
  // that address into the field.
  void SetAddressHistory(const std::vector<Text>& entries);

  // The panes' column may be up to `pixels` narrower than designed (a dock beside the form takes
  // the room); the left column keeps its place and size. 0: the design width at least.
  void GivePanesWay(int pixels);
  // The help marks' and the links' colours from `palette`, readable on it.
  void ApplyOwnColours(const QPalette& palette);

  // The find bar and the pane it searches (the one in view when it was opened).
  FindBar* Finder() const { return findBar_; }
  void OpenFind();
  // The panes' shared view options.
  PaneOptions* Panes() const { return paneOptions_; }

 signals:
  void sendClicked();         // 按钮2, Ctrl+Enter
  void fetchClicked();        // 按钮1
  void apiChosen();           // a pick in 组合框_api接口, or its list closed; the model has it
  void savePresetsClicked();  // 按钮3
  void cancelClicked();       // 按钮_取消, Esc
  void settingsClicked();     // 按钮_设置
  void helpPageRequested(const std::string& pathText);  // a help mark or 按钮4: "/html/…"
  void decodeToolRequested();                           // 按钮_解码工具, Ctrl+D
  void paneNote(const QString& text);  // a word about a pane's view for the status bar

 private:
  // The form's controls, a screen at a time, in the form's order.
  void BuildForm(QMainWindow* window);
  FormCanvas* BuildCanvas(QMainWindow* window);
  void BuildInterfaceTabs(QWidget* form);
  void BuildInterfacePage(QTabWidget* tabs);
  void BuildEncryptionPage(QTabWidget* tabs);
  void BuildParameterTabs(QWidget* form);
  void BuildFixedRows(QWidget* page);
  void BuildHeaderRows(QWidget* page);
  void BuildOwnRows(QTabWidget* tabs);
  void BuildPresetsPage(QTabWidget* tabs);
  void BuildFormButtons(QWidget* form);
  QTabWidget* BuildTranscriptTabs(FormCanvas* form);
  void BuildHostingLink(FormCanvas* form, QTabWidget* transcripts);
  void BuildBottomGroup(FormCanvas* form);
  // The pieces the screens are made of.
  void AddHelpMark(QWidget* parent, std::string_view name, int x, int y);
  QLabel* AddLinkLabel(QWidget* parent, std::string_view name, const char* text, const char* url,
                       int x, int y, int w, int h);
  QLineEdit* AddLineEdit(QWidget* parent, std::string_view name, int x, int y, int w);
  void AddRow(QWidget* group, int k, const std::string& name, const std::string& value, int dx);
  void AddAddressHistory(QComboBox* address);
  // The status bar and its pieces.
  void BuildStatusBar(QMainWindow* window);
  void AddStatusLine(QStatusBar* bar);
  void AddShowPasswordBox(QStatusBar* bar);
  void AddCancelButton(QStatusBar* bar);
  void AddSettingsButton(QStatusBar* bar);
  void AddShortcuts(QMainWindow* window);
  void AddDecodeToolButton(QMainWindow* window);
  // The find bar over the pane in view (Ctrl+F), and the panes' own view entries.
  void AddFindBar(QMainWindow* window, QTabWidget* transcripts);

  FieldModel& model_;
  std::unique_ptr<FieldBinding> binding_;
  QPushButton* send_ = nullptr;
  QPushButton* fetch_ = nullptr;
  QComboBox* chooser_ = nullptr;
  QLineEdit* password_ = nullptr;
  QComboBox* address_ = nullptr;
  std::vector<Text> addressHistory_;
  std::vector<TranscriptPane*> panes_;  // by page of 选择夹3
  QTabWidget* transcripts_ = nullptr;
  FormCanvas* canvas_ = nullptr;
  FindBar* findBar_ = nullptr;
  PaneOptions* paneOptions_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* settings_ = nullptr;
  QLabel* status_ = nullptr;
  QCheckBox* showPassword_ = nullptr;
};

}  // namespace drelk::gui
