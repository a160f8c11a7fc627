#include "ui/StatisticsView.h"

#include <QAction>
#include <QApplication>
#include <QScopeGuard>

#include "analysis/ChannelStatistics.h"
#include "analysis/Histogram.h"
#include "recording/TIndex.h"
#include "ui/ChannelTable.h"
#include "ui/CommandHost.h"
#include "ui/Messages.h"
#include "ui/NumberFormat.h"
#include "ui/SpeedChart.h"

namespace tiprex::ui {

namespace {
// The channel code of a table row that shows a timed channel, or -1.
int StatisticsCode(int row) {
  return row >= 1 && row <= kHistogramSlots ? TChannelGrid::CodeOfRow(row) : -1;
}
}  // namespace

TStatisticsView::TStatisticsView(CommandHost& host, TChart& chart, TChannelGrid& grid)
    : QObject(host.Window()), fHost(host), fSession(host.State()), fChart(chart), fGrid(grid) {
  setObjectName(QStringLiteral("StatisticsView"));
  host.Handle("_ShowStMI", [this] { _ShowStMIExecute(); });
  host.Handle("_DelGrMI", [this] { _DelGrMIExecute(); });

  // Zooms and pans arrive once per drawn frame; the window statistics follow at most
  // every 100 ms, and once more after the last move so that the column always ends up
  // describing the window the user stopped at.
  fTrailingZoom.setSingleShot(true);
  connect(&fTrailingZoom, &QTimer::timeout, this, &TStatisticsView::ChartZoomNow);
  connect(&chart, &TChart::viewChanged, this, &TStatisticsView::ChartZoom);
  connect(&fSession, &Session::statisticsModeChanged, this, &TStatisticsView::OnModeChanged);
  connect(&fSession, &Session::changed, this, &TStatisticsView::OnChanged);
  connect(&fSession, &Session::statisticsRequested, this, &TStatisticsView::OnRequested);
  // A refresh of the table empties column "В ОКНЕ": it is filled again for what is shown.
  connect(&grid, &TChannelGrid::refreshed, this, &TStatisticsView::ChartZoomNow);
}

bool TStatisticsView::HistogramsOnChart() const { return fSession.StatisticsMode() && fSession.HistogramsDrawn(); }

void TStatisticsView::OnRequested(int code, bool shown) {
  if (code < 0 || code >= kHistogramSlots) return;
  const int row = recording::UserChannelOfCode(code);
  if (shown)
    ShowRow(row);
  else
    RemoveRow(row);
}

void TStatisticsView::BackToTachoPlot() {
  fSession.SetStatisticsMode(false);
  fSession.RecomputeSpeed();
  fChart.ShowTachoSpeed(fSession.Speed());
}

void TStatisticsView::OnChanged(const analysis::EditEffect& effect) {
  // Histograms hold positions within revolutions: reordered marks make them meaningless,
  // moved tacho marks make them stale.
  if (effect.orderChanged || effect.endsStatistics) {
    fSession.SetStatisticsMode(false);
    FreeChannelHistograms();
    return;
  }
  if (effect.tachoChanged) {
    ClearChannelHistograms();
    return;
  }
  // With the speed plot back on the chart (a tacho command run from the statistics view)
  // the histograms stay cleared until a channel is shown again.
  if (!HistogramsOnChart()) return;
  std::bitset<kHistogramSlots> touched;
  for (int code = 0; code < kHistogramSlots; ++code)
    touched.set(static_cast<std::size_t>(code), effect.channels.test(static_cast<std::size_t>(code)));
  if (touched.any()) Recompute(touched);
}

QColor TStatisticsView::SeriesColor(int code) {
  static const QColor kColors[8] = {QColor(255, 0, 0),   QColor(0, 128, 0),   QColor(0, 0, 255),
                                    QColor(0, 0, 0),     QColor(255, 140, 0), QColor(0, 191, 255),
                                    QColor(128, 0, 128), QColor(128, 128, 0)};
  return kColors[code % 8];
}

float TStatisticsView::Scale() const {
  return analysis::StatisticsScale(fSession.Params().reXScale, fSession.Params().reDiametr);
}

void TStatisticsView::_ShowStMIExecute() { ShowRow(fHost.SelectedRow()); }

void TStatisticsView::_DelGrMIExecute() { RemoveRow(fHost.SelectedRow()); }

bool TStatisticsView::ShowRow(int row) {
  const int code = StatisticsCode(row);
  if (code < 0) return false;
  const bool entering = !fSession.HistogramsDrawn();
  // The axes change only once there is a histogram to show: a computation that fails
  // leaves the speed plot as it was.
  if (!ShowChannelStatistics(static_cast<std::uint8_t>(code))) return false;
  fChart.ShowStatisticsAxes(
      QString::fromUtf8(fSession.Params().reXScale ? kBottomTitleDegrees : kBottomTitleMm), QString::fromUtf8(kLeftTitle));
  fSession.SetShown(code, true);
  fSession.SetStatisticsMode(true);  // EnableStatisticsCommands
  if (entering) fChart.UndoZoom();
  ChartZoomNow();
  return true;
}

bool TStatisticsView::ShowChannelStatistics(std::uint8_t code) {
  const float scale = Scale();
  auto& slot = fSession.Histograms()[code];
  // A kept histogram is cleared and filled again, unless the scale has changed since it
  // was made (the diameter field is free while the speed plot is shown): its bounds
  // would no longer be those of the positions counted, values would overrun and the
  // window statistics read the bins with the wrong circumference.
  if (!slot || !analysis::IsStatisticsHistogram(*slot, scale))
    slot = std::make_shared<analysis::THistogramm>(analysis::MakeStatisticsHistogram(scale));
  HideSeries(code);

  analysis::THistogramm& hist = *slot;
  analysis::ChannelStatisticsOptions options;
  options.scale = scale;
  analysis::ChannelStatisticsResult result;
  const recording::Recording& rec = fSession.Rec();
  const bool done = fHost.RunLong([&](recording::ProgressSink& progress) {
    result = analysis::ComputeChannelStatistics(rec, code, hist, options, progress);
  });
  if (!done) {
    // The error has been shown; the histogram keeps what was added but is not drawn, so
    // it no longer counts among the shown graphs.
    if (fSession.Shown().test(code)) {
      fSession.SetShown(code, false);
      if (fSession.Shown().none() && fSession.StatisticsMode()) BackToTachoPlot();
    }
    return false;
  }
  Plot(code);
  // Values outside the range (marks two revolutions or more after their tacho mark):
  // one message after the computation, not one per value.
  if (result.overruns > 0)
    ShowMessage(fHost.Window(), QString::fromStdString(analysis::OverrunMessage(result.overruns)),
                QString::fromLatin1(analysis::kOverrunCaption));
  return true;
}

QCPGraph* TStatisticsView::SeriesOf(std::uint8_t code) {
  if (!fSeries[code]) {
    // The chart drops every graph but its tacho series when it goes back to the tacho
    // plot; a series is made again when it is next needed.
    QCPGraph* g = fChart.addGraph();
    g->setName(QStringLiteral("Канал %1").arg(recording::UserChannelOfCode(code)));
    g->setPen(QPen(SeriesColor(code)));
    g->setAdaptiveSampling(true);
    g->setObjectName(QStringLiteral("Hist%1").arg(code));
    g->removeFromLegend();
    fSeries[code] = g;
  }
  return fSeries[code];
}

void TStatisticsView::Plot(std::uint8_t code) {
  const analysis::THistogramm& hist = *fSession.Histograms()[code];
  QCPGraph* g = SeriesOf(code);
  const auto bounds = hist.bounds();
  const auto counts = hist.stick();
  // One point per bin at its lower bound, handed over in one fill (already sorted).
  QVector<QCPGraphData> points(static_cast<qsizetype>(counts.size()));
  for (std::size_t j = 0; j < counts.size(); ++j) points[static_cast<qsizetype>(j)] = {bounds[j], double(counts[j])};
  g->data()->set(points, true);
  g->setVisible(true);
  fChart.AddToLegend(g);
  fChart.replot(QCustomPlot::rpQueuedReplot);
}

void TStatisticsView::HideSeries(std::uint8_t code) {
  QCPGraph* g = fSeries[code];
  if (!g) return;
  g->data()->clear();
  g->setVisible(false);
  g->removeFromLegend();
  fChart.replot(QCustomPlot::rpQueuedReplot);
}

void TStatisticsView::RemoveRow(int row) {
  const int code = StatisticsCode(row);
  if (code < 0) return;
  auto& slot = fSession.Histograms()[code];
  if (slot) {
    HideSeries(static_cast<std::uint8_t>(code));
    slot.reset();
    fSession.SetShown(code, false);
    fGrid.SetInWindow(row, QString());
  }
  if (fSession.ShownHistogramCount() < 1) {
    BackToTachoPlot();
    return;
  }
  ChartZoomNow();
}

void TStatisticsView::FreeChannelHistograms() {
  for (int code = 0; code < kHistogramSlots; ++code) HideSeries(static_cast<std::uint8_t>(code));
  fSession.ClearStatistics();
}

void TStatisticsView::ClearChannelHistograms() {
  for (int code = 0; code < kHistogramSlots; ++code) {
    HideSeries(static_cast<std::uint8_t>(code));
    if (const auto& slot = fSession.Histograms()[code]) slot->Clear();
  }
  ChartZoomNow();
}

void TStatisticsView::Recompute(const std::bitset<kHistogramSlots>& codes) {
  for (int code = 0; code < kHistogramSlots; ++code)
    if (codes.test(static_cast<std::size_t>(code)) && fSession.Histograms()[code])
      if (!ShowChannelStatistics(static_cast<std::uint8_t>(code))) return;
  ChartZoomNow();
}

void TStatisticsView::OnModeChanged(bool on) {
  if (on) return;
  // Leaving the view (the last graph removed, a load, "Переставить"): the histograms
  // describe marks that may be about to change, so they all go.
  fTrailingZoom.stop();
  FreeChannelHistograms();
}

void TStatisticsView::ChartZoom() {
  if (!HistogramsOnChart()) return;
  if (fSinceZoom.isValid() && fSinceZoom.elapsed() < kThrottleMs) {
    if (!fTrailingZoom.isActive()) fTrailingZoom.start(int(kThrottleMs - fSinceZoom.elapsed()) + 1);
    return;
  }
  ChartZoomNow();
}

void TStatisticsView::ChartZoomNow() {
  // Only over the histograms: the speed plot's axis is no position within the revolution.
  if (!HistogramsOnChart()) return;
  fSinceZoom.start();
  fTrailingZoom.stop();
  const QCPRange visible = fHost.VisibleRange();
  const float scale = Scale();
  const char separator = UserDecimalSeparator();
  const auto& histograms = fSession.Histograms();
  for (int code = 0; code < kHistogramSlots; ++code) {
    if (!histograms[code]) continue;
    const analysis::WindowStatistics s =
        analysis::ComputeWindowStatistics(*histograms[code], visible.lower, visible.upper, scale);
    fGrid.SetInWindow(recording::UserChannelOfCode(code), QString::fromStdString(analysis::WindowStatisticsText(s, separator)));
  }
}

}  // namespace tiprex::ui
