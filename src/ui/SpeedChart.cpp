#include "ui/SpeedChart.h"

#include "ui/Session.h"

#include <QApplication>
#include <algorithm>
#include <cmath>

#include "ui/NumberFormat.h"

namespace tiprex::ui {

namespace {

// Tick labels written by a picture mask in the locale the axis gives (the chart's own,
// which follows the user's regional format unless the chart is told another).
// A mask without decimals ("#########", revolution numbers) gets whole steps only, so
// that no two ticks of a short range print the same rounded number.
class MaskTicker : public QCPAxisTicker {
 public:
  explicit MaskTicker(QString mask) : fMask(std::move(mask)), fWhole(!fMask.contains(QLatin1Char('.'))) {}

  QString Label(double tick, const QLocale& locale) const { return FormatByMask(tick, fMask, locale); }

 protected:
  double getTickStep(const QCPRange& range) override {
    const double step = QCPAxisTicker::getTickStep(range);
    return fWhole ? std::max(1.0, std::round(step)) : step;
  }
  QString getTickLabel(double tick, const QLocale& locale, QChar, int) override { return Label(tick, locale); }

 private:
  QString fMask;
  bool fWhole;
};

// A width no chart reaches.
constexpr int kUnboundedWidth = 1 << 20;

// Room between two tick labels, in widths of the digit 0.
constexpr int kLabelGapDigits = 3;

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

QFont Bold(QFont f) {
  f.setBold(true);
  return f;
}

}  // namespace

TChart::TChart(QWidget* parent) : QCustomPlot(parent) {
  setObjectName(QStringLiteral("Chart"));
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
  SetBottomMask(QString::fromLatin1(kDefaultBottomMask));
  yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new MaskTicker(QString::fromLatin1(kLeftMask))));

  QPen zoomPen(QColor(0, 0, 128));
  zoomPen.setWidth(2);
  zoomPen.setStyle(Qt::DashLine);
  selectionRect()->setPen(zoomPen);
  setSelectionRectMode(QCP::srmCustom);
  connect(selectionRect(), &QCPSelectionRect::accepted, this, &TChart::OnRectAccepted);
  connect(this, &QCustomPlot::legendClick, this, &TChart::OnLegendClick);

  fTacho = addGraph();
  fTacho->setName(QString::fromUtf8(analysis::kSeriesTitle));
  fTacho->setPen(QPen(QColor(0, 0, 255)));
  fTacho->setAdaptiveSampling(true);
  // The series joins the legend when it is first drawn: before a recording is loaded
  // the legend stays empty.
  fTacho->removeFromLegend();

  // Before every drawing the axes take as many ticks as their labels have room for.
  connect(this, &QCustomPlot::beforeReplot, this, &TChart::FitTickCounts);

  // Zooms and pans ask for a queued replot, so that a burst of mouse moves costs one
  // drawing; the views that follow the visible range hear of it once per drawn frame.
  connect(this, &QCustomPlot::afterReplot, this, [this] {
    if (!fViewChangePending) return;
    fViewChangePending = false;
    emit viewChanged();
  });
}

void TChart::FitTickCounts() {
  for (QCPAxis* axis : {xAxis, yAxis}) {
    auto* ticker = dynamic_cast<MaskTicker*>(axis->ticker().data());
    if (!ticker) continue;
    const QFontMetrics fm(axis->tickLabelFont());
    const QCPRange range = axis->range();
    const QLocale where = locale();
    // The labels at the ends of the range are as wide as any between them (a long group
    // separator, "1 000,0", counts).
    const int widest = std::max(fm.horizontalAdvance(ticker->Label(range.lower, where)),
                                fm.horizontalAdvance(ticker->Label(range.upper, where)));
    const bool horizontal = axis->orientation() == Qt::Horizontal;
    const int room = horizontal ? axis->axisRect()->width() : axis->axisRect()->height();
    const int perLabel = (horizontal ? widest : fm.height()) + kLabelGapDigits * fm.horizontalAdvance(QLatin1Char('0'));
    ticker->setTickCount(std::clamp(room / std::max(1, perLabel), 2, 10));
  }
}

void TChart::AddLegendEntry(QCPAbstractPlottable* series) {
  if (legend->itemWithPlottable(series) == nullptr) legend->addItem(new CheckLegendItem(legend, series));
}

void TChart::ViewMoved() {
  fViewChangePending = true;
  replot(rpQueuedReplot);
}

void TChart::SetBottomMask(const QString& mask) {
  xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new MaskTicker(mask)));
}

void TChart::SetPanelColor(const QColor& color) { setBackground(color); }

void TChart::SetSeriesShown(QCPAbstractPlottable* series, bool shown) {
  series->setVisible(shown);
  series->parentPlot()->replot(QCustomPlot::rpQueuedReplot);
}

void TChart::Follow(const Session& session) {
  connect(&session, &Session::changed, this, [this, &session](const analysis::EditEffect& effect) {
    if (effect.recounted || effect.tachoChanged) ShowTachoSpeed(session.Speed());
  });
}

