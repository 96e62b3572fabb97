// The window's bulk changes of the form and their undo: the "表单" menu in the status bar with
// "撤销填表" (Ctrl+Z while no field is being edited).
#include <QAction>
#include <QMenu>
#include <QStatusBar>
#include <QToolButton>

#include "gui/gbk_qt.h"
#include "gui/main_form.h"
#include "gui/main_window.h"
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

  auto* button = new QToolButton;
  button->setObjectName(U(fill::kMenuButton));
  button->setText(U("表单"));
  button->setPopupMode(QToolButton::InstantPopup);
  button->setMenu(formMenu_);
  button->setToolTip(U("表单的整体操作：撤销填表"));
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

}  // namespace drelk::gui
