#include "analysis/TachoSpeed.h"

namespace tiprex::analysis {

TachoSpeedPlot ComputeTachoSpeed(const recording::Recording& rec, bool timeAxis, double previousTimeOrigin) {
  TachoSpeedPlot plot;
  plot.timeAxis = timeAxis;
  plot.tachoChannel = rec.TachoChannel;
  plot.TimeOrigin = previousTimeOrigin;
  if (rec.MarkCount < 2) return plot;
  const std::uint8_t tacho = rec.TachoChannel;
  const double f = static_cast<double>(rec.TickFrequency);
  const recording::TIndex* m = rec.Marks();
  // One point per revolution: reserve once from the census instead of growing.
  if (tacho < recording::kCountedCodes && rec.ChannelCounts[tacho] > 2) {
    plot.x.reserve(rec.ChannelCounts[tacho]);
    plot.rpm.reserve(rec.ChannelCounts[tacho]);
  }
  // The scan reads the channel byte of every mark and nothing else until it meets a
  // tacho mark; locals keep the loop free of reloads through the output vectors.
  const std::uint32_t n = rec.MarkCount;
  std::int64_t j = 0, w = 0, p = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (m[i].RCh() != tacho) continue;
    const std::int64_t e = m[i].Ticks;
    if (j <= 1) {
      plot.TimeOrigin = static_cast<double>(e) / f;
    } else {
      std::int64_t d = e - p;
      if (d <= -2147483648LL) {
        ++w;
        d += 4294967296LL;
      }
      const double x = timeAxis ? static_cast<double>(w * 4294967296LL + e) / f - plot.TimeOrigin
                                : static_cast<double>(j);
      if (d > 0) {
        const double speed = f / static_cast<double>(d) * 60.0;
        if (speed < 1000.0) ++plot.slowPoints;
        plot.x.push_back(x);
        plot.rpm.push_back(speed);
      }
    }
    p = e;
    ++j;
  }
  return plot;
}

}  // namespace tiprex::analysis
