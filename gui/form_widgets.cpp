#include "gui/form_widgets.h"

#include <QMouseEvent>

namespace drelk::gui {

ClickLabel::ClickLabel(const QString& text, On on, QWidget* parent)
    : QLabel(text, parent), on_(on) {}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
  pressed_ = true;
  event->accept();
  if (on_ == On::Press) emit triggered();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(event);
  event->accept();
  bool wasPressed = pressed_;
  pressed_ = false;
  // A release that ends a drag elsewhere is not a click.
  if (on_ == On::Release && wasPressed && rect().contains(event->position().toPoint()))
    emit triggered();
}

void ApiChooser::showPopup() {
  QComboBox::showPopup();
  open_ = true;
}

void ApiChooser::hidePopup() {
  QComboBox::hidePopup();
  if (!open_) return;
  open_ = false;
  emit listClosed();
}

}  // namespace drelk::gui
