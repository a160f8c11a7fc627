/*
 * Turns tacho-mark time stamps into per-revolution speed points for the speed chart, from the
 * recording's marks or from ticks collected beforehand. Each entry point starts from EmptyPlot and
 * feeds marks in recording order into one SpeedPoints, which writes straight into the caller's
 * TachoSpeedPlot.
 */
#include "analysis/TachoSpeed.h"

#include "analysis/Revolutions.h"

namespace tiprex::analysis {

namespace {

// Turns the tacho marks' time stamps, fed in recording order, into the plot's points.
class SpeedPoints {
 public:
  SpeedPoints(TachoSpeedPlot& plot, std::int64_t tickFrequency, std::size_t expected) noexcept
      : plot_(plot), f_(static_cast<double>(tickFrequency)) {
    // One point per revolution: reserve once instead of growing.
    if (expected > 2) {
      plot_.x.reserve(expected);
      plot_.rpm.reserve(expected);
    }
  }

  // The first two marks only set TimeOrigin, so the period from mark 0 to mark 1 is never plotted.
  // From the third mark on, each mark's period from the previous one gives a point, e.g. a period
  // of 20000 ticks at 1000000 Hz gives 3000 rpm.
  void Add(std::uint32_t ticks) {
    const std::int64_t e = ticks;
    if (j_ <= 1) {
      plot_.TimeOrigin = static_cast<double>(e) / f_;
    } else {
      bool wrapped = false;
      const std::int64_t d = SpeedPlotPeriod(p_, e, wrapped);
      // Counting wraps keeps the time axis rising past a counter turn.
      if (wrapped) ++w_;
      const double x = plot_.timeAxis ? static_cast<double>(w_ * kCounterWrap + e) / f_ - plot_.TimeOrigin
                                      : static_cast<double>(j_);
      if (d > 0) {
        const double speed = f_ / static_cast<double>(d) * 60.0;
        if (speed < 1000.0) ++plot_.slowPoints;
        plot_.x.push_back(x);
        plot_.rpm.push_back(speed);
      }
    }
    p_ = e;
    ++j_;
  }

 private:
  TachoSpeedPlot& plot_;
  double f_;
  // j_ counts the marks fed, w_ the counter wraps so far, and p_ holds the previous mark's ticks.
  std::int64_t j_ = 0, w_ = 0, p_ = 0;
};

TachoSpeedPlot EmptyPlot(std::uint8_t tacho, bool timeAxis, double previousTimeOrigin) {
  TachoSpeedPlot plot;
  plot.timeAxis = timeAxis;
  plot.tachoChannel = tacho;
  // Kept when there are fewer than two tacho marks, since only SpeedPoints overwrites it.
  plot.TimeOrigin = previousTimeOrigin;
  return plot;
}

}  // namespace

TachoSpeedPlot ComputeTachoSpeed(const recording::Recording& rec, bool timeAxis, double previousTimeOrigin) {
  TachoSpeedPlot plot = EmptyPlot(rec.TachoChannel, timeAxis, previousTimeOrigin);
  if (rec.MarkCount < 2) return plot;
  const std::uint8_t tacho = rec.TachoChannel;
  SpeedPoints points(plot, rec.TickFrequency,
                     tacho < recording::kCountedCodes ? rec.ChannelCounts[tacho] : std::size_t{0});
  const recording::TIndex* m = rec.Marks();
  ForEachTachoMark(rec.MarkSpan(), tacho, [&](std::uint32_t i) { points.Add(m[i].Ticks); });
  return plot;
}

double TachoTimeOrigin(const recording::Recording& rec, double previousTimeOrigin) {
  TachoSpeedPlot plot = EmptyPlot(rec.TachoChannel, false, previousTimeOrigin);
  if (rec.MarkCount < 2) return plot.TimeOrigin;
  SpeedPoints points(plot, rec.TickFrequency, 0);
  const recording::TIndex* m = rec.Marks();
  int seen = 0;
  ForEachTachoMark(rec.MarkSpan(), rec.TachoChannel, [&](std::uint32_t i) {
    points.Add(m[i].Ticks);
    // TimeOrigin is final after two marks, so from the second mark on this returns false.
    return ++seen < 2;
  });
  return plot.TimeOrigin;
}

TachoSpeedPlot TachoSpeedFromTicks(const recording::Recording& rec, std::span<const std::uint32_t> tachoTicks,
                                   bool timeAxis, double previousTimeOrigin) {
  TachoSpeedPlot plot = EmptyPlot(rec.TachoChannel, timeAxis, previousTimeOrigin);
  if (rec.MarkCount < 2) return plot;
  SpeedPoints points(plot, rec.TickFrequency, tachoTicks.size());
  for (const std::uint32_t t : tachoTicks) points.Add(t);
  return plot;
}

}  // namespace tiprex::analysis
