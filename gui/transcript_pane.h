// A transcript pane: a read-only pane view over its field's bytes in the model, with "复制全部"
// and "保存到文件…" for the whole text.
#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "codec/text.h"
#include "gui/find_bar.h"
#include "gui/pane_view.h"

class QAction;
class QKeySequence;
class QMenu;

namespace drelk::gui {

class TranscriptPane : public PaneView, public FindTarget {
  Q_OBJECT
 public:
  // Shows the pane text that `source` gives (bound by FieldBinding::BindPane).
  explicit TranscriptPane(Source source, QWidget* parent = nullptr);
  // `full` gives the whole text of the pane's field, for copying and saving, until a source is
  // set.
  explicit TranscriptPane(std::function<const drelk::Text&()> full, QWidget* parent = nullptr);
  ~TranscriptPane() override;

  // Shows the text `other` gives (a history entry's pane) in place of the field's, with a tinted
  // background, until ShowFieldText. The field's changes meanwhile are noted, not shown, and the
  // field itself is never touched; copying, saving, finding and the views work on the text shown.
  void ShowInstead(Source other);
  // Back to the field's text, at the place the view had over it when nothing changed meanwhile.
  void ShowFieldText();
  bool ShowsInstead() const { return static_cast<bool>(instead_); }

  // Marks the text in view as the previous send test's: dimmed, with "上一次的结果" over it (and
  // in the pane's accessible description). It stays in view while the field is cleared, until
  // the field's new text comes or UnmarkPrevious. Nothing for an empty pane or while another
  // text is shown instead.
  void MarkPrevious();
  void UnmarkPrevious();
  bool MarkedPrevious() const { return marked_; }

  // The whole text of the field (not just what is shown), as a Qt string with LF line ends.
  QString FullText() const;
  // Writes the field's exact bytes to `path` (replacing it atomically); false on failure, with
  // the reason in `reason` when one is given.
  bool SaveFullText(const QString& path, QString* reason = nullptr) const;
  // The field's bytes as the pieces they are held in.
  std::vector<std::string_view> FullPieces() const;

  // Actions the owner adds to the end of the pane's menu (the send pane's own); their shortcuts
  // work while the pane has the focus, as the pane's own do. The pane does not own them.
  void AddExtraActions(const QList<QAction*>& actions);

  // "保存到文件…": `pane` names the pane in the proposed file name; `folder` gives the folder the
  // dialog opens in (empty: the home folder); `saved` hears of every file written.
  void SetSaving(QString pane, std::function<QString()> folder,
                 std::function<void(const QString& path)> saved);

  // The pane's menu at `globalPos`, as a right click, the menu key or Shift+F10 opens it.
  void OpenMenu(const QPoint& globalPos);

  // What the pane shows, LF line ends (long lines as their head and note).
  QString toPlainText() const { return ShownText(); }
  bool isReadOnly() const { return true; }

  // The field's text: the view shows it, or (in the JSON view) its indented form.
  void SetSource(Source source) override;
  void TextReplaced() override;
  void TextAppended(std::string_view piece) override;

  // The JSON view, offered in the menu of the pane that asks for it (the decrypted pane): while
  // on, the field's text is shown indented when it is JSON, and as it is otherwise, with a note
  // why. Only the view changes: "复制全部", saving and the field keep the exact bytes.
  void OfferJsonView() {
    jsonOffered_ = true;
    addAction(actions_.json);
  }
  bool JsonOffered() const { return jsonOffered_; }
  void SetJsonView(bool on);
  bool JsonView() const { return json_; }
  bool JsonShown() const { return jsonShown_; }

  // The find bar's target: the bytes in view (the indented text in the JSON view).
  std::shared_ptr<const PaneText> SearchText() const override;
  uint64_t Generation() const override { return PaneView::Generation(); }
  uint64_t Cursor() const override { return SelectionStart(); }
  void ShowFound(uint64_t start, uint64_t length) override { ShowRange(start, start + length); }

 signals:
  void findRequested();                // "查找…" in the menu
  void viewNote(const QString& text);  // a word for the status bar about the view
  void wrapChosen(bool on);            // "自动换行" in the menu
  void jsonViewChosen(bool on);        // "JSON 格式化" in the menu

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The menu's actions, made once and kept on the pane so that their shortcuts work.
  QAction* AddPaneAction(const char* text, const QKeySequence& keys, std::function<void(bool)> run,
                         bool checkable = false);
  void MakeActions();
  void SaveToFile();
  void AddHexEntry(QMenu& menu);
  // The text the pane stands for: the field's, or the one shown instead.
  const PaneText* FieldText() const;
  // A source over that text.
  Source OwnSource() const;
  // The menu entries of the view: find, wrap, the JSON view.
  void AddViewActions(QMenu& menu);
  // Shows the field's text indented when the JSON view is on and it is JSON; the indenting runs
  // on a worker and only the newest answer is shown, then the view goes to `place` when given.
  void RebuildJsonView(std::optional<Place> place = std::nullopt);
  // Back from the previous text to the field's, indexing it anew.
  void DropMark();
  void PlaceMarkLabel();

  std::function<const drelk::Text&()> full_;
  QList<QAction*> extraActions_;
  struct {
    QAction *copy, *selectAll, *copyAll, *save, *find, *wrap, *json, *hex;
  } actions_{};
  QString paneName_;
  std::function<QString()> saveFolder_;
  std::function<void(const QString&)> saved_;
  Source field_;
  Source instead_;
  Place livePlace_;           // where the view stood over the field's text
  bool liveChanged_ = false;  // the field changed while another text was shown
  PaneText json_text_;
  bool json_ = false, jsonShown_ = false, jsonOffered_ = false, rebuildDue_ = false;
  uint64_t fieldChanges_ = 0;
  uint64_t jsonRebuilds_ = 0;  // bumped by every indenting started: only the newest is shown
  std::shared_ptr<std::atomic<bool>> jsonStop_;  // stops the indenting running, when one is
  // The previous send test's text while it is marked: the field's as it was, and what was shown
  // of it (its indented form in the JSON view).
  bool marked_ = false;
  PaneText previousField_, previousShown_;
  bool previousIndented_ = false;
  QWidget* markLabel_ = nullptr;
};

// Marks (or unmarks) every transcript pane of `window` as showing the previous send test.
void MarkPreviousResults(QWidget* window, bool on);

// What the hex view of the wire pane dumps: the bytes sent, then the bytes received, without the
// headings around them.
std::vector<PaneView::HexPart> WirePaneHexParts(const PaneText& text);

}  // namespace drelk::gui
