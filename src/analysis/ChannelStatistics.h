#pragma once
// The statistics of one channel: where within the revolution its marks fall, over the
// whole recording ("Просмотр стат." without the drawing), and the window statistics of
// the chart's visible stretch (column "В ОКНЕ").
//
// Position of a mark: its offset t from the revolution's opening tacho mark (in the
// tacho-relative form its Ticks itself), folded once when t >= T (a mark on the closing
// tacho time reads 0), then t / T * L; a revolution of period 0 puts its marks at 0.
// Marks before the first tacho mark and after the last belong to no revolution.
//
// Cost: one pass over the marks (the tacho walk reads every channel byte, the marks of
// the channel are read again within their revolution), a division per mark of the
// channel. The revolutions are cut into ranges of about 2^20 marks that the available
// cores take in turn, each into its own counts; the counts are added and the sums of the
// ranges are added in range order, so the result is the same for any number of threads.
// (Against one running sum over all values the sums differ in the last bits only: the
// same values are added, grouped by range.) Memory: 512 KB of counts per extra thread.
// Thread-safety: reads the recording, which must not change meanwhile; writes only the
// histogram it is given; reports progress and polls for a stop on the calling thread.

#include <cstdint>
#include <string>

#include "analysis/Histogram.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

// More marks of the channel than this in one revolution stop the computation.
inline constexpr int kMaxMarksPerRevolution = 1001;

// Length of one revolution on the position axis as the statistics hold it: 360 degrees
// or pi * diameter, in single precision.
float StatisticsScale(bool degrees, double diameterMm) noexcept;

struct ChannelStatisticsOptions {
  float scale = 360.0f;   // L
  unsigned threads = 0;   // 0: every core
  std::uint32_t rangeMarks = 0;  // marks per range of revolutions; 0: the default (2^20)
};

struct ChannelStatisticsResult {
  std::uint32_t revolutions = 0;  // revolutions added
  std::uint64_t overruns = 0;     // values outside the histogram's range (reported once)
  bool relativeToTacho = false;
};

// Clears `hist` and adds the position of every mark of channel `code` in every
// revolution. Throws RangeError when TachoCount < 2 (nothing added) and when the channel
// has more than kMaxMarksPerRevolution marks in one revolution (the histogram keeps the
// revolutions before it; the message names the user channel and the revolution, counted
// from 1 as the speed plot counts them). Throws Cancelled when the progress sink asks to
// stop (the histogram is left cleared).
ChannelStatisticsResult ComputeChannelStatistics(const recording::Recording& rec, std::uint8_t code,
                                                 THistogramm& hist, const ChannelStatisticsOptions& options,
                                                 recording::ProgressSink& progress = recording::NullProgress());

// A histogram as "Просмотр стат." creates it: HistogramBinCount bins over [0, L).
inline THistogramm MakeStatisticsHistogram(float scale) { return THistogramm(HistogramBinCount, 0, scale); }

// Window statistics over the chart's stretch [axisMin, axisMax] of a histogram of
// HistogramBinCount bins: bins lo = round(axisMin * Ns / L) .. hi = round(axisMax * Ns / L)
// (halves to even), read with one wrap either side (bins beyond one wrap read as empty);
// n = sum of counts, w = the RMS spread of the bin indexes times L / Ns (0 when n is 0 or
// the variance rounds below 0).
struct WindowStatistics {
  std::uint64_t n = 0;
  double w = 0;
};
WindowStatistics ComputeWindowStatistics(const THistogramm& hist, double axisMin, double axisMax, float scale);

// The column text: n, "/", w in fixed point with four decimals and at most eight
// significant digits (rounded half away from zero), e.g. "1234/0.5000".
std::string WindowStatisticsText(const WindowStatistics& s, char decimalSeparator = '.');

}  // namespace tiprex::analysis
