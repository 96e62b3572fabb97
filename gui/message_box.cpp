/*
 * Opens modal message and question boxes, or passes the call to an installed function in their
 * place; each setter swaps that function and hands back the one before, so that a caller can put
 * it back later.
 */
#include "gui/message_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace drelk::gui {

namespace {

// Built on the first call and empty until SetMessageBoxHook fills it, so the real box is the
// default.
MessageBoxHook& Hook() {
  static MessageBoxHook hook;
  return hook;
}

ConfirmHook& Confirm() {
  static ConfirmHook hook;
  return hook;
}

}  // namespace

void ShowMessage(QWidget* parent, const QString& text) {
  const QString caption = QString::fromUtf8("信息：");
  if (Hook()) {
    Hook()(parent, caption, text);
    return;
  }
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok, parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
  MessageBoxHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

bool AskToConfirm(QWidget* parent, const QString& text) {
  if (Confirm()) return Confirm()(parent, text);
  QMessageBox box(QMessageBox::Question, QString::fromUtf8("确认："), text,
                  QMessageBox::Ok | QMessageBox::Cancel, parent);
  box.button(QMessageBox::Ok)->setText(QString::fromUtf8("确定"));
  box.button(QMessageBox::Cancel)->setText(QString::fromUtf8("取消"));
  box.setDefaultButton(QMessageBox::Cancel);
  box.setWindowModality(Qt::ApplicationModal);
  // Closing the box with Escape counts as Cancel, hence false.
  return box.exec() == QMessageBox::Ok;
}

ConfirmHook SetConfirmHook(ConfirmHook hook) {
  ConfirmHook previous = std::move(Confirm());
  Confirm() = std::move(hook);
  return previous;
}

}  // namespace drelk::gui
