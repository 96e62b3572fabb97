// Controls of the form that Qt lacks as such: a clickable label, a one-line label for text from
// outside and the API chooser.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QProxyStyle>

class QAction;

namespace drelk::gui {

// A label that reacts to the left mouse button: on its press, or on its release over the label.
class ClickLabel : public QLabel {
  Q_OBJECT
 public:
  enum class On { Press, Release };
  ClickLabel(const QString& text, On on, QWidget* parent = nullptr);

 signals:
  void triggered();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  On on_;
  bool pressed_ = false;
};

// A one-line label for text that comes from outside or grows with it (a status line with its
// notices, a server's reason, a file name): it asks for no more than a few characters of width,
// so a long text never widens its window; what does not fit is cut, with "…" drawn at the cut.
// text() stays the whole text, plain or rich; the tooltip shows it whole while it is cut, and
// "复制全部" in the label's menu copies it whole.
class OneLineLabel : public QLabel {
  Q_OBJECT
 public:
  explicit OneLineLabel(QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;
  // About a dozen characters: room for the start of a text and the "…".
  int ShortestWidth() const;
  // The text does not fit in the label's width.
  bool IsCut() const;
  // The text as it reads: a rich text without its markup.
  QString WholeText() const;
  QAction* CopyAllAction() const { return copyAll_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool IsRich() const;
  QAction* copy_;
  QAction* copyAll_;
};

// An empty widget that asks for a fixed width: room kept free beside a tab strip.
class EmptyRoom : public QWidget {
  Q_OBJECT
 public:
  explicit EmptyRoom(int width, QWidget* parent = nullptr) : QWidget(parent), width_(width) {}
  void SetRoomWidth(int width) {
    if (width == width_) return;
    width_ = width;
    updateGeometry();
  }
  QSize sizeHint() const override { return QSize(width_, 1); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  int width_;
};

// The application's style with tabs padded less than it pads them: more of each caption shows in
// a tab strip short of room.
class CompactTabStyle : public QProxyStyle {
  Q_OBJECT
 public:
  using QProxyStyle::QProxyStyle;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
};

// A selector that also tells when its open list closes, however it was closed (Qt also calls
// hidePopup when the box merely hides; that is no list closing).
class ApiChooser : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
  void hidePopup() override;

 signals:
  void listClosed();

 private:
  bool open_ = false;
};

}  // namespace drelk::gui
