// The view options the transcript panes share: wrapping, the JSON view of the pane that offers
// it, and the font size (Ctrl++ / Ctrl+- / Ctrl+0). A choice made in one pane's menu holds for
// every pane; the window remembers them in [tester].
#pragma once

#include <QFont>
#include <QObject>
#include <optional>
#include <vector>

#include "model/tester_settings.h"

class QWidget;

namespace drelk::gui {

class TranscriptPane;

class PaneOptions : public QObject {
  Q_OBJECT
 public:
  // Over `panes`, with the keys on `window`.
  PaneOptions(QWidget* window, std::vector<TranscriptPane*> panes);

  void SetWrap(bool on);
  bool Wrap() const { return wrap_; }
  void SetJsonView(bool on);
  bool JsonView() const { return json_; }
  // The panes' font size in points (kept within kPaneFontSmallest .. kPaneFontLargest); none:
  // the desktop's fixed-width font size.
  void SetFontSize(std::optional<int> points);
  std::optional<int> FontSize() const { return fontSize_; }
  int DefaultFontSize() const { return defaultSize_; }

  // The options from [tester] (at start), and into it (for the closing save).
  void Apply(const TesterSettings& settings);
  void Note(TesterSettings& settings) const;

 private:
  void Zoom(int steps);

  std::vector<TranscriptPane*> panes_;
  bool wrap_ = false, json_ = false;
  std::optional<int> fontSize_;
  QFont defaultFont_;  // the panes' own font, the desktop's fixed-width one
  int defaultSize_ = 10;
};

}  // namespace drelk::gui
