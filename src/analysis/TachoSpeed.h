#pragma once
// Revolution geometry and the rotation-speed points of the main chart's normal view.
//
// The tacho marks cut the recording into revolutions: revolution k (k >= 1) runs from
// tacho mark k-1 to tacho mark k. The speed of a revolution is TickFrequency / T * 60
// rpm for its period T in ticks, counter wraps taken into account.
//
// Cost: one pass over the marks (none from collected tacho times), one point per
// revolution. Thread-safety: none.

#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "recording/Recording.h"

namespace tiprex::analysis {

// Length of one revolution on the position axis: 360 degrees, or the stage
// circumference pi * diameter in millimetres.
inline double RevolutionScale(bool degrees, double diameterMm) noexcept {
  return degrees ? 360.0 : std::numbers::pi * diameterMm;
}

struct TachoSpeedPlot {
  std::vector<double> x;    // revolution number, or seconds from TimeOrigin
  std::vector<double> rpm;  // rotation speed
  double TimeOrigin = 0;    // seconds; the time of tacho mark 1 (or 0 when there is none)
  bool timeAxis = false;
  std::size_t slowPoints = 0;  // points below 1000 rpm: one system beep each
  std::uint8_t tachoChannel = 0;
  std::size_t size() const noexcept { return x.size(); }
};

inline constexpr const char* kRpmAxisTitle = "об/мин";
inline constexpr const char* kSeriesTitle = "Тахо";
inline const char* BottomAxisTitle(bool timeAxis) noexcept {
  return timeAxis ? "время в секундах" : "порядковый номер оборота";
}

// The points PlotTachoSpeed draws. In revolution-number mode the first point is at x = 2
// (the period between tacho marks 1 and 2); zero or negative periods add no point.
// `TimeOrigin` is the time of the last of the first two tacho marks seen; if there is
// none it stays at `previousTimeOrigin`.
TachoSpeedPlot ComputeTachoSpeed(const recording::Recording& rec, bool timeAxis,
                                 double previousTimeOrigin = 0.0);
// The TimeOrigin ComputeTachoSpeed gives, from the first two tacho marks alone: a look
// at the recording's start instead of a pass (a whole pass only when the tacho channel
// has fewer than two marks).
double TachoTimeOrigin(const recording::Recording& rec, double previousTimeOrigin = 0.0);
// The same points from the time stamps of rec's tacho marks, in recording order, as a
// load collects them (recording::MarkTally): no pass over the marks.
TachoSpeedPlot TachoSpeedFromTicks(const recording::Recording& rec, std::span<const std::uint32_t> tachoTicks,
                                   bool timeAxis, double previousTimeOrigin = 0.0);

}  // namespace tiprex::analysis
