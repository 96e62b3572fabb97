#include "app/gui/transcript_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMenu>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>

#include "app/gui/gbk_qt.h"

namespace drelk::gui {

TranscriptPane::TranscriptPane(std::function<const Text&()> full, QWidget* parent)
    : QPlainTextEdit(parent), full_(std::move(full)) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setUndoRedoEnabled(false);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setFamilies({QStringLiteral("Noto Sans Mono CJK SC"), mono.family()});
  mono.setStyleHint(QFont::Monospace);
  setFont(mono);
}

void TranscriptPane::Reset(std::string_view text) {
  clear();
  lineBytes_ = 0;
  lineCut_ = false;
  noteStart_ = -1;
  pendingCr_ = false;
  Show(text);
}

void TranscriptPane::AppendPiece(std::string_view piece) {
  if (piece.empty()) return;
  Show(piece);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TranscriptPane::InsertShown(const QString& text) {
  if (text.isEmpty()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
}

void TranscriptPane::UpdateNote() {
  QString note = QString::fromUtf8(
                     "  …【此行共 %1 字节，只显示开头；右键“复制全部”或“保存到文件…”可得全部内容】")
                     .arg(lineBytes_);
  QTextCursor cursor(document());
  if (noteStart_ >= 0) {
    cursor.setPosition(noteStart_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  } else {
    cursor.movePosition(QTextCursor::End);
    noteStart_ = cursor.position();
  }
  cursor.insertText(note);
}

void TranscriptPane::Show(std::string_view piece) {
  // Splits the piece into line pieces; each shown part is decoded on its own, so a long line is
  // never decoded beyond its head.
  size_t i = 0;
  if (pendingCr_) {
    pendingCr_ = false;
    if (!piece.empty() && piece[0] == '\n') {
      ++i;  // CR LF split over two pieces
      InsertShown(QStringLiteral("\n"));
      lineBytes_ = 0;
      lineCut_ = false;
      noteStart_ = -1;
    } else if (!lineCut_) {
      InsertShown(QStringLiteral("\r"));
      ++lineBytes_;
    } else {
      ++lineBytes_;
    }
  }
  while (i < piece.size()) {
    size_t nl = piece.find('\n', i);
    size_t end = nl == std::string_view::npos ? piece.size() : nl;
    size_t lineEnd = end;
    if (nl != std::string_view::npos && end > i && piece[end - 1] == '\r') --lineEnd;
    if (nl == std::string_view::npos && lineEnd > i && piece[lineEnd - 1] == '\r') {
      pendingCr_ = true;  // wait for the next piece to tell whether an LF follows
      --lineEnd;
    }
    std::string_view part = piece.substr(i, lineEnd - i);
    if (!lineCut_) {
      size_t room = kShownLineBytes - lineBytes_;
      if (part.size() <= room) {
        InsertShown(FromGbk(part));
      } else {
        // Cut at a character boundary.
        size_t cut = 0;
        while (cut < part.size()) {
          size_t len = GbkUnitLength(part, cut);
          if (cut + len > room) break;
          cut += len;
        }
        InsertShown(FromGbk(part.substr(0, cut)));
        lineCut_ = true;
      }
    }
    lineBytes_ += part.size();
    if (lineCut_) UpdateNote();
    if (nl == std::string_view::npos) break;
    InsertShown(QStringLiteral("\n"));
    lineBytes_ = 0;
    lineCut_ = false;
    noteStart_ = -1;
    i = nl + 1;
  }
}

QString TranscriptPane::FullText() const {
  return full_ ? FromGbkLines(full_()) : QString();
}

bool TranscriptPane::SaveFullText(const QString& path) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const Text empty;
  const Text& text = full_ ? full_() : empty;
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
    return false;
  return file.commit();
}

void TranscriptPane::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
  menu->addSeparator();
  menu->addAction(QString::fromUtf8("复制全部"), this,
                  [this] { QApplication::clipboard()->setText(FullText()); });
  menu->addAction(QString::fromUtf8("保存到文件…"), this, [this] {
    QString path = QFileDialog::getSaveFileName(this, QString::fromUtf8("保存到文件"));
    if (!path.isEmpty()) SaveFullText(path);
  });
  menu->exec(event->globalPos());
}

}  // namespace drelk::gui
