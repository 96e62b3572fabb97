// Saving a pane's text to a file the user names, in GBK (the bytes as they are) or in UTF-8.
#pragma once

#include <QString>
#include <optional>
#include <string_view>
#include <vector>

class QWidget;

namespace drelk::gui {

enum class SaveCharset { Gbk, Utf8 };

struct SaveChoice {
  QString path;
  SaveCharset charset = SaveCharset::Gbk;
};

struct SaveOutcome {
  bool ok = false;
  QString reason;       // why not, when not ok
  size_t replaced = 0;  // UTF-8: bytes that were no GBK character, written as U+FFFD
};

// The file dialog: a name, and the charset as its file type ("GBK 编码" first, "UTF-8 编码").
// Nothing when the user cancels.
std::optional<SaveChoice> AskSaveFile(QWidget* parent);

// A GBK text as the pieces it is held in.
using TextPieces = std::vector<std::string_view>;

// Writes the text to `path`, replacing the file atomically: the bytes as they are for GBK, piece
// by piece; converted for UTF-8 (line ends and every character kept; a byte that is no GBK
// character becomes U+FFFD, as the pane shows it).
SaveOutcome SaveTextToFile(const TextPieces& gbk, const QString& path, SaveCharset charset);

// The pane menu's "保存到文件…": asks, saves, and tells in the message box what went wrong (or
// that bytes had to be replaced).
void SaveWithDialog(QWidget* parent, const TextPieces& gbk);

}  // namespace drelk::gui
