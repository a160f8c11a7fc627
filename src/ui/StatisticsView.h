#pragma once
// The statistics view of the main window: "Просмотр стат." draws, for the channel of the
// selected table row, the histogram of where within the revolution its marks fall
// (131 072 bins over one revolution, in millimetres of the stage circle or in degrees);
// "Удалить граф." takes a channel's graph away again. While at least one graph is shown
// the window is in statistics mode: the tacho plot is hidden, the eleven statistics
// commands are enabled and the degree box and the diameter field of "Настройки" are
// locked (the histograms' scale must not change under them). Every zoom or scroll of the
// chart fills column "В ОКНЕ" of the channel table with the count and RMS spread of each
// shown channel's marks inside the visible window.
//
// The histograms and the set of shown channels live in the session (the gate and
// metrology windows read them); the 34 series are this view's, created on first use and
// reused.
//
// The view follows the session's changes: marks reordered (a load, "Переставить") leave
// the view; tacho marks moved empty every histogram (they still count as shown); marks of
// shown channels moved or re-coded recompute those channels' histograms. After every
// refresh of the channel table column "В ОКНЕ" is filled again. Other commands ask for a
// channel's graph through the session (Session::RequestStatistics): the view answers as
// "Просмотр стат." or "Удалить граф." for that channel's row.
//
// The view draws in the chart and the table it is given and takes the rest (the menu
// handlers, the long run, the selected row, the visible stretch) from the CommandHost.
//
// Cost: a computation is one pass over the recording on the worker thread (progress bar,
// window responsive); the series then gets its 131 072 points in one container fill. The
// window statistics read the visible bins of every shown histogram, at most once per
// 100 ms while the view moves, and once more after the last move.
// Thread-safety: UI thread only; the computation runs through CommandHost::RunLong.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <bitset>
#include <cstdint>

#include "ui/Session.h"

#include <qcustomplot.h>

namespace tiprex::ui {

class CommandHost;
class TChannelGrid;
class TChart;

class TStatisticsView : public QObject {
  Q_OBJECT
 public:
  TStatisticsView(CommandHost& host, TChart& chart, TChannelGrid& grid);

  // "Просмотр стат.": the histogram of the selected row's channel; enters statistics mode.
  void _ShowStMIExecute();
  // "Удалить граф.": the selected row's graph goes; the last one leaves statistics mode.
  void _DelGrMIExecute();

  // "Просмотр стат." for table row `row` (1..34; other rows do nothing). Returns whether
  // the histogram was computed and drawn.
  bool ShowRow(int row);
  // "Удалить граф." for table row `row`.
  void RemoveRow(int row);
  // (Re)computes and (re)draws the histogram of channel `code`. Returns whether it was
  // drawn (an error is shown and leaves the histogram undrawn).
  bool ShowChannelStatistics(std::uint8_t code);
  // Every histogram freed, every graph out of the chart, ShownHistogramCount 0.
  void FreeChannelHistograms();
  // Every histogram emptied and every graph out of the chart; the histograms stay and
  // still count as shown (the tacho marks moved: what they showed no longer holds).
  void ClearChannelHistograms();
  // Recomputes the histograms of the codes in `codes` that exist (after marks moved
  // between channels); stops at the first that fails.
  void Recompute(const std::bitset<kHistogramSlots>& codes);

  // The window statistics into column "В ОКНЕ" now, whatever the throttle says.
  void ChartZoomNow();

  // Length of one revolution on the position axis: 360 or pi x diameter (single precision).
  float Scale() const;
  // The series of channel `code`, or null before its first use.
  QCPGraph* Series(std::uint8_t code) const { return fSeries[code]; }

  // Series colour by channel code: red, green, blue, black, orange, sky blue, purple,
  // olive, repeating every eight channels.
  static QColor SeriesColor(int code);

  static constexpr int kThrottleMs = 100;
  static constexpr const char* kLeftTitle = "кол-во отметок";
  static constexpr const char* kBottomTitleDegrees = "положение отм. внутри тахопериода, град.";
  static constexpr const char* kBottomTitleMm = "положение отм. внутри тахопериода, мм";

 private:
  QCPGraph* SeriesOf(std::uint8_t code);
  void Plot(std::uint8_t code);
  void HideSeries(std::uint8_t code);
  void ChartZoom();
  // The statistics view with its histograms on the chart (not the speed plot a tacho
  // command drew again): what follows the chart's position axis acts only then.
  bool HistogramsOnChart() const;
  void OnModeChanged(bool on);
  void OnChanged(const analysis::EditEffect& effect);
  void OnRequested(int code, bool shown);
  // Statistics mode off and the tacho plot drawn again (the last graph went).
  void BackToTachoPlot();

  CommandHost& fHost;
  Session& fSession;
  TChart& fChart;
  TChannelGrid& fGrid;
  std::array<QPointer<QCPGraph>, kHistogramSlots> fSeries;
  QElapsedTimer fSinceZoom;
  QTimer fTrailingZoom;
};

}  // namespace tiprex::ui
