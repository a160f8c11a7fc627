#pragma once
// Dating inversions and the tacho-relative form.
//
// "Переставить" repairs inversions (a timed mark dated earlier than the timed mark
// before it) by rotating the early mark back to its place in time, at most 30 places
// behind; deeper inversions shrink and need another run. "ОтноситТахо" rewrites every
// timed mark other than a tacho mark as its offset from the tacho mark before it; the
// form is recognised from the marks by IsRelativeToTacho, it is recorded nowhere.
//
// Cost: one pass each; a repair moves at most the 31 marks behind the early one, and the
// untimed marks between it and its predecessor are held aside (memory: at most those
// marks) rather than shifted with every repair, so O(n * 30) whatever the layout.
// Thread-safety: none.

#include <cstdint>
#include <optional>

#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

// True unless some tacho mark has Ticks (unsigned) below the Ticks of the next timed
// mark after it (analog and other untimed marks are stepped over). Empty and one-mark
// recordings, and tacho marks followed by no timed mark, test true.
bool IsRelativeToTacho(const recording::Recording& rec);

// Whether the blade marks hold offsets from their tacho marks, as the edits that need
// absolute times must know before they refuse a recording. IsRelativeToTacho also holds
// for a recording in absolute times whose every tacho mark is dated a little late (the
// tacho pulse stamped after the blade passage that follows it: one dating inversion per
// revolution, which "Переставить" is there to repair). There the timed mark after a tacho
// mark lies between that tacho mark and the one before it; an offset lies below both,
// unless the tacho marks sit in the first revolution after a counter wrap. So: relative,
// and the marks after tacho marks do not mostly lie between the two tacho times.
bool HoldsTachoOffsets(const recording::Recording& rec);

// "Переставить": for each timed mark i (in array order) whose next timed mark j is
// earlier, mark j moves back to the first place k >= i - 30 before which the timed marks
// are not later than it; analog and other untimed marks are stepped over by that search
// and neither stop nor decide it. A timed mark followed only by untimed marks has no
// successor to compare. Recordings of fewer than six marks stay unchanged. Counters are
// not touched (the handler reruns CountMarks). Returns the marks moved.
std::uint32_t RearrangeInversions(recording::Recording& rec,
                                  recording::ProgressSink& progress = recording::NullProgress());

// "ОтноситТахо": unless the recording already tests relative, every timed mark that is
// not a tacho mark gets Ticks minus the Ticks of the last tacho mark before it (modulo
// 2^32); marks before the first tacho mark and untimed marks (analog samples) stay.
// Returns the number of marks rewritten, or nothing when the recording was already
// relative and nothing changed.
std::optional<std::uint32_t> MakeRelativeToTacho(recording::Recording& rec);

}  // namespace tiprex::analysis
