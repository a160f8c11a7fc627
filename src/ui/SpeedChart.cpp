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

// Room between two tick labels, in widths of the digit 0.
constexpr int kLabelGapDigits = 3;

}  // namespace

TChart::TChart(QWidget* parent) : TZoomChart(parent) {
  setObjectName(QStringLiteral("Chart"));
  SetBottomMask(QString::fromLatin1(kDefaultBottomMask));
  yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new MaskTicker(QString::fromLatin1(kLeftMask))));

  fTacho = addGraph();
  fTacho->setName(QString::fromUtf8(analysis::kSeriesTitle));
  fTacho->setPen(QPen(QColor(0, 0, 255)));
  fTacho->setAdaptiveSampling(true);
  // The series joins the legend when it is first drawn: before a recording is loaded
  // the legend stays empty.
  fTacho->removeFromLegend();

  // Before every drawing the axes take as many ticks as their labels have room for.
  connect(this, &QCustomPlot::beforeReplot, this, &TChart::FitTickCounts);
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

void TChart::Follow(const Session& session) {
  connect(&session, &Session::changed, this, [this, &session](const analysis::EditEffect& effect) {
    if (effect.speedChanged()) ShowTachoSpeed(session.Speed());
  });
}

void TChart::SetBottomMask(const QString& mask) {
  xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new MaskTicker(mask)));
}

void TChart::ShowTachoSpeed(const analysis::TachoSpeedPlot& plot) {
  for (int i = plottableCount() - 1; i >= 0; --i)
    if (plottable(i) != fTacho) removePlottable(i);

  QVector<QCPGraphData> points;
  points.reserve(static_cast<qsizetype>(plot.size()));
  for (std::size_t i = 0; i < plot.size(); ++i) points.push_back({plot.x[i], plot.rpm[i]});
  // On the time axis the points go back where the counter does (a joined recording whose
  // second part started earlier): told they were in order, the series searched unsorted
  // keys, and the axis range and the drawing lost most of them.
  fTacho->data()->set(points, std::is_sorted(plot.x.begin(), plot.x.end()));
  fTacho->setProperty("tag", plot.tachoChannel);
  fTacho->setVisible(true);
  AddToLegend(fTacho);
  emit histogramsDrawn(false);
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
  emit histogramsDrawn(true);
}

void TChart::UndoZoom() {
  if (!fTacho->visible()) {
    // The statistics view: the whole revolution, counts from 0 up.
    // (The tacho series is hidden in this view, so the shown ranges are the histograms'.)
    QCPRange keys, values;
    if (ShownDataRanges(keys, values)) {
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

}  // namespace tiprex::ui
