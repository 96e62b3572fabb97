// GBK texts to and from Qt strings: the one place where the window's strings meet the model's.
#pragma once

#include <QString>
#include <string_view>

#include "codec/text.h"

namespace drelk::gui {

// Every valid GBK character is decoded; a byte that is not part of one shows as U+FFFD, so
// nothing disappears from view.
QString FromGbk(std::string_view gbk);

// The GBK text of a Qt string; characters GBK cannot hold are dropped.
Text ToGbk(const QString& text);

// A fixed UTF-8 source text (a text or a control name) as a Qt string.
inline QString U(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Line ends: the model holds CR LF, Qt's text widgets LF.
QString FromGbkLines(std::string_view gbk);
Text ToGbkLines(const QString& text);

}  // namespace drelk::gui
