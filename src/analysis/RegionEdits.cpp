/*
 * Runs the statistics-channel region commands on a recording's marks in place. RunRegionEdit walks
 * the revolutions with RevolutionWalker and computes each candidate mark's position in its
 * revolution. It then either hands the mark to a MarkCompactor for removal or re-codes it and
 * adjusts ChannelCounts. ClearStatisticsChannel33 delegates to DeleteChannelMarks. Both report
 * through an EditEffect, whose touched channels and tacho flag are set only when at least one mark
 * was affected.
 */
#include "analysis/RegionEdits.h"

#include "analysis/ChannelOps.h"
#include "analysis/Inversions.h"
#include "analysis/MarkCompactor.h"
#include "analysis/Revolutions.h"
#include "recording/Errors.h"

namespace tiprex::analysis {

using recording::TIndex;

EditEffect RunRegionEdit(recording::Recording& rec, const RegionEdit& edit, recording::ProgressSink& progress) {
  if (edit.code >= recording::kFirstAnalogCode)
    throw recording::RangeError("канал " + std::to_string(recording::UserChannelOfCode(edit.code)) +
                                " не содержит отметок времени");
  // A move reads the selected channel and writes a statistics channel; a merge reads a statistics
  // channel and writes the selected channel; a deletion reads and writes the selected channel.
  std::uint8_t examined = edit.code, target = edit.code;
  switch (edit.command) {
    case RegionCommand::Delete: break;
    case RegionCommand::MoveTo33: target = recording::kStatChannelA; break;
    case RegionCommand::MoveTo34: target = recording::kStatChannelB; break;
    case RegionCommand::MergeFrom33: examined = recording::kStatChannelA; break;
    case RegionCommand::MergeFrom34: examined = recording::kStatChannelB; break;
  }
  EditEffect effect;
  const bool deleting = edit.command == RegionCommand::Delete;
  // Channel 33 moved into 33, or 34 merged into 34: every mark stays as it is.
  if (!deleting && examined == target) return effect;
  const bool relative = IsRelativeToTacho(rec);
  if (rec.TachoCount() < 2) return effect;

  const double S = edit.scale;
  const double lo = edit.min, hi = edit.max;
  const std::uint32_t n = rec.MarkCount;
  TIndex* m = rec.Marks();
  const std::uint8_t tacho = rec.TachoChannel;
  MarkCompactor compactor(rec);
  RevolutionWalker walker(rec.MarkSpan(), tacho);
  Revolution r;
  recording::MarkProgress cadence(progress, n);
  while (walker.Next(r)) {
    cadence.At(r.open);
    if (r.period != 0) {
      const double P = r.period;
      for (std::uint32_t i = r.open + 1; i < r.close; ++i) {
        if (m[i].RCh() != examined) continue;
        const std::uint32_t dt = relative ? m[i].Ticks : ModularTicks(m[i].Ticks, r.openTicks);
        // Example: dt = 250 ticks in a revolution of P = 1000 with S = 360 gives v = 90.
        const double v = static_cast<double>(dt) / P * S;
        if (deleting) {
          if (lo <= v && v <= hi) {
            compactor.Remove(i);
            ++effect.marks;
          }
        } else if (lo < v && v < hi) {
          m[i].WCh(target);
          auto& from = rec.ChannelCounts[examined];
          // Decrements without going below zero, so a count already at zero stays at zero instead
          // of wrapping round.
          from -= from > 0 ? 1 : 0;
          ++rec.ChannelCounts[target];
          ++effect.marks;
        }
      }
    }
    // The closing tacho mark opens the next revolution: it stays where the walk reads it.
    if (deleting) compactor.CommitTo(r.close);
  }
  if (deleting) compactor.Finish();
  if (effect.marks > 0) {
    effect.Touch(examined);
    effect.Touch(target);
    effect.tachoChanged = examined == tacho || target == tacho;
  }
  progress.Report(1);
  return effect;
}

EditEffect ClearStatisticsChannel33(recording::Recording& rec, recording::ProgressSink& progress) {
  const auto deletion = DeleteChannelMarks(rec, recording::kStatChannelA, progress);
  EditEffect effect;
  effect.marks = deletion.removed;
  effect.stopped = deletion.stopped;
  // Touched channels and the tacho flag are set only when something was actually removed, even if
  // the deletion was stopped part way.
  if (deletion.removed > 0) {
    effect.Touch(recording::kStatChannelA);
    effect.tachoChanged = rec.TachoChannel == recording::kStatChannelA;
  }
  return effect;
}

}  // namespace tiprex::analysis
