// The main window form's client area and how its controls follow its size.
#pragma once

#include <QRect>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <vector>

namespace drelk::gui {

// The form's design size.
inline constexpr int kFormWidth = 1220;
inline constexpr int kFormHeight = 661;

// The form's client area. At the design size every control stands at its design place; a larger
// area moves or grows the anchored controls by what it has beyond the design size, so the right
// column takes the room and the left column stays as designed. While a dock beside the form
// takes room, the right column gives way up to a set width: the anchored controls narrow, the
// left column still stays as designed.
class FormCanvas : public QWidget {
 public:
  enum Anchor {
    kGrowWidth = 1,
    kGrowHeight = 2,
    kFollowRight = 4,
    kFollowBottom = 8,
    kNarrowInPlace = 16,  // with kFollowRight: narrows from its right edge when giving way
  };

  // Anchors `w` from its present (design) place, in its parent's coordinates.
  void AddAnchor(QWidget* w, int anchors) { anchored_.push_back({w, w->geometry(), anchors}); }
  // The right column may be up to `pixels` narrower than designed; 0: never.
  void GiveWay(int pixels) {
    giveWay_ = std::max(0, pixels);
    setMinimumWidth(kFormWidth - giveWay_);
    Place();
  }
  // Called after each placing with the width beyond the design size (negative while giving way).
  void OnPlaced(std::function<void(int)> placed) { placed_.push_back(std::move(placed)); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Place();
  }

 private:
  void Place() {
    const int dw = std::max(-giveWay_, width() - kFormWidth);
    const int dh = std::max(0, height() - kFormHeight);
    for (const Anchored& a : anchored_) {
      QRect r = a.design;
      const bool narrowInPlace = dw < 0 && (a.anchors & kNarrowInPlace);
      if (a.anchors & kFollowRight) r.translate(narrowInPlace ? 0 : dw, 0);
      if (narrowInPlace) r.setWidth(std::max(0, r.width() + dw));
      if (a.anchors & kFollowBottom) r.translate(0, dh);
      if (a.anchors & kGrowWidth) r.setWidth(r.width() + dw);
      if (a.anchors & kGrowHeight) r.setHeight(r.height() + dh);
      a.widget->setGeometry(r);
    }
    for (const auto& placed : placed_) placed(dw);
  }

  struct Anchored {
    QWidget* widget;
    QRect design;
    int anchors;
  };
  std::vector<Anchored> anchored_;
  std::vector<std::function<void(int)>> placed_;
  int giveWay_ = 0;
};

}  // namespace drelk::gui
