// The window's own colours (the orange status, the trust warning, the history tint, the find
// bar's no-match mark, the comparison's marks), taken from the palette in use, so that they read
// on a light and on a dark desktop alike.
#pragma once

#include <QColor>
#include <QPalette>

namespace drelk::gui {

// WCAG 2 relative luminance of a colour (its alpha ignored), 0 for black to 1 for white.
double RelativeLuminance(const QColor& colour);
// WCAG 2 contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// The least readable contrast of text against its background.
inline constexpr double kTextContrast = 4.5;

// `hue` made darker on a light background, lighter on a dark one, just enough to read on
// `background` at `ratio` (black or white when even that is not enough).
QColor ReadableOn(const QColor& hue, const QColor& background, double ratio = kTextContrast);
// `base` mixed with `hue` by `amount` (0..1), less where `text` would no longer read on it.
QColor TintOf(const QColor& base, const QColor& hue, const QColor& text, double amount);

// The warning and failure colour of status texts on the window's background: a status that is not
// 2xx, a failed exchange, the reply's warnings, the trust warning.
QColor WarningText(const QPalette& palette);
// The history marker in the status bar: its background, and its text on it.
QColor HistoryMarkBackground(const QPalette& palette);
QColor HistoryMarkText(const QPalette& palette);
// The background of a pane that shows a history entry instead of its own text.
QColor HistoryTint(const QPalette& palette);
// The find field's background when nothing matches.
QColor NoMatchBackground(const QPalette& palette);
// A help mark "*", a link's text: on the window's background.
QColor MarkText(const QPalette& palette);
QColor LinkText(const QPalette& palette);

// The comparison's line backgrounds and the stronger mark of the changed characters.
struct CompareColours {
  QColor changed, removed, added, missing, changedChars;
};
CompareColours CompareColoursOf(const QPalette& palette);

// A colour as a style sheet or HTML takes it: "#rrggbb".
inline QString CssColour(const QColor& c) {
  return c.name(QColor::HexRgb);
}

}  // namespace drelk::gui
