// The program's message box: the text, a question-mark icon, one OK button, the caption "信息：",
// modal. Tests replace the hook to read and answer the box.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace drelk::gui {

using MessageBoxHook =
    std::function<void(QWidget* parent, const QString& caption, const QString& text)>;

// Shows `text` and returns once the user has closed the box.
void ShowMessage(QWidget* parent, const QString& text);

// Replaces how boxes are shown; an empty hook restores the real box. Gives the previous hook.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// A question before something that cannot be undone: the text, "确定" and "取消" (the default),
// modal. True when the user chose "确定". Tests replace the hook to read and answer it.
using ConfirmHook = std::function<bool(QWidget* parent, const QString& text)>;
bool AskToConfirm(QWidget* parent, const QString& text);
ConfirmHook SetConfirmHook(ConfirmHook hook);

}  // namespace drelk::gui
