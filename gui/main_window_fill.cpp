// The window's bulk changes of the form and their undo: the "表单" menu in the status bar with
// "撤销填表" (Ctrl+Z while no field is being edited), "粘贴 curl 命令" (Ctrl+Shift+V in the address
// box).
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>
#include <array>

#include "codec/charset.h"
#include "collection/import_curl.h"
#include "gui/gbk_qt.h"
#include "gui/main_form.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/test_form.h"
#include "model/control_names.h"

namespace drelk::gui {

void MainWindow::SetUpFormMenu() {
  formMenu_ = new QMenu(this);
  formMenu_->setObjectName(U(fill::kMenu));
  undoAction_ = new QAction(U("撤销填表"), this);
  undoAction_->setObjectName(U(fill::kUndo));
  // A field being edited takes Ctrl+Z for its own undo first (its shortcut override).
  undoAction_->setShortcut(QKeySequence::Undo);
  undoAction_->setShortcutContext(Qt::WindowShortcut);
  undoAction_->setToolTip(
      U("把表单恢复到上一次整体填写（选择 API、载入历史记录或测试文件、"
        "粘贴 curl 命令）之前的样子"));
  undoAction_->setEnabled(false);
  connect(undoAction_, &QAction::triggered, this, &MainWindow::UndoFill);
  addAction(undoAction_);
  formMenu_->addAction(undoAction_);

  pasteCurlAction_ = new QAction(U("粘贴 curl 命令"), this);
  pasteCurlAction_->setObjectName(U(fill::kPasteCurl));
  pasteCurlAction_->setToolTip(
      U("把剪贴板里的 curl 命令（浏览器的“复制为 cURL”或本程序的复制为 curl "
        "命令）填入地址、方法、协议头和参数（地址框里 Ctrl+Shift+V）"));
  connect(pasteCurlAction_, &QAction::triggered, this, &MainWindow::PasteCurlCommand);
  formMenu_->addAction(pasteCurlAction_);
  if (auto* address = findChild<QComboBox*>(U(ctl::kAddress))) {
    auto* paste = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), address, nullptr,
                                nullptr, Qt::WidgetWithChildrenShortcut);
    connect(paste, &QShortcut::activated, this, &MainWindow::PasteCurlCommand);
  }

  auto* button = new QToolButton;
  button->setObjectName(U(fill::kMenuButton));
  button->setText(U("表单"));
  button->setPopupMode(QToolButton::InstantPopup);
  button->setMenu(formMenu_);
  button->setToolTip(U("表单的整体操作：撤销填表、粘贴 curl 命令、保存为测试文件"));
  statusBar()->insertPermanentWidget(1, button);

  // The chooser's index before the latest pick: a pick has changed it when its signal comes.
  chooserListener_ = model_.AddListener([this](const FieldChange& change) {
    if (change.name != ctl::kApiChooser) return;
    if (change.what != FieldChange::What::Index && change.what != FieldChange::What::Items) return;
    const int now = model_.GetIndex(ctl::kApiChooser);
    if (now == chooserNow_) return;
    chooserBefore_ = chooserNow_;
    chooserNow_ = now;
    chooserMoved_ = true;
  });
  chooserNow_ = model_.GetIndex(ctl::kApiChooser);
}

uint64_t MainWindow::KeepUndoStep(const FormState& before) {
  const uint64_t step = undo_.Keep(before, model_);
  undoAction_->setEnabled(undo_.CanUndo());
  return step;
}

void MainWindow::NotePickBefore() {
  // Picks in a row before an answer came: the form before the first of them.
  if (beforePick_) return;
  // A pick of the item already chosen moves nothing.
  beforePick_ = FormState::Of(model_);
  if (chooserMoved_) beforePick_->SetIndex(ctl::kApiChooser, chooserBefore_);
  chooserMoved_ = false;
}

void MainWindow::KeepPickUndoStep() {
  if (!beforePick_) return;
  KeepUndoStep(*beforePick_);
  beforePick_.reset();
}

void MainWindow::UndoFill() {
  if (busy_) return;
  beforePick_.reset();
  // A pick's answer still on its way would fill the form again.
  if (infoStop_) *infoStop_ = true;
  ++picks_;
  const bool undone = undo_.Undo(model_);
  chooserMoved_ = false;
  if (undone) OnFillUndone();
  undoAction_->setEnabled(undo_.CanUndo());
  ShowStatus(undone ? U("已撤销填表：表单恢复到整体填写之前") : U("没有可撤销的填表"));
}

void MainWindow::PasteCurlCommand() {
  if (busy_) return;
  const std::string line = QApplication::clipboard()->text().toStdString();
  if (QString::fromStdString(line).trimmed().isEmpty()) {
    ShowStatus(U("剪贴板里没有 curl 命令"));
    return;
  }
  // The parameter is decoded with the form's mode and password, else in whichever mode reads.
  ImportOptions options;
  options.mode = CipherModeAt(model_.GetIndex(ctl::kSendMode));
  options.password = model_.GetText(ctl::kPassword);
  std::array<std::string*, 7> names = {&options.names.api,     &options.names.date,
                                       &options.names.md5,     &options.names.mutualkey,
                                       &options.names.session, &options.names.maxoror,
                                       &options.names.fixed7};
  for (int k = 1; k <= 7; ++k) {
    const Text name = model_.GetText(FixedName(k));
    *names[static_cast<size_t>(k - 1)] = name.empty() ? std::string() : Utf8(name);
  }
  ImportResult result = ImportCurlCommand(line, options);
  if (!result.Ok() && !result.noParameter) {
    options.mode.reset();
    if (ImportResult detected = ImportCurlCommand(line, options); detected.Ok())
      result = std::move(detected);
  }
  if (!result.Ok() && result.test.url.empty()) {
    ShowMessage(this, U("未能导入 curl 命令：") + QString::fromStdString(result.refusal));
    return;
  }
  ReturnToLivePanes();
  const FormState before = FormState::Of(model_);
  std::string error;
  bool filled = false;
  if (result.Ok()) {
    filled = LoadTestIntoForm(model_, result.test, automatic_, &error);
    // Row 4's value goes to the form (for the next send), never into a test file.
    if (filled && !result.mutualkey.empty()) model_.SetText(FixedValue(4), Gbk(result.mutualkey));
  } else {
    filled = LoadAddressAndHeadersIntoForm(model_, result.test, &error);
  }
  if (!filled) {
    ShowMessage(this, U("未能导入 curl 命令：") + QString::fromStdString(error));
    return;
  }
  KeepUndoStep(before);
  QString status = result.Ok()
                       ? U("已从 curl 命令填入表单")
                       : U("只填入了地址、方法和协议头：") + QString::fromStdString(result.refusal);
  for (const std::string& note : result.notes) status += U("；") + QString::fromStdString(note);
  ShowStatus(status);
}

}  // namespace drelk::gui
