// The find bar (Ctrl+F) over the pane in view: the text to find, next and previous, the count of
// matches. The search runs on a worker over a copy of the pane's bytes held by the worker, so a
// 100 MiB pane never freezes the window; a newer request stops the older one between chunks and
// the older answer is dropped.
#pragma once

#include <QFrame>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/text_search.h"
#include "model/pane_text.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace drelk::gui {

// What the find bar searches and shows.
class FindTarget {
 public:
  virtual ~FindTarget() = default;
  // The bytes, held for a worker to read while the target goes on changing.
  virtual std::shared_ptr<const PaneText> SearchText() const = 0;
  // Changes whenever the bytes change.
  virtual uint64_t Generation() const = 0;
  // Where the user is: a search starts from the first match at or after it.
  virtual uint64_t Cursor() const = 0;
  // Selects the bytes [start, start + length) and scrolls them into view.
  virtual void ShowFound(uint64_t start, uint64_t length) = 0;
};

class FindBar : public QFrame {
  Q_OBJECT
 public:
  // Positions kept for next and previous; beyond them next scans on and previous from the last.
  static constexpr size_t kKeptMatches = 1 << 20;

  explicit FindBar(QWidget* parent = nullptr);
  ~FindBar() override;

  // The target to search from now on (the pane in view); null: none. `guard` is the target's
  // widget: once it is gone the bar forgets the target.
  void SetTarget(FindTarget* target, QWidget* guard);
  // Shows the bar with the focus in its field, the field's text selected.
  void Open();

  void FindNext();
  void FindPrevious();
  // Counts anew (after the text or the target changed).
  void Refresh();

  // What the bar knows: the matches counted, the one shown (0-based; -1 for none).
  uint64_t Count() const { return count_; }
  int64_t Current() const { return current_; }
  // A count or a step beyond the kept positions is running on a worker.
  bool Searching() const { return searching_ || stepping_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TextSearch Search() const;
  bool TargetUnchanged(uint64_t generation) const;
  void Show(int64_t index, uint64_t start);
  void UpdateCount();
  // Goes `steps` matches on from `from` on a worker, then shows the one reached as `index`; none
  // reached: `index` 0 (the first) when `wrap`, else nothing.
  void StepBeyond(int64_t index, uint64_t from, int64_t steps, bool wrap);
  // Stops the worker that `stop` watches and gives a fresh flag for the next one.
  static std::shared_ptr<std::atomic<bool>> Renew(std::shared_ptr<std::atomic<bool>>& stop);

  QLineEdit* text_;
  QCheckBox* case_;
  QLabel* count_label_;
  QTimer* pending_;
  FindTarget* target_ = nullptr;
  QPointer<QWidget> guard_;
  // The last count: for which text and generation, how many, the first kKeptMatches starts.
  uint64_t generation_ = 0;
  QString counted_;
  bool countedCase_ = false;
  bool valid_ = false;
  uint64_t count_ = 0;
  std::vector<uint64_t> starts_;
  int64_t current_ = -1;
  uint64_t currentStart_ = 0;
  bool searching_ = false;
  bool stepping_ = false;
  uint64_t request_ = 0;  // bumped by every change of what is asked, to drop a running count
  uint64_t step_ = 0;     // bumped by every step beyond the kept positions
  std::shared_ptr<std::atomic<bool>> countStop_, stepStop_;  // the running workers' stop flags
};

}  // namespace drelk::gui
