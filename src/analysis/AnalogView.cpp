#include "analysis/AnalogView.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tiprex::analysis {

namespace {

using recording::TIndex;

bool IsAnalogCode(std::uint8_t code) noexcept {
  return code >= recording::kFirstAnalogCode && code <= recording::kLastAnalogCode;
}

// The series of a sample's input code byte, or -1 for a byte outside 40..43 (byte 0
// with bits 6-7 set, or a damaged second code): such a sample is not drawn.
int SeriesOfCode(std::uint8_t codeByte) noexcept {
  return IsAnalogCode(codeByte) ? codeByte - recording::kFirstAnalogCode : -1;
}

}  // namespace

AnalogWindow PlotAnalogWindow(const recording::Recording& rec, std::int32_t windowStart) {
  AnalogWindow w;
  w.windowStart = std::max<std::int32_t>(windowStart, 0);
  w.windowEnd = w.windowStart - 1;
  const TIndex* marks = rec.Marks();
  const std::int64_t n = rec.MarkCount;

  // Time zero and the anchor are the first marks outside the analog inputs (codes 40..43
  // are stepped over; the rare untimed codes 44..63 stop the scan like timed ones).
  for (std::int64_t k = 0; k < n; ++k)
    if (!IsAnalogCode(marks[k].RCh())) {
      w.referenceFound = true;
      w.referenceTicks = marks[k].Ticks;
      break;
    }

  // The last mark of the recording is never shown: the window ends at n - 2 at most.
  const std::int64_t start = w.windowStart;
  const std::int64_t last = std::min<std::int64_t>(start + kAnalogWindowStep, n - 2);
  if (last < start) return w;  // fewer than two marks, or a start beyond the end
  w.windowEnd = static_cast<std::int32_t>(last);

  for (std::int64_t k = start; k < n; ++k)
    if (!IsAnalogCode(marks[k].RCh())) {
      w.anchorFound = true;
      w.anchorTicks = marks[k].Ticks;
      break;
    }
  for (std::int64_t k = start - 1; !w.anchorFound && k >= 0; --k)
    if (!IsAnalogCode(marks[k].RCh())) {
      w.anchorFound = true;
      w.anchorTicks = marks[k].Ticks;
    }
  if (w.anchorFound && w.referenceFound)
    w.t0 = static_cast<double>(recording::Diff(w.anchorTicks, w.referenceTicks)) * kAnalogViewSecondsPerTick;

  if (!(rec.AnalogSampleRate > 0) || !std::isfinite(rec.AnalogSampleRate)) {
    w.status = AnalogViewStatus::NoSampleRate;
    return w;
  }
  w.status = AnalogViewStatus::Plotted;
  w.sampleInterval = 1.0 / rec.AnalogSampleRate;

  // The m-th analog mark of the window is drawn at T0 + (2m + 1) * interval; both of its
  // samples share that X. Marks of other codes do not advance the time.
  double plotTime = w.t0;
  double ymin = std::numeric_limits<double>::infinity();
  double ymax = -ymin;
  auto add = [&](int series, double y) {
    if (series < 0) return;
    w.series[series].push_back({plotTime, y});
    ymin = std::min(ymin, y);
    ymax = std::max(ymax, y);
  };
  for (std::int64_t k = start; k <= last; ++k) {
    if (!IsAnalogCode(marks[k].RCh())) continue;
    const auto pair = recording::DecodeAnalog(marks[k]);
    plotTime += w.sampleInterval;
    add(SeriesOfCode(pair.code1), pair.sample1);
    add(SeriesOfCode(pair.code2), pair.sample2);
    plotTime += w.sampleInterval;
  }
  // A window without samples draws its pulses flat at 0, as a chart without points
  // reports its extremes.
  if (ymin > ymax) ymin = ymax = 0;
  w.low = ymin + 0.1 * (ymax - ymin);
  w.high = ymax - 0.1 * (ymax - ymin);

  auto& pulses = w.series[kTachoPulseSeries];
  for (std::int64_t k = start; k <= last; ++k) {
    if (marks[k].RCh() != rec.TachoChannel) continue;
    double t = static_cast<double>(recording::Diff(marks[k].Ticks, w.anchorTicks)) * kAnalogViewSecondsPerTick + w.t0;
    pulses.push_back({t, w.low});
    t += w.sampleInterval;
    pulses.push_back({t, w.high});
    t += w.sampleInterval;
    pulses.push_back({t, w.low});
  }
  // The series keep their points sorted by X, as the chart's series do.
  for (auto& s : w.series)
    std::stable_sort(s.begin(), s.end(), [](const PlotPoint& a, const PlotPoint& b) { return a.x < b.x; });
  return w;
}

}  // namespace tiprex::analysis
