/*
 * Maps each EditCommand to its core function and turns the result into an EditOutcome telling the
 * menu handler what to redraw. Three helpers build the common outcomes: Recounted reruns the
 * census and asks for the tacho plot and the table, Refreshed only refreshes the table, and
 * Deleted adds a removal's stop flag. Each case then sets the extra view flags its menu handler
 * needs.
 */
#include "analysis/EditCommands.h"

#include "analysis/Census.h"
#include "analysis/ChannelOps.h"
#include "analysis/Inversions.h"
#include "analysis/TachoSpeed.h"
#include "recording/Errors.h"

namespace tiprex::analysis {

using recording::ProgressSink;
using recording::Recording;

namespace {

// The tacho algorithms, "Сдвинуть тахо", "Переставить" and "Усечение" recount and replot.
EditOutcome Recounted(Recording& rec, std::uint32_t marks) {
  // The census is rebuilt before returning, so the caller's redraw reads fresh counts; `changed`
  // keeps its default true even when marks is 0.
  CountMarks(rec);
  EditOutcome o;
  o.marks = marks;
  o.plotTachoSpeed = true;
  o.refreshView = true;
  return o;
}

EditOutcome Refreshed(std::uint32_t marks) {
  EditOutcome o;
  o.marks = marks;
  // Zero marks means the recording is untouched: Refreshed(0) gives changed false, Refreshed(3)
  // gives true.
  o.changed = marks > 0;
  o.refreshView = true;
  return o;
}

EditOutcome Deleted(const ChannelDeletion& d) {
  EditOutcome o = Refreshed(d.removed);
  o.stopped = d.stopped;
  return o;
}

}  // namespace

EditOutcome RunEditCommand(Recording& rec, const EditStep& step, const EditSettings& settings, double timeOrigin,
                           ProgressSink& progress) {
  // Computed for every command but read only by the two shift cases, which pass it to ShiftRatio
  // with the shift in millimetres or degrees.
  const double circle = RevolutionScale(settings.degrees, settings.diameterMm);
  switch (step.command) {
    case EditCommand::RemoveExtraTacho:
      return Recounted(rec, RemoveExtraTachoMarks(rec, progress));
    case EditCommand::CenterTacho:
      return Recounted(rec, CenterTachoMarks(rec, progress));
    case EditCommand::RemoveDoubledTacho:
      return Recounted(rec, RemoveDoubledTachoMarks(rec, progress));
    case EditCommand::SmoothTacho:
      return Recounted(rec, SmoothTachoMarks(rec, step.deep, progress));
    case EditCommand::RemoveTails: {
      const TailsResult t = RemoveTails(rec);
      EditOutcome o = Refreshed(t.head + t.tail);
      if (!t.tachoFound) o.message = NoTachoMarksMessage(rec.TachoChannel);
      return o;
    }
    case EditCommand::Thin: {
      EditOutcome o = Refreshed(ThinChannel(rec, step.code, step.factor, progress));
      // Thinning the tacho channel changes the speed points; any other row only needs its
      // statistics redone.
      if (step.code == rec.TachoChannel)
        o.plotTachoSpeed = true;
      else
        o.redoRowStatistics = true;
      return o;
    }
    case EditCommand::ShiftTacho: {
      const double ratio = ShiftRatio(step.shift, circle);
      EditOutcome o = Recounted(rec, ShiftTacho(rec, ratio, progress));
      o.clearStatistics = true;
      return o;
    }
    case EditCommand::ShiftChannel: {
      const double ratio = ShiftRatio(step.shift, circle);
      EditOutcome o;
      o.marks = ShiftChannel(rec, step.code, ratio, progress);
      o.changed = o.marks > 0;
      return o;  // nothing is recounted, refreshed or replotted
    }
    case EditCommand::Rearrange: {
      EditOutcome o = Recounted(rec, RearrangeInversions(rec, progress));
      o.leaveStatistics = true;
      return o;
    }
    case EditCommand::RelativeToTacho: {
      EditOutcome o;
      o.changed = MakeRelativeToTacho(rec);
      return o;
    }
    case EditCommand::DeleteChannel: {
      EditOutcome o = Deleted(DeleteChannelMarks(rec, step.code, progress));
      o.removeRowHistogram = true;
      return o;
    }
    case EditCommand::ClearChannel:
      return Deleted(DeleteChannelMarks(rec, step.code, progress));
    case EditCommand::DeleteAnalog:
      // The code is checked before DeleteChannelMarks runs, so a code outside 40..43 throws with
      // the recording unchanged.
      if (step.code < recording::kFirstAnalogCode || step.code > recording::kLastAnalogCode)
        throw recording::RangeError(kNoAnalogRowMessage);
      return Deleted(DeleteChannelMarks(rec, step.code, progress));
    case EditCommand::CopyTo34: {
      const ChannelCopy c = CopyChannelMarks(rec, step.code, recording::kStatChannelB, progress);
      EditOutcome o = Refreshed(c.copied);
      // Also counts c.removed, so 5 removed and 0 copied gives marks 0 but changed true.
      o.changed = c.removed + c.copied > 0;
      o.stopped = c.stopped;
      return o;
    }
    case EditCommand::MoveFrom34:
      return Refreshed(MoveChannelMarks(rec, recording::kStatChannelB, step.code));
    case EditCommand::Truncate: {
      // The time axis cuts in seconds measured from timeOrigin; otherwise the cut is in
      // revolutions.
      const Truncation t = settings.timeAxis ? TruncateToTime(rec, step.min, step.max, timeOrigin, progress)
                                             : TruncateToRevolutions(rec, step.min, step.max, progress);
      if (!t.done) {
        EditOutcome o;
        o.changed = false;
        o.message = t.message;
        return o;
      }
      EditOutcome o;  // the truncation has recounted already
      // Marks kept: first 100 and last 250 give 150.
      o.marks = t.last - t.first;
      o.plotTachoSpeed = true;
      o.refreshView = true;
      return o;
    }
  }
  // Reached only for a value outside the enumerators; the default outcome claims a change but asks
  // for no redraw.
  return {};
}

}  // namespace tiprex::analysis
