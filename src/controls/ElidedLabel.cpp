/*
 * Draws one line of text elided in the middle to fit the width the layout gives, while text()
 * keeps the whole text. The tooltip is refreshed on each SetText and each resize, so it holds the
 * whole text only while the shown text differs from it.
 */
#include "controls/ElidedLabel.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace tiprex::controls {

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
  // The Ignored horizontal policy lets the layout shrink the label below its text's width, so a
  // long path cannot widen the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TElidedLabel::SetText(const QString& text) {
  setText(text);
  UpdateToolTip();
  update();
}

QSize TElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

QSize TElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()};
}

QString TElidedLabel::ShownText(int width) const {
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(width, 0));
}

void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect room = contentsRect();
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(room, static_cast<int>(alignment()), ShownText(room.width()));
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  UpdateToolTip();
}

void TElidedLabel::UpdateToolTip() {
  // Comparing with text() leaves the tooltip empty whenever the whole text fits.
  setToolTip(ShownText(contentsRect().width()) == text() ? QString() : text());
}

}  // namespace tiprex::controls
