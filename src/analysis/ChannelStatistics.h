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

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/Histogram.h"
#include "recording/PieceConsumer.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

// More marks of the channel than this in one revolution stop the computation.
inline constexpr int kMaxMarksPerRevolution = 1001;

// Length of one revolution on the position axis as the statistics hold it: 360 degrees
// or pi * diameter, in single precision, the diameter itself taken in single precision
// as the parameters window holds it.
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

// ComputeChannelStatistics taken while a plain load reads the file
// (recording/PieceConsumer.h): with the tacho channel named before the read, each mark is
// looked at once as it arrives and nothing is left to do over the marks afterwards.
// Compute then gives bit for bit what ComputeChannelStatistics gives with the same options
// (the revolutions are grouped into the same ranges of rangeMarks marks and the sums of the
// ranges added in the same order, so even the last bits agree), with the same errors.
//
// Whether a recording is in the tacho-relative form is known only once every tacho mark
// was seen; the marks are taken as ordinary ones meanwhile, and a recording that turns out
// relative (no tacho mark followed by a later-dated mark) is computed the usual way, as is
// one this did not cover (a compressed file, another tacho channel chosen, a refused
// passport, a histogram of another shape).
//
// Cost: a compare or two per mark, the channel's time stamps of the current revolution
// kept (at most kMaxMarksPerRevolution), two divisions per mark of the channel when its
// revolution closes; one thread, the load's counting thread. Memory: 512 KB of counts.
// Thread-safety: fed by the load, read by Compute after the load returned.
class ChannelStatisticsOnArrival final : public recording::PieceConsumer {
 public:
  // `shape`: a histogram of the shape Compute will be given (its bounds and origin).
  ChannelStatisticsOnArrival(std::uint8_t tachoCode, std::uint8_t code, const THistogramm& shape,
                             const ChannelStatisticsOptions& options);

  // True when what was fed stands for `rec` as the statistics of `hist`'s shape see it.
  bool Applies(const recording::Recording& rec, const THistogramm& hist) const noexcept;
  // ComputeChannelStatistics(rec, code, hist, options, progress): from what was fed when
  // it applies, otherwise by the passes over the marks.
  ChannelStatisticsResult Compute(const recording::Recording& rec, THistogramm& hist,
                                  recording::ProgressSink& progress = recording::NullProgress()) const;

 private:
  void OnBegin(std::uint32_t markStart) override;
  void OnMarks(const recording::TIndex* marks, std::size_t n) override;
  void OnEnd() override;
  // Closes the open revolution at a tacho mark dated `closeTicks`.
  void CloseRevolution(std::uint32_t closeTicks) noexcept;
  void EndRange() noexcept;
  // After the revolution's limit was passed: only the tacho-relative form is still looked at.
  void WatchTacho(const recording::TIndex* marks, std::size_t n) noexcept;

  std::uint8_t tacho_;
  std::uint8_t code_;
  std::uint8_t collected_;  // the code whose time stamps are kept: code_, or none when it is the tacho
  ChannelStatisticsOptions options_;
  double scale_;
  HistogramBinner binner_;
  double sumOrigin_;  // the histogram's SumOrigin
  std::uint64_t rangeMarks_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint32_t> ticks_;  // the channel's times in the open revolution (+1 slot)
  std::uint32_t held_ = 0;            // how many of ticks_
  std::vector<double> positions_, fractions_;  // of a closing revolution's marks
  bool open_ = false;                 // a tacho mark was seen: a revolution is open
  std::uint32_t openTicks_ = 0;
  std::uint64_t openIndex_ = 0;
  bool overfull_ = false;             // the open revolution passed the limit
  bool failed_ = false;               // ...and a tacho mark closed it
  std::uint32_t revolutions_ = 0;
  // The sums of the current range and of the ranges before it, added in range order.
  double rangeSx_ = 0, rangeSxx_ = 0, sx_ = 0, sxx_ = 0;
  std::uint32_t rangeCount_ = 0, count_ = 0;
  std::uint64_t rangeOverruns_ = 0, overruns_ = 0;
  // The tacho-relative form: some tacho mark is followed by a later-dated mark.
  bool ordinary_ = false;
  bool lastWasTacho_ = false;
  std::uint32_t lastTachoTicks_ = 0;
};

// A histogram as "Просмотр стат." creates it: HistogramBinCount bins over [0, L).
inline THistogramm MakeStatisticsHistogram(float scale) { return THistogramm(HistogramBinCount, 0, scale); }
// Whether a kept histogram is still one of `scale` (the stage diameter may have changed
// while the speed plot was shown).
inline bool IsStatisticsHistogram(const THistogramm& h, float scale) {
  return h.HasLayout(HistogramBinCount, 0, scale);
}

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
