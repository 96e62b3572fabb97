// Controls of the form that Qt lacks as such: a clickable label and the API chooser.
#pragma once

#include <QComboBox>
#include <QLabel>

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
