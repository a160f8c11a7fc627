#pragma once
// "Расчет": the angular shift of every channel's position histogram against a
// reference channel, found by circular cross-correlation, and "Добавить сдвинутые",
// which carries the reference channel's gates to the other channels by those shifts.
//
// The shift of a channel is defined by a two-stage search over 131 072-bin histograms
// (one bin = 1/131072 of a revolution):
//   coarse: the bins summed in groups of 8 (16 384 coarse bins, 32-bit sums), every
//           shift s = -8192..8192 tried in increasing order;
//   fine:   the 201 shifts 8*coarse-100 .. 8*coarse+100 on the full bins.
// Each stage keeps the largest correlation, starting from 0 and replaced only by a
// strictly larger value, so the lowest shift wins a tie and a channel whose values are
// all 0 (an empty histogram on either side) gets no shift ("  не опред.").
//   ShiftCorrelation(N, s, A, B) = sum over i of A[i] * B[(N + i + s) mod N]
// with every product formed exactly (64 bits) and the sum in double, which is exact while
// it stays below 2^53: for any two channels of fewer than 94 million marks each. (Formed
// in 32 bits, as the recorder's first software did, a product overflowed as soon as two
// bins held 65 536 marks each: a blade's peak in every recording of some 100 000
// revolutions, so "Расчет" stopped on every large recording.)
//
// Two implementations give the same answer:
//   FindShiftDirect  the definition itself: 16 385 x 16 384 + 201 x 131 072
//                    multiply-adds per channel (about a second);
//   FastShiftSearch  every correlation of a stage at once by FFT (FFTW), then the winner
//                    and every shift within the FFT's error bound of it recomputed
//                    exactly in integers, so ties and the lowest-shift rule come out as
//                    in the direct search. A few milliseconds per channel.
//
// Thread-safety: the searches use only their own buffers (FFTW plans are made under a
// lock); several may run at once. CalculateShifts runs on a worker thread in the window.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/AngleGates.h"
#include "recording/Progress.h"

namespace tiprex::analysis {

inline constexpr std::size_t kShiftBins = 131072;        // bins of a channel histogram
inline constexpr std::size_t kCoarseShiftBins = 16384;   // groups of 8 bins
inline constexpr int kCoarseShiftRange = 8192;           // coarse shifts -8192..8192
inline constexpr int kFineShiftRange = 100;              // fine shifts around 8 * coarse
inline constexpr double kShiftUndetermined = 10'000'000.0;
inline constexpr double kShiftLimit = 262144.0;          // ChannelShift at or above: undetermined
inline constexpr int kShiftChannels = 32;                // codes 0..31 get a shift entry

using HistogramBins = std::span<const std::uint32_t>;

// The circular cross-correlation of the definition.
double ShiftCorrelation(std::size_t n, std::int64_t s, const std::uint32_t* a, const std::uint32_t* b);

// The literal two-stage search. Empty optional when every correlation is 0. Throws
// RangeError when a histogram does not hold 131 072 bins.
std::optional<std::int32_t> FindShiftDirect(HistogramBins reference, HistogramBins channel,
                                            recording::ProgressSink& progress = recording::NullProgress());

// The fast search against one reference histogram, transformed once on construction.
// Keeps a view of the reference bins: they must outlive the search and not change.
class FastShiftSearch {
 public:
  explicit FastShiftSearch(HistogramBins reference);
  ~FastShiftSearch();
  FastShiftSearch(const FastShiftSearch&) = delete;
  FastShiftSearch& operator=(const FastShiftSearch&) = delete;

  // Same result and errors as FindShiftDirect(reference, channel).
  std::optional<std::int32_t> Find(HistogramBins channel);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One channel's histogram as the calculation reads it: its bins (empty = the channel
// has no histogram) and its last bin bound, the revolution length L in mm or degrees.
struct ShiftHistogram {
  HistogramBins bins;
  double lastBound = 0.0;
};

enum class ShiftMethod { Fast, Direct };

struct ShiftItem {
  int code = 0;
  std::optional<std::int32_t> shift;  // fine bins; empty when undetermined
  std::string item;                   // the shift list's text
};

// What "Расчет" leaves behind. ChannelShift lives for the whole program run; a new
// calculation overwrites the entries of the channels it reaches.
struct ShiftTable {
  std::array<double, kShiftChannels> ChannelShift;
  std::string label;             // "Сдвиг относительно канала N"
  std::vector<ShiftItem> items;  // in channel order, one per channel reached
  ShiftTable() { ChannelShift.fill(kShiftUndetermined); }
};

// "Расчет" against reference code `refchan`: for each code 0..31, a channel with a
// histogram (when the reference has one) that is not `tachoChannel` gets its shift and
// the item "Кан. N   v", v = s * lastBound / 131072 in fixed point with two decimals and
// at most five significant digits; any other gets "Кан. N  не опред." and 10 000 000.
// `histograms` is indexed by code (at least 32 entries). `onChannel` (optional) learns the code being computed.
void CalculateShifts(ShiftTable& table, int refchan, int tachoChannel, std::span<const ShiftHistogram> histograms,
                     ShiftMethod method = ShiftMethod::Fast, char decimalPoint = '.',
                     recording::ProgressSink& progress = recording::NullProgress(),
                     const std::function<void(int code)>& onChannel = {});

// The item value: fixed point, two decimals, at most five significant digits.
std::string FormatShiftValue(double v, char decimalPoint = '.');

// "Добавить сдвинутые": for every code c 0..31 whose ChannelShift is below 262 144 and
// whose item is checked, a copy of each gate of `refchan` (as the list held them before
// the command) moved by h = ChannelShift / 131072 and given Chan c, TachoChan `tchchan`,
// and Blade, Reserved, demon, Marker4 copied from the reference gate (the window sets no
// value for them; copied, the pieces of one reference gate keep its blade number and its
// permitting flag on every channel). A copy crossing 1 or 0 is split at the
// boundary into two gates (the part after the wrap first when the right bound passes 1,
// the wrapped left part first when the left bound drops below 0). A code of 24 or more
// stops with RangeError from AddGt; gates added before it stay. Returns gates added.
int AddShiftedGates(TAngleGates& gates, int refchan, int tchchan,
                    const std::array<double, kShiftChannels>& channelShift,
                    const std::array<bool, kShiftChannels>& checked);

}  // namespace tiprex::analysis
