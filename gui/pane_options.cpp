/*
 * Holds one set of view choices and pushes each change to all the panes at once. The panes' menu
 * signals, the zoom shortcuts and the stored settings end in the same three setters, which record
 * the choice and then hand it on. Apply feeds the setters from the settings; Note copies the
 * recorded values back out.
 */
#include "gui/pane_options.h"

#include <QFontInfo>
#include <QShortcut>
#include <algorithm>

#include "gui/transcript_pane.h"

namespace drelk::gui {

PaneOptions::PaneOptions(QWidget* window, std::vector<TranscriptPane*> panes)
    : QObject(window), panes_(std::move(panes)) {
  if (!panes_.empty()) {
    // Taken before a size is applied, since SetFontSize builds each font from this one.
    defaultFont_ = panes_.front()->font();
    // The size as drawn: the desktop may give the font in pixels.
    defaultSize_ = std::max(kPaneFontSmallest, QFontInfo(defaultFont_).pointSize());
  }
  for (TranscriptPane* pane : panes_) {
    connect(pane, &TranscriptPane::wrapChosen, this, &PaneOptions::SetWrap);
    connect(pane, &TranscriptPane::jsonViewChosen, this, &PaneOptions::SetJsonView);
  }
  auto key = [this, window](const QKeySequence& keys, int steps) {
    auto* shortcut = new QShortcut(keys, window);
    connect(shortcut, &QShortcut::activated, this, [this, steps] { Zoom(steps); });
  };
  key(QKeySequence::ZoomIn, 1);
  key(QKeySequence(Qt::CTRL | Qt::Key_Equal), 1);  // the + key without Shift
  key(QKeySequence::ZoomOut, -1);
  key(QKeySequence(Qt::CTRL | Qt::Key_0), 0);
}

void PaneOptions::SetWrap(bool on) {
  wrap_ = on;
  for (TranscriptPane* pane : panes_) pane->SetWrap(on);
}

void PaneOptions::SetJsonView(bool on) {
  json_ = on;
  // The choice is recorded even when no pane offers the JSON view, so Note still stores it.
  for (TranscriptPane* pane : panes_)
    if (pane->JsonOffered()) pane->SetJsonView(on);
}

void PaneOptions::SetFontSize(std::optional<int> points) {
  if (points) points = std::clamp(*points, kPaneFontSmallest, kPaneFontLargest);
  // Clamped first, then compared: a size equal to the default is kept as none. With a default of
  // 10 and 11 within the limits, one step up gives 11 and one step down gives none again, so the
  // settings don't pin a size.
  if (points == defaultSize_) points.reset();
  fontSize_ = points;
  QFont font = defaultFont_;
  if (points) font.setPointSize(*points);
  for (TranscriptPane* pane : panes_) pane->setFont(font);
}

void PaneOptions::Apply(const TesterSettings& settings) {
  SetWrap(settings.wrap);
  SetJsonView(settings.jsonView);
  SetFontSize(settings.paneFontSize);
}

void PaneOptions::Note(TesterSettings& settings) const {
  settings.wrap = wrap_;
  settings.jsonView = json_;
  settings.paneFontSize = fontSize_;
}

// Steps of a point; 0 back to the desktop's size.
void PaneOptions::Zoom(int steps) {
  if (steps == 0)
    SetFontSize(std::nullopt);
  else
    SetFontSize(fontSize_.value_or(defaultSize_) + steps);
}

}  // namespace drelk::gui