void TChart::ShowTachoSpeed(const analysis::TachoSpeedPlot& plot) {
  for (int i = plottableCount() - 1; i >= 0; --i)
    if (plottable(i) != fTacho) removePlottable(i);

  QVector<QCPGraphData> points;
  points.reserve(static_cast<qsizetype>(plot.size()));
  for (std::size_t i = 0; i < plot.size(); ++i) points.push_back({plot.x[i], plot.rpm[i]});
  fTacho->data()->set(points, true);
  fTacho->setProperty("tag", plot.tachoChannel);
  fTacho->setVisible(true);
  AddLegendEntry(fTacho);
  // One warning per plot however many revolutions were too slow to draw.
  if (plot.slowPoints > 0) QApplication::beep();

  xAxis->setLabel(QString::fromUtf8(analysis::BottomAxisTitle(plot.timeAxis)));
  SetBottomMask(QString::fromLatin1(plot.timeAxis ? kTimeMask : kRevolutionMask));
  yAxis->setLabel(QString::fromUtf8(analysis::kRpmAxisTitle));
  UndoZoom();
}

void TChart::ShowStatisticsAxes(const QString& bottomTitle, const QString& leftTitle) {
  fTacho->setVisible(false);
  fTacho->removeFromLegend();
  xAxis->setLabel(bottomTitle);
  yAxis->setLabel(leftTitle);
  SetBottomMask(QString::fromLatin1(kStatisticsBottomMask));
}

void TChart::UndoZoom() {
  if (!fTacho->visible()) {
    // The statistics view: the whole revolution, counts from 0 up.
    bool any = false;
    QCPRange keys, values;
    for (int i = 0; i < graphCount(); ++i) {
      QCPGraph* g = graph(i);
      if (g == fTacho || !g->visible() || g->dataCount() == 0) continue;
      bool found = false;
      const QCPRange k = g->getKeyRange(found);
      if (!found) continue;
      const QCPRange v = g->getValueRange(found);
      if (!any) {
        keys = k;
        values = v;
        any = true;
      } else {
        keys.expand(k);
        values.expand(v);
      }
    }
    if (any) {
      xAxis->setRange(keys.lower, keys.upper + (keys.size() > 0 ? keys.size() / 131072.0 : 1.0));
      yAxis->setRange(0, std::max(1.0, values.upper * 1.05));
      ViewMoved();
      return;
    }
  }
  bool found = false;
  const QCPRange keys = fTacho->getKeyRange(found);
  if (found) {
    // A little air around the points so that the first and last revolutions and the
    // extreme speeds are not drawn on the frame.
    const double kPad = std::max(keys.size() * 0.01, 0.5);
    xAxis->setRange(keys.lower - kPad, keys.upper + kPad);
    const QCPRange values = fTacho->getValueRange(found);
    const double vPad = std::max(values.size() * 0.05, std::max(1.0, values.upper * 0.01));
    yAxis->setRange(values.lower - vPad, values.upper + vPad);
  } else {
    xAxis->setRange(0, 10);
    yAxis->setRange(0, 1000);
  }
  ViewMoved();
}

void TChart::ZoomToPixels(const QRect& rect) {
  const QRect r = rect.normalized();
  if (r.width() < 2 || r.height() < 2) return;
  xAxis->setRange(xAxis->pixelToCoord(r.left()), xAxis->pixelToCoord(r.right()));
  yAxis->setRange(yAxis->pixelToCoord(r.bottom()), yAxis->pixelToCoord(r.top()));
  ViewMoved();
}

void TChart::PanByPixels(int pixels) {
  const double delta = xAxis->pixelToCoord(0) - xAxis->pixelToCoord(pixels);
  xAxis->moveRange(delta);
  ViewMoved();
}

void TChart::OnRectAccepted(const QRect& rect, QMouseEvent* event) {
  // Dragging towards the upper left undoes the zoom, as on the recorder's own software.
  if (event->pos().x() < fPressPos.x() || event->pos().y() < fPressPos.y())
    UndoZoom();
  else
    ZoomToPixels(rect);
}

void TChart::OnLegendClick(QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent*) {
  if (auto* entry = qobject_cast<QCPPlottableLegendItem*>(item))
    SetSeriesShown(entry->plottable(), !entry->plottable()->visible());
}

void TChart::mousePressEvent(QMouseEvent* event) {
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

void TChart::mouseMoveEvent(QMouseEvent* event) {
  if (fPanning) {
    PanByPixels(event->pos().x() - fPanLastX);
    fPanLastX = event->pos().x();
    return;
  }
  QCustomPlot::mouseMoveEvent(event);
}

void TChart::mouseReleaseEvent(QMouseEvent* event) {
  if (fPanning && event->button() == Qt::RightButton) {
    fPanning = false;
    return;
  }
  QCustomPlot::mouseReleaseEvent(event);
}

void TChart::mouseDoubleClickEvent(QMouseEvent* event) {
  QCustomPlot::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton && legend->selectTest(event->position(), false) < 0) UndoZoom();
}

}  // namespace tiprex::ui
