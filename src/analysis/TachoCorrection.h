#pragma once
// Repairing the tacho channel, and the primitive that removes marks.
//
// Four algorithms work on the marks of TachoChannel only: two remove spurious tacho
// marks (an extra mark splitting a revolution, a doubled mark just after a genuine
// one), two move tacho marks in time (onto the midpoint of their neighbours, or onto a
// centred moving average). Each compares a small window of the tacho marks read last;
// the window holds the ticks as read, so a removed or corrected mark still takes its
// place in the later comparisons. Removed marks leave the recording outright.
//
// Cost: one scan of the marks per pass (the doubled-mark repair makes two), each kept
// mark moved at most once per pass; no allocation beyond a few window entries.
// Counters: removals keep ChannelCounts and TachoCount as DeleteMarks does; the menu
// handlers then rerun CountMarks. Thread-safety: none; works on the caller's Recording.

#include <cstdint>

#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

// Default of the settings key "deep" (section "Parameters") read by SmoothTachoMarks'
// menu command at each run.
inline constexpr int kDefaultSmoothingDepth = 2;

// Removes the marks position .. position + count - 1 (cut at the end of the recording)
// with one block move, and takes them off ChannelCounts and TachoCount. A position at
// or beyond MarkCount removes nothing. Callers pass runs of one channel code.
void DeleteMarks(recording::Recording& rec, std::uint32_t position, std::uint32_t count);

// "АлгТ1(лишние тахоотм)": with the last five tacho marks W0..W4, removes W2 when the two
// intervals around it together are shorter than three quarters of the neighbouring two
// (W3 - W1 < 0.75 (W1 - W0 + W4 - W3), forward differences). Returns the marks removed.
std::uint32_t RemoveExtraTachoMarks(recording::Recording& rec,
                                    recording::ProgressSink& progress = recording::NullProgress());

// "АлгТ2": moves a tacho mark onto the midpoint of its neighbours when it is off by more
// than 1% of their span in two consecutive tests (the middle mark of the second test
// moves). Returns the marks moved.
std::uint32_t CenterTachoMarks(recording::Recording& rec,
                               recording::ProgressSink& progress = recording::NullProgress());

// "Алг.3(сдвоенные отм)": pass 1 removes a tacho mark that follows the one before it
// after less than 0.2 of the next interval; pass 2 removes the first of a pair whose
// second follows after less than 0.05 of the interval before; then the last mark of the
// recording goes, whatever its channel. Recordings of fewer than three marks are left
// alone. Returns the marks removed.
std::uint32_t RemoveDoubledTachoMarks(recording::Recording& rec,
                                      recording::ProgressSink& progress = recording::NullProgress());

// "Алг.4(сглаживание)": each tacho mark with `deep` tacho marks on either side becomes
// the rounded mean of those 2 deep + 1 marks as read, unless the window spans 2^28
// ticks or more (a counter wrap or a gap) or its oldest mark is mark 0 of the
// recording. deep below 0 acts as 0 (nothing changes). Returns the marks whose value
// changed.
std::uint32_t SmoothTachoMarks(recording::Recording& rec, int deep,
                               recording::ProgressSink& progress = recording::NullProgress());

}  // namespace tiprex::analysis
