#pragma once
// The main chart: the rotation speed, one point per revolution, against the revolution
// number or against time (the normal view), later the statistics histograms.
//
// Interaction as every chart of the program (TZoomChart): rectangle zoom, undo, pan,
// legend check boxes; viewChanged() follows once per drawn frame (the statistics view
// recounts its visible window on it). Undoing the zoom returns to the tacho series, or
// in the statistics view to the whole revolution with counts from 0 up.
//
// Tick labels follow the chart's locale (QWidget::locale(), the user's regional format
// unless set otherwise); each axis takes as many ticks as its widest label leaves room
// for, and revolution numbers are whole steps. The tacho series joins the legend when it
// is first drawn.
//
// Cost: the chart holds only the points it is given (one per revolution); drawing uses
// QCustomPlot's adaptive sampling and replots are coalesced, so panning 34 series of
// 131 072 points stays fluid.
// Thread-safety: UI thread only.

#include "ui/ZoomChart.h"

#include "analysis/TachoSpeed.h"

namespace tiprex::ui {

class Session;

class TChart : public TZoomChart {
  Q_OBJECT
 public:
  explicit TChart(QWidget* parent = nullptr);

  // The normal view: removes every series, draws the tacho series from `plot`, sets the
  // axis titles and label formats of the mode and scales the axes to the points.
  void ShowTachoSpeed(const analysis::TachoSpeedPlot& plot);
  // Draws the session's speed points after every change whose effect says the census was
  // rebuilt or the tacho marks changed (the session has recomputed them by then).
  void Follow(const Session& session);

  // The statistics view: hides the tacho series (and its legend entry), sets the axis
  // titles and the position axis' label format. The histogram series are the view's own
  // graphs; ShowTachoSpeed removes them again.
  void ShowStatisticsAxes(const QString& bottomTitle, const QString& leftTitle);
  static constexpr const char* kStatisticsBottomMask = "#,##0.0";

  // The tacho series ("Тахо", blue); its tag property "tag" holds the tacho channel code.
  QCPGraph* TachoSeries() const { return fTacho; }

  // Back to all points: the tacho series when it is shown, otherwise every shown series.
  void UndoZoom() override;

  static constexpr const char* kRevolutionMask = "#########";
  static constexpr const char* kTimeMask = "#######.00#";
  static constexpr const char* kDefaultBottomMask = "#,##0.####";
  static constexpr const char* kLeftMask = "000.##";

 signals:
  // The chart went over to the histograms (ShowStatisticsAxes, true) or back to the speed
  // plot (ShowTachoSpeed, false); emitted on every such call.
  void histogramsDrawn(bool drawn);

 private:
  void SetBottomMask(const QString& mask);
  void FitTickCounts();

  QCPGraph* fTacho = nullptr;
};

}  // namespace tiprex::ui
