/*
 * Writes a pane's GBK text to a file the user picks and reports the result. SaveWithDialog drives
 * the rest: it settles the start folder, asks for path and charset, writes through SaveTextToFile,
 * and shows a message when writing failed or bytes had to be replaced. No state is kept between
 * calls. Cancelling and failing both come back as nullopt, so the caller learns only whether a
 * file was written.
 */
#include "gui/pane_save.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include "codec/charset.h"
#include "gui/gbk_qt.h"
#include "gui/message_box.h"

namespace drelk::gui {

namespace {

QString GbkFilter() {
  return QString::fromUtf8("GBK 编码 (*)");
}

QString Utf8Filter() {
  return QString::fromUtf8("UTF-8 编码 (*)");
}

}  // namespace

std::optional<SaveChoice> AskSaveFile(QWidget* parent, const QString& proposed) {
  QString selected = GbkFilter();
  const QString path =
      QFileDialog::getSaveFileName(parent, QString::fromUtf8("保存到文件"), proposed,
                                   GbkFilter() + QStringLiteral(";;") + Utf8Filter(), &selected);
  if (path.isEmpty()) return std::nullopt;
  // The dialog hands back the chosen filter's text in `selected`, so the charset is told by
  // comparing that string; anything but the UTF-8 filter means GBK.
  return SaveChoice{path, selected == Utf8Filter() ? SaveCharset::Utf8 : SaveCharset::Gbk};
}

SaveOutcome SaveTextToFile(const TextPieces& gbk, const QString& path, SaveCharset charset) {
  SaveOutcome outcome;
  QSaveFile file(path);
  bool ok = file.open(QIODevice::WriteOnly);
  // Once a write fails or falls short, ok stays false and the later pieces are skipped.
  auto write = [&file, &ok](std::string_view bytes) {
    ok = ok && file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                   static_cast<qint64>(bytes.size());
  };
  if (charset == SaveCharset::Gbk) {
    for (std::string_view piece : gbk) write(piece);
  } else {
    // Converted whole: a piece may end inside a character.
    std::string whole;
    for (std::string_view piece : gbk) whole.append(piece);
    ConvertReport report;
    const std::string utf8 = ConvertCharset(whole, "gbk", "utf-8", &report);
    if (report.invalidBytes) {
      outcome.replaced = report.invalidBytes;
      // With invalid bytes the converter's result is dropped for FromGbk's, the conversion the
      // pane draws its lines with.
      const QByteArray shown = FromGbk(whole).toUtf8();
      write(std::string_view(shown.constData(), static_cast<size_t>(shown.size())));
    } else {
      write(utf8);
    }
  }
  // commit puts the new file in place of the old one. After a failed write it is not reached, and
  // QSaveFile discards its temporary file, so an existing file keeps its content.
  outcome.ok = ok && file.commit();
  if (!outcome.ok) outcome.reason = file.errorString();
  return outcome;
}

QString ProposedFileName(const QString& pane, const QDateTime& at) {
  return pane + at.toString(QStringLiteral("-yyyyMMdd-HHmmss")) + QStringLiteral(".txt");
}

std::optional<QString> SaveWithDialog(QWidget* parent, const TextPieces& gbk, const QString& folder,
                                      const QString& name) {
  // A folder that is gone since is not offered: the dialog would open somewhere else anyway.
  const QString start = !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
  std::optional<SaveChoice> choice = AskSaveFile(parent, QDir(start).filePath(name));
  if (!choice) return std::nullopt;
  SaveOutcome saved = SaveTextToFile(gbk, choice->path, choice->charset);
  if (!saved.ok) {
    ShowMessage(parent,
                QString::fromUtf8("未能保存到文件“%1”：%2").arg(choice->path, saved.reason));
    return std::nullopt;
  }
  if (saved.replaced) {
    ShowMessage(parent, QString::fromUtf8("已保存到文件“%1”；其中 %2 个字节不是 GBK 字符，"
                                          "已写作“\xEF\xBF\xBD”（U+FFFD）")
                            .arg(choice->path)
                            .arg(saved.replaced));
  }
  return choice->path;
}

}  // namespace drelk::gui
