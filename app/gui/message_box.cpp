#include "app/gui/message_box.h"

#include <QMessageBox>

namespace drelk::gui {

namespace {

MessageBoxHook& Hook() {
  static MessageBoxHook hook;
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

}  // namespace drelk::gui
