#pragma once
// Trimming, thinning and shifting marks in place: "Удалить хвосты" cuts the incomplete
// revolutions at both ends, "Проредить канал" keeps every D-th mark of a channel and
// re-codes the rest to statistics channel 33, "Сдвинуть тахо" and "Сдвинуть" move the
// tacho marks, or one channel's marks, by a distance along the blade circle that each
// revolution converts into its own share of ticks.
//
// Shifts change Ticks only; marks keep their places, so a large shift can create dating
// inversions (the shift dialog warns about it).
//
// Cost: one pass each ("Сдвинуть" looks at each revolution's marks a second time while
// they are still in cache). Thread-safety: none; works on the caller's Recording.

#include <cstdint>
#include <string>

#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

// Settings defaults (section "Parameters"): stage diameter "Diametr" in millimetres and
// thinning factor "Decimator".
inline constexpr double kDefaultStageDiameterMm = 2111.0;
inline constexpr std::int32_t kDefaultDecimator = 11113;

// --- "Удалить хвосты" ---------------------------------------------------------------------
struct TailsResult {
  bool tachoFound = false;  // false: the recording has no tacho mark and is unchanged
  std::uint32_t head = 0;   // marks removed before the first tacho mark
  std::uint32_t tail = 0;   // marks removed after the last tacho mark
};
// Removes every mark before the first and after the last tacho mark, keeping the
// counters as DeleteMarks does. A recording without a tacho mark is left unchanged
// (TailsResult::tachoFound false, reported with NoTachoMarksMessage).
TailsResult RemoveTails(recording::Recording& rec);
std::string NoTachoMarksMessage(std::uint8_t tachoChannel);

// --- "Проредить канал" -------------------------------------------------------------------
// Keeps the 1st, (D+1)-th, (2D+1)-th ... mark of channel `code` in array order and
// re-codes the others to code 32 (flags kept), moving their counts with them. When
// `code` is the tacho channel, TachoCount then follows ChannelCounts. Throws RangeError
// for a factor below 1 or an untimed code (40 and above). Returns the marks re-coded.
std::uint32_t ThinChannel(recording::Recording& rec, std::uint8_t code, std::int32_t factor,
                          recording::ProgressSink& progress = recording::NullProgress());

// --- shifts ------------------------------------------------------------------------------
// Ticks of the mark at `position` += d, modulo 2^32; a position at or beyond MarkCount is
// ignored.
void ShiftTicks(recording::Recording& rec, std::uint32_t position, std::int64_t d);

// The distance s (in units of the circle) over the circle length S: each revolution
// ending at tacho mark D moves by trunc(Diff(D, h) * s / S) ticks, h being the revolution's
// opening tacho mark as it stood before shifting. Throws RangeError unless S > 0 and the
// ratio is a finite number of at most 2^31 in magnitude.
double ShiftRatio(double shift, double circle);

// "Сдвинуть тахо": every tacho mark but the first moves by its revolution's shift; the
// first moves by the first revolution's. Returns the tacho marks moved.
std::uint32_t ShiftTacho(recording::Recording& rec, double ratio,
                         recording::ProgressSink& progress = recording::NullProgress());

// "Сдвинуть": the marks whose whole Ch byte equals `code` (flagged marks stay) and that
// lie strictly between two tacho marks move by that revolution's shift. Marks before the
// first or after the last tacho mark lie in no revolution and stay. Throws RangeError for
// an untimed code (40 and above). Returns the marks moved.
std::uint32_t ShiftChannel(recording::Recording& rec, std::uint8_t code, double ratio,
                           recording::ProgressSink& progress = recording::NullProgress());

}  // namespace tiprex::analysis
