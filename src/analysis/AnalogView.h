#pragma once
// The analog input view: the samples of analog inputs 40..43 carried in the mark stream,
// one window of at most 513 consecutive marks at a time, laid out against time in
// seconds, with the tacho marks of the same window drawn as narrow pulses.
//
// Analog marks carry no time stamp. The samples of a window are laid out at the analog
// sampling interval from the time of the window's first timed mark (the anchor); the
// tacho marks are placed by their own ticks relative to that anchor. Times are seconds
// from the recording's first timed mark at the recorder's 40 MHz base (0.025 us per
// tick), whatever TickFrequency says: the view has always drawn it so.
//
// Cost: one scan for the reference (usually a few marks), then at most 513 marks.
// Thread-safety: pure function of a recording the caller keeps still.

#include <array>
#include <cstdint>
#include <vector>

#include "recording/Recording.h"

namespace tiprex::analysis {

// Marks per window step: the window runs from WindowStart to WindowStart + 512.
inline constexpr std::int32_t kAnalogWindowStep = 512;
inline constexpr int kAnalogSeries = 5;  // inputs 40, 41, 42, 43, then the tacho pulses
inline constexpr int kTachoPulseSeries = 4;

struct PlotPoint {
  double x = 0;
  double y = 0;
};

enum class AnalogViewStatus {
  Plotted,        // the window's points (possibly none of some series)
  EmptyWindow,    // WindowStart lies past the last mark shown, or the recording has < 2 marks
  NoSampleRate,   // the passport gives no analog sampling frequency: no time axis to draw on
};

// "Частота дискретизации аналоговых каналов не задана": shown instead of the chart when
// the recording has no analog sampling frequency.
inline constexpr const char* kNoAnalogRateMessage = "Частота дискретизации аналоговых каналов не задана";

struct AnalogWindow {
  AnalogViewStatus status = AnalogViewStatus::EmptyWindow;
  std::int32_t windowStart = 0;
  // Last mark of the window, inclusive; windowStart - 1 when the window is empty.
  std::int32_t windowEnd = -1;
  // Ticks of the recording's first timed mark: time zero. Not found when every mark is
  // analog; time zero is then the window's own start.
  std::uint32_t referenceTicks = 0;
  bool referenceFound = false;
  // The window's anchor: its first mark outside 40..43 at or after WindowStart; when the marks
  // from there to the end are all analog, the last such mark before WindowStart.
  bool anchorFound = false;
  std::uint32_t anchorTicks = 0;
  double t0 = 0;              // seconds from the reference to the anchor
  double sampleInterval = 0;  // 1 / AnalogSampleRate, seconds
  double low = 0, high = 0;   // pulse levels: 10 % and 90 % of the window's sample range
  std::array<std::vector<PlotPoint>, kAnalogSeries> series;
};

// Seconds per tick of the view's fixed time base.
inline constexpr double kAnalogViewSecondsPerTick = 0.025 / 1'000'000.0;

// Plots the window that starts at mark `windowStart` (the view's WindowStart; it may lie
// anywhere, also past the end or below 0, which is taken as 0). Never reads past the
// marks: an empty recording, a single mark or a start beyond mark n - 2 give an empty
// window.
AnalogWindow PlotAnalogWindow(const recording::Recording& rec, std::int32_t windowStart);

// "--->": the last mark of one window is the first of the next. An empty window stays.
inline std::int32_t NextAnalogWindowStart(const AnalogWindow& w) noexcept {
  return w.windowEnd >= w.windowStart ? w.windowEnd : w.windowStart;
}
// "<---": back by 512 marks, never below the first mark.
inline std::int32_t PreviousAnalogWindowStart(std::int32_t windowStart) noexcept {
  const std::int64_t s = static_cast<std::int64_t>(windowStart) - kAnalogWindowStep;
  return s > 0 ? static_cast<std::int32_t>(s) : 0;
}

}  // namespace tiprex::analysis
