#include "ui/ZoomChart.h"

#include <algorithm>
#include <cmath>

namespace tiprex::ui {

namespace {

// A legend entry drawn as a check box and the series title in bold in the series'
// colour; the box is ticked while the series is shown.
class CheckLegendItem : public QCPPlottableLegendItem {
 public:
  CheckLegendItem(QCPLegend* legend, QCPAbstractPlottable* series) : QCPPlottableLegendItem(legend, series) {}

 protected:
  void draw(QCPPainter* painter) override {
    const QFont f = parentLegend()->font();
    painter->setFont(f);
    const QFontMetrics fm(f);
    const int box = fm.height() - 4;
    const QRect r = mRect;
    const QRect boxRect(r.x(), r.y() + (r.height() - box) / 2, box, box);
    painter->setPen(QPen(Qt::black, 1));
    painter->setBrush(Qt::white);
    painter->drawRect(boxRect);
    if (mPlottable->visible()) {
      painter->setPen(QPen(Qt::black, 2));
      painter->drawLine(QPointF(boxRect.left() + box * 0.2, boxRect.top() + box * 0.55),
                        QPointF(boxRect.left() + box * 0.42, boxRect.top() + box * 0.8));
      painter->drawLine(QPointF(boxRect.left() + box * 0.42, boxRect.top() + box * 0.8),
                        QPointF(boxRect.left() + box * 0.82, boxRect.top() + box * 0.2));
    }
    painter->setPen(mPlottable->pen().color());
    const QRect textRect(boxRect.right() + parentLegend()->iconTextPadding(), r.y(), fm.horizontalAdvance(mPlottable->name()) + 2, r.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, mPlottable->name());
  }

