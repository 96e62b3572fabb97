#include "gui/form_widgets.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <algorithm>

#include "gui/gbk_qt.h"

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

OneLineLabel::OneLineLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(false);
  copy_ = new QAction(U("复制"), this);
  copy_->setObjectName(QStringLiteral("copy"));
  connect(copy_, &QAction::triggered, this,
          [this] { QApplication::clipboard()->setText(selectedText()); });
  copyAll_ = new QAction(U("复制全部"), this);
  copyAll_->setObjectName(QStringLiteral("copyAll"));
  connect(copyAll_, &QAction::triggered, this,
          [this] { QApplication::clipboard()->setText(WholeText()); });
}

int OneLineLabel::ShortestWidth() const {
  return fontMetrics().averageCharWidth() * 12;
}

QSize OneLineLabel::minimumSizeHint() const {
  const QSize own = QLabel::minimumSizeHint();
  return QSize(std::min(own.width(), ShortestWidth()), own.height());
}

bool OneLineLabel::IsRich() const {
  return textFormat() == Qt::RichText ||
         (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
}

bool OneLineLabel::IsCut() const {
  return !text().isEmpty() && sizeHint().width() > width();
}

QString OneLineLabel::WholeText() const {
  return IsRich() ? QTextDocumentFragment::fromHtml(text()).toPlainText() : text();
}

bool OneLineLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (!IsCut()) {
      QToolTip::hideText();
      event->ignore();
      return true;
    }
    // As rich text, so that the tip wraps to a readable width instead of running off the screen.
    const QString tip = IsRich() ? QStringLiteral("<p>%1</p>").arg(text())
                                 : QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>")
                                       .arg(text().toHtmlEscaped());
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
    return true;
  }
  return QLabel::event(event);
}

void OneLineLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!IsCut()) return;
  // The "…" over the end of what is shown, on the label's own background.
  QPainter painter(this);
  const QString dots = U("…");
  const QRect area = contentsRect();
  const int w = fontMetrics().horizontalAdvance(dots) + fontMetrics().averageCharWidth();
  const QRect end(area.right() + 1 - w, area.top(), w, area.height());
  painter.fillRect(end, palette().brush(backgroundRole()));
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(end, Qt::AlignRight | Qt::AlignVCenter, dots);
}

void OneLineLabel::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  copy_->setEnabled(hasSelectedText());
  copyAll_->setEnabled(!text().isEmpty());
  menu.addAction(copy_);
  menu.addAction(copyAll_);
  menu.exec(event->globalPos());
}

int CompactTabStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                 const QWidget* widget) const {
  const int value = QProxyStyle::pixelMetric(metric, option, widget);
  // Room for the caption's sides: a third of the usual, at least half a character.
  if (metric == PM_TabBarTabHSpace && widget)
    return std::max(value / 3, widget->fontMetrics().averageCharWidth() / 2);
  return value;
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
