// Saving a pane's text to a file the user names, in GBK (the bytes as they are) or in UTF-8.
#pragma once

#include <QString>
#include <optional>
#include <string_view>
#include <vector>

class QDateTime;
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

// The file dialog, opened on `proposed` (a folder and a file name in it): a name, and the charset
// as its file type ("GBK 编码" first, "UTF-8 编码"). Nothing when the user cancels.
std::optional<SaveChoice> AskSaveFile(QWidget* parent, const QString& proposed = {});

// The name "保存到文件…" proposes for a pane's text saved at `at`: the pane's name and the local
// time, "解密后数据-20240501-102233.txt".
QString ProposedFileName(const QString& pane, const QDateTime& at);

// A GBK text as the pieces it is held in.
using TextPieces = std::vector<std::string_view>;

// Writes the text to `path`, replacing the file atomically: the bytes as they are for GBK, piece
// by piece; converted for UTF-8 (line ends and every character kept; a byte that is no GBK
// character becomes U+FFFD, as the pane shows it).
SaveOutcome SaveTextToFile(const TextPieces& gbk, const QString& path, SaveCharset charset);

// The pane menu's "保存到文件…": asks (in `folder`, the home folder when empty, proposing
// `name`), saves, and tells in the message box what went wrong (or that bytes had to be
// replaced). The path of the file written; nothing when none was.
std::optional<QString> SaveWithDialog(QWidget* parent, const TextPieces& gbk, const QString& folder,
                                      const QString& name);

}  // namespace drelk::gui