  QSize minimumOuterSizeHint() const override {
    const QFontMetrics fm(parentLegend()->font());
    const int box = fm.height() - 4;
    QSize s(box + parentLegend()->iconTextPadding() + fm.horizontalAdvance(mPlottable->name()) + 2, fm.height());
    s.rwidth() += mMargins.left() + mMargins.right();
    s.rheight() += mMargins.top() + mMargins.bottom();
    return s;
  }
};

// A width no chart reaches.
constexpr int kUnboundedWidth = 1 << 20;

QFont Bold(QFont f) {
  f.setBold(true);
  return f;
}

}  // namespace

void TZoomChart::SetPanelColor(const QColor& color) {
  setBackground(color);
  const bool dark = color.lightnessF() < 0.5;
  const QColor text = dark ? QColor(Qt::white) : QColor(Qt::black);
  for (QCPAxis* axis : axisRect()->axes()) {
    axis->setTickLabelColor(text);
    axis->setLabelColor(text);
  }
  legend->setBrush(dark ? QBrush(Qt::white) : QBrush(Qt::NoBrush));
}

TZoomChart::TZoomChart(QWidget* parent) : QCustomPlot(parent) {
  axisRect()->setBackground(Qt::white);

  legend->setVisible(true);
  legend->setFont(Bold(font()));
  legend->setIconTextPadding(6);
  // The legend sits in a row of its own above the plot, entries side by side, so that it
  // never hides points (a run-up ends in the top right corner).
  plotLayout()->insertRow(0);
  plotLayout()->addElement(0, 0, legend);
  plotLayout()->setRowStretchFactor(0, 0.001);
  plotLayout()->setRowSpacing(0);
  legend->setFillOrder(QCPLegend::foColumnsFirst);
  legend->setBorderPen(Qt::NoPen);
  legend->setBrush(Qt::NoBrush);
  legend->setMargins(QMargins(4, 2, 4, 0));
  legend->setLayer(QStringLiteral("legend"));
  // The legend shares its column with the plot, and a column is no wider than its
  // narrowest element allows: an empty legend (the start window) would squeeze the plot
  // into a strip. Its width is never a limit (a bound no screen reaches, with room for
  // the margins QCustomPlot adds to it); its height stays its own.
  legend->setMaximumSize(kUnboundedWidth, QWIDGETSIZE_MAX);

  for (QCPAxis* axis : {xAxis, yAxis}) {
    axis->setTickLabelFont(Bold(font()));
    axis->setLabelFont(Bold(font()));
  }

  QPen zoomPen(QColor(0, 0, 128));
  zoomPen.setWidth(2);
  zoomPen.setStyle(Qt::DashLine);
  selectionRect()->setPen(zoomPen);
  setSelectionRectMode(QCP::srmCustom);
  connect(selectionRect(), &QCPSelectionRect::accepted, this, &TZoomChart::OnRectAccepted);
  connect(this, &QCustomPlot::legendClick, this, &TZoomChart::OnLegendClick);

  // Zooms and pans ask for a queued replot, so that a burst of mouse moves costs one
  // drawing; the views that follow the visible range hear of it once per drawn frame.
  connect(this, &QCustomPlot::afterReplot, this, [this] {
    if (!fViewChangePending) return;
    fViewChangePending = false;
    emit viewChanged();
  });
}

void TZoomChart::AddToLegend(QCPAbstractPlottable* series) {
  if (legend->itemWithPlottable(series) == nullptr) legend->addItem(new CheckLegendItem(legend, series));
}

void TZoomChart::ViewMoved() {
  fViewChangePending = true;
  replot(rpQueuedReplot);
}

void TZoomChart::SetSeriesShown(QCPAbstractPlottable* series, bool shown) {
  series->setVisible(shown);
  series->parentPlot()->replot(QCustomPlot::rpQueuedReplot);
}

bool TZoomChart::ShownDataRanges(QCPRange& keys, QCPRange& values) {
  bool any = false;
  for (int i = 0; i < plottableCount(); ++i) {
    QCPAbstractPlottable* p = plottable(i);
    if (!p->visible()) continue;
    bool found = false;
    const QCPRange k = p->getKeyRange(found);
    if (!found) continue;
    const QCPRange v = p->getValueRange(found);
    if (!found) continue;
    if (!any) {
      keys = k;
      values = v;
      any = true;
    } else {
      keys.expand(k);
      values.expand(v);
    }
  }
  return any;
}

void TZoomChart::UndoZoom() {
  QCPRange keys, values;
  if (ShownDataRanges(keys, values)) {
    const double kPad = keys.size() > 0 ? keys.size() * 0.01 : 0.5;
    const double vPad = values.size() > 0 ? values.size() * 0.05 : std::max(1.0, std::abs(values.upper) * 0.05);
    xAxis->setRange(keys.lower - kPad, keys.upper + kPad);
    yAxis->setRange(values.lower - vPad, values.upper + vPad);
  } else {
    xAxis->setRange(0, 10);
    yAxis->setRange(0, 1);
  }
  ViewMoved();
}

void TZoomChart::ZoomToPixels(const QRect& rect) {
  const QRect r = rect.normalized();
  if (r.width() < 2 || r.height() < 2) return;
  xAxis->setRange(xAxis->pixelToCoord(r.left()), xAxis->pixelToCoord(r.right()));
  yAxis->setRange(yAxis->pixelToCoord(r.bottom()), yAxis->pixelToCoord(r.top()));
  ViewMoved();
}

void TZoomChart::PanByPixels(int pixels) {
  const double delta = xAxis->pixelToCoord(0) - xAxis->pixelToCoord(pixels);
  xAxis->moveRange(delta);
  ViewMoved();
}

void TZoomChart::OnRectAccepted(const QRect& rect, QMouseEvent* event) {
  // Dragging towards the upper left undoes the zoom, as on the recorder's own software.
  if (event->pos().x() < fPressPos.x() || event->pos().y() < fPressPos.y())
    UndoZoom();
  else
    ZoomToPixels(rect);
}

void TZoomChart::OnLegendClick(QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent*) {
  if (auto* entry = qobject_cast<QCPPlottableLegendItem*>(item)) {
    SetSeriesShown(entry->plottable(), !entry->plottable()->visible());
    emit seriesToggled(entry->plottable());
  }
}

void TZoomChart::mousePressEvent(QMouseEvent* event) {
  fPressPos = event->pos();
  if (event->button() == Qt::RightButton) {
    fPanning = true;
    fPanLastX = event->pos().x();
    return;
  }
  // QCustomPlot reports clicks on plot elements only when no rectangle is being drawn:
  // a press on the legend starts no zoom rectangle, so that the entry gets its click.
  const bool onLegend = legend->visible() && legend->selectTest(event->position(), false) >= 0;
  setSelectionRectMode(onLegend ? QCP::srmNone : QCP::srmCustom);
  QCustomPlot::mousePressEvent(event);
}

void TZoomChart::mouseMoveEvent(QMouseEvent* event) {
  if (fPanning) {
    PanByPixels(event->pos().x() - fPanLastX);
    fPanLastX = event->pos().x();
    return;
  }
  QCustomPlot::mouseMoveEvent(event);
}

void TZoomChart::mouseReleaseEvent(QMouseEvent* event) {
  if (fPanning && event->button() == Qt::RightButton) {
    fPanning = false;
    return;
  }
  QCustomPlot::mouseReleaseEvent(event);
}

void TZoomChart::mouseDoubleClickEvent(QMouseEvent* event) {
  QCustomPlot::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton && legend->selectTest(event->position(), false) < 0) UndoZoom();
}

}  // namespace tiprex::ui
