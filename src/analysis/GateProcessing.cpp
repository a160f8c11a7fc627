/*
 * Applies the gate list to a recording. CheckGateProcessing throws before anything is touched, and
 * ProcessGates calls it first. ProcessGates then walks the tacho revolutions in order, hands each
 * one's opening and closing tacho times to the gate list, and tests the marks inside it. Each
 * rejected sensor mark is re-coded to the statistics channel, and ChannelCounts and the returned
 * EditEffect are updated in the same step.
 */
#include "analysis/GateProcessing.h"

#include "analysis/Inversions.h"
#include "analysis/Revolutions.h"
#include "recording/Errors.h"

namespace tiprex::analysis {

using recording::TIndex;

void CheckGateProcessing(const recording::Recording& rec) {
  if (rec.TachoCount() < 2)
    throw recording::Error("обработка воротами: в канале тахо " + std::to_string(recording::UserChannelOfCode(rec.TachoChannel)) +
                           " меньше двух отметок, нет ни одного оборота");
  if (HoldsTachoOffsets(rec))
    throw recording::UnsupportedError(
        "обработка воротами невозможна: времена отметок записаны относительно тахо (ОтноситТахо), "
        "положение в обороте по ним не определить");
}

EditEffect ProcessGates(recording::Recording& rec, TAngleGates& gates, recording::ProgressSink& progress) {
  CheckGateProcessing(rec);

  EditEffect effect;
  TIndex* marks = rec.Marks();
  // CheckGateProcessing has already ensured TachoCount >= 2, so this never wraps; 5 tacho marks
  // give at most 4 revolutions.
  const std::uint32_t revolutions = rec.TachoCount() - 1;
  RevolutionWalker walker(rec.MarkSpan(), rec.TachoChannel);
  Revolution r;
  recording::MarkProgress cadence(progress, rec.MarkCount);
  for (std::uint32_t done = 0; done < revolutions && walker.Next(r); ++done) {
    cadence.At(r.open);
    // The gate list must know this revolution's opening and closing tacho times before any mark
    // inside it is tested.
    gates.SetTurn(marks[r.open], marks[r.close], 2.0);
    for (std::uint32_t i = r.open + 1; i < r.close; ++i) {
      TIndex& m = marks[i];
      if (gates.InGates(m)) continue;
      const std::uint8_t code = m.RCh();
      // Statistics and special codes are left alone, so a mark re-coded in an earlier run is never
      // counted twice.
      if (code >= recording::kStatChannelA) continue;
      // The count leaves the old code and enters the new one, so the channel totals stay equal.
      --rec.ChannelCounts[code];
      m.WCh(recording::kStatChannelA);
      ++rec.ChannelCounts[recording::kStatChannelA];
      effect.Touch(code);
      effect.Touch(recording::kStatChannelA);
      ++effect.marks;
    }
  }
  return effect;
}

}  // namespace tiprex::analysis
