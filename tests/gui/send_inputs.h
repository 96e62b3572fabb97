// What the send tests from the window share: the inputs of a send and the status bar's text.
#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocumentFragment>
#include <string>

#include "codec/charset.h"
#include "model/field_model.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {

// The address, the password and the encryption `mode`, a key, an api and one value of our own.
inline void FillSendInputs(FieldModel& m, const std::string& address, int mode) {
  m.SetText("组合框_内容", address);
  m.SetText("编辑框_加密密码", "pw-1");
  m.SetIndex("组合框_发送加密", mode);
  m.SetText(FixedValue(4), "key-1");
  m.SetText(FixedValue(1), "user.info");
  m.SetText(OwnName(1), "uid");
  m.SetText(OwnValue(1), Gbk("张三"));
}

inline QString StatusText(const WindowUnderTest& t) {
  auto* label = t.Find<QLabel>("标签_状态");
  // A failed exchange or a warning is marked up: the text as the user reads it.
  if (label->textFormat() == Qt::RichText)
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
  return label->text();
}

}  // namespace drelk::test
