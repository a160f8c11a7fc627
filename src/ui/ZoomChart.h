#pragma once
// A QCustomPlot with the interaction every chart of the program shares: a left-button
// drag towards the lower right zooms to the rectangle (dashed navy frame), a drag towards
// the upper left or a double click undoes the zoom, a right-button drag pans
// horizontally, a click on a legend entry shows or hides its series. The legend sits in
// a row of its own above the plot, entries side by side, drawn as check boxes with the
// series title in the series' colour.
//
// Zoom, pan and undo change the axes at once and queue one replot; viewChanged()
// follows once per drawn frame however many moves it gathered. What "undo the zoom"
// returns to is the chart's own business (UndoZoom); by default every shown series with
// a little air around it.
//
// Cost: drawing is QCustomPlot's; replots are coalesced.
// Thread-safety: UI thread only.

#include <qcustomplot.h>

namespace tiprex::ui {

class TZoomChart : public QCustomPlot {
  Q_OBJECT
 public:
  explicit TZoomChart(QWidget* parent = nullptr);

  // Zoom to a rectangle in pixel coordinates of the axis rect / back to the whole view.
  void ZoomToPixels(const QRect& rect);
  virtual void UndoZoom();
  // Shift the horizontal range by `pixels` (positive: the data move right).
  void PanByPixels(int pixels);

  // Adds `series` to the legend (a check-box entry) unless it is there already.
  void AddToLegend(QCPAbstractPlottable* series);
  // Shows or hides a series together with its legend check box.
  static void SetSeriesShown(QCPAbstractPlottable* series, bool shown);

  // Panel colour of the theme: the chart's own background; the back wall stays white.
  // The axis texts on the panel follow its lightness, and on a dark panel the legend gets
  // a white box, so that the series' own colours (the blue "Тахо") stay readable.
  void SetPanelColor(const QColor& color);

 signals:
  void viewChanged();
  // A legend entry was clicked and its series shown or hidden.
  void seriesToggled(QCPAbstractPlottable* series);

 protected:
  // The axes moved: one queued replot, then viewChanged().
  void ViewMoved();
  // Ranges spanning every shown series (graphs and curves); false when none has points.
  bool ShownDataRanges(QCPRange& keys, QCPRange& values);

  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void OnRectAccepted(const QRect& rect, QMouseEvent* event);
  void OnLegendClick(QCPLegend* legend, QCPAbstractLegendItem* item, QMouseEvent* event);

  QPoint fPressPos;
  bool fPanning = false;
  int fPanLastX = 0;
  bool fViewChangePending = false;
};

}  // namespace tiprex::ui
