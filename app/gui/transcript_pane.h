// A transcript pane: read-only, selectable, monospace, fed incrementally from the model.
#pragma once

#include <QPlainTextEdit>
#include <functional>
#include <string_view>

#include "codec/text.h"

namespace drelk::gui {

class TranscriptPane : public QPlainTextEdit {
  Q_OBJECT
 public:
  // Lines longer than this many bytes show only their head and a note of their full size: a
  // multi-megabyte line would stall the text layout.
  static constexpr size_t kShownLineBytes = 16 * 1024;

  // `full` gives the whole text of the pane's field, for copying and saving.
  explicit TranscriptPane(std::function<const Text&()> full, QWidget* parent = nullptr);

  // Shows `text` in place of everything shown so far.
  void Reset(std::string_view text);
  // Shows `piece` at the end and scrolls there.
  void AppendPiece(std::string_view piece);

  // The whole text of the field (not just what is shown), as a Qt string with LF line ends.
  QString FullText() const;
  // Writes the field's exact bytes to `path` (replacing it atomically); false on failure.
  bool SaveFullText(const QString& path) const;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Show(std::string_view piece);
  void InsertShown(const QString& text);
  void UpdateNote();

  std::function<const Text&()> full_;
  size_t lineBytes_ = 0;    // bytes of the last line so far
  bool lineCut_ = false;    // the last line passed kShownLineBytes
  int noteStart_ = -1;      // document position of the last line's size note
  bool pendingCr_ = false;  // a CR ended the last piece: its LF may come next
};

}  // namespace drelk::gui
