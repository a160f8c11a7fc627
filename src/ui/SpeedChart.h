#pragma once
// The main chart: the rotation speed, one point per revolution, against the revolution
// number or against time (the normal view), later the statistics histograms.
//
// Interaction: a left-button drag towards the lower right zooms to the rectangle (dashed
// navy frame), a drag towards the upper left or a double click undoes the zoom, a
// right-button drag pans horizontally, a click on a legend entry shows or hides its
// series. Zoom, pan and undo change the axes at once and queue one replot; viewChanged()
// follows once per drawn frame however many moves it gathered (the statistics view
// recounts its visible window on it).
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

#include <qcustomplot.h>

#include "analysis/TachoSpeed.h"

namespace tiprex::ui {

class Session;

class TChart : public QCustomPlot {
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
  // Adds `series` to the legend (a check-box entry) / takes it out.
  void AddToLegend(QCPAbstractPlottable* series) { AddLegendEntry(series); }
  static constexpr const char* kStatisticsBottomMask = "#,##0.0";

  // The tacho series ("Тахо", blue); its tag property "tag" holds the tacho channel code.
  QCPGraph* TachoSeries() const { return fTacho; }

  // Zoom to a rectangle in pixel coordinates of the axis rect / back to all points (the
  // tacho series when it is shown, otherwise every shown series).
  void ZoomToPixels(const QRect& rect);
  void UndoZoom();
  // Shift the horizontal range by `pixels` (positive: the data move right).
  void PanByPixels(int pixels);

  // Panel colour of the theme: the chart's own background; the back wall stays white.
  void SetPanelColor(const QColor& color);

  // Shows or hides a series together with its legend check box.
  static void SetSeriesShown(QCPAbstractPlottable* series, bool shown);

  static constexpr const char* kRevolutionMask = "#########";
  static constexpr const char* kTimeMask = "#######.00#";
  static constexpr const char* kDefaultBottomMask = "#,##0.####";
  static constexpr const char* kLeftMask = "000.##";

 signals:
  void viewChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void OnRectAccepted(const QRect& rect, QMouseEvent* event);
  void OnLegendClick(QCPLegend* legend, QCPAbstractLegendItem* item, QMouseEvent* event);
  void SetBottomMask(const QString& mask);
  void AddLegendEntry(QCPAbstractPlottable* series);
  void ViewMoved();
  void FitTickCounts();

  QCPGraph* fTacho = nullptr;
  QPoint fPressPos;
  bool fPanning = false;
  int fPanLastX = 0;
  bool fViewChangePending = false;
};

}  // namespace tiprex::ui
