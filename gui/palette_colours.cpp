/*
 * Derives the window's colours from a palette by measuring contrast. Text colours start from a
 * fixed hue that ReadableOn shifts until it stands out; backgrounds start from a palette colour
 * that TintOf tints only as far as the text on it still reads. Both measure with ContrastRatio.
 * Nothing is stored, so a changed palette needs fresh calls.
 */
#include "gui/palette_colours.h"

#include <algorithm>
#include <cmath>

namespace drelk::gui {

namespace {

// Undoes the sRGB curve for a channel from 0 to 1, since luminance is a sum of linear light; near
// black the curve is a straight line.
double Channel(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Dark: white text reads better on it than black text.
bool IsDark(const QColor& background) {
  // Both ratios are equal at l = sqrt(1.05 * 0.05) - 0.05, about 0.179, so a mid grey such as
  // #808080 (about 0.216) already counts as light.
  const double l = RelativeLuminance(background);
  return (1.05 / (l + 0.05)) > ((l + 0.05) / 0.05);
}

QColor Mix(const QColor& a, const QColor& b, double amount) {
  auto mix = [amount](double x, double y) { return x + (y - x) * amount; };
  return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF())),
                          static_cast<float>(mix(a.greenF(), b.greenF())),
                          static_cast<float>(mix(a.blueF(), b.blueF())));
}

}  // namespace

double RelativeLuminance(const QColor& colour) {
  const QColor c = colour.toRgb();
  return 0.2126 * Channel(c.redF()) + 0.7152 * Channel(c.greenF()) + 0.0722 * Channel(c.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& hue, const QColor& background, double ratio) {
  const QColor toward = IsDark(background) ? QColor(Qt::white) : QColor(Qt::black);
  // A little more than the least that reads: what is drawn is rounded to 8 bits a channel.
  for (int step = 0; step <= 40; ++step) {
    // Step 0 is the hue itself, so one that already reads keeps its shade; each later step goes
    // 2.5% further toward white or black.
    const QColor c = Mix(hue, toward, step / 40.0);
    if (ContrastRatio(c, background) >= ratio + 0.05) return QColor(c.rgb());
  }
  return toward;
}

QColor TintOf(const QColor& base, const QColor& hue, const QColor& text, double amount) {
  for (double a = amount; a > 0; a -= 0.02) {
    // Rounded to 8 bits before it is measured, so the colour tested is the one returned. An amount
    // of 0.3 tries 0.3, 0.28 and so on, then falls back to the plain base.
    const QColor c(Mix(base, hue, a).rgb());
    if (ContrastRatio(c, text) >= kTextContrast + 0.05) return c;
  }
  return base;
}

QColor WarningText(const QPalette& palette) {
  const QColor background = palette.color(QPalette::Window);
  return ReadableOn(IsDark(background) ? QColor(0xff, 0xa0, 0x40) : QColor(0xb3, 0x59, 0x00),
                    background);
}

QColor HistoryMarkBackground(const QPalette& palette) {
  return TintOf(palette.color(QPalette::Window), QColor(0xff, 0xd8, 0x60),
                palette.color(QPalette::WindowText),
                IsDark(palette.color(QPalette::Window)) ? 0.25 : 0.35);
}

QColor HistoryMarkText(const QPalette& palette) {
  QPalette marked = palette;
  // With the mark's background set as the window colour, WarningText picks and adjusts its orange
  // for the mark, not for the window around it.
  marked.setColor(QPalette::Window, HistoryMarkBackground(palette));
  return WarningText(marked);
}

QColor HistoryTint(const QPalette& palette) {
  return TintOf(palette.color(QPalette::Base), QColor(0xff, 0xd8, 0x60),
                palette.color(QPalette::Text), IsDark(palette.color(QPalette::Base)) ? 0.2 : 0.3);
}

QColor NoMatchBackground(const QPalette& palette) {
  return TintOf(palette.color(QPalette::Base), QColor(0xff, 0x40, 0x40),
                palette.color(QPalette::Text), IsDark(palette.color(QPalette::Base)) ? 0.3 : 0.2);
}

QColor MarkText(const QPalette& palette) {
  return ReadableOn(QColor(0xd0, 0x00, 0x00), palette.color(QPalette::Window));
}

QColor LinkText(const QPalette& palette) {
  const QColor background = palette.color(QPalette::Window);
  return ReadableOn(IsDark(background) ? QColor(0x70, 0xa8, 0xff) : QColor(0x1a, 0x56, 0xb0),
                    background);
}

CompareColours CompareColoursOf(const QPalette& palette) {
  const QColor base = palette.color(QPalette::Base), text = palette.color(QPalette::Text);
  const double a = IsDark(base) ? 0.3 : 0.35;
  CompareColours c;
  c.changed = TintOf(base, QColor(0xff, 0xd0, 0x20), text, a);
  c.removed = TintOf(base, QColor(0xff, 0x50, 0x50), text, a);
  c.added = TintOf(base, QColor(0x40, 0xc0, 0x40), text, a);
  c.missing = TintOf(base, palette.color(QPalette::Mid), text, 0.5);
  c.changedChars = TintOf(base, QColor(0xff, 0x90, 0x00), text, IsDark(base) ? 0.55 : 0.6);
  return c;
}

}  // namespace drelk::gui
