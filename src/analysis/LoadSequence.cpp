#include "analysis/LoadSequence.h"

#include <memory>
#include <string>
#include <vector>

#include "recording/Errors.h"

namespace tiprex::analysis {

AfterLoadResult ProcessLoadedRecording(recording::Recording& rec, const AfterLoadOptions& options) {
  AfterLoadResult result;
  result.passport = recording::ApplyPassport(rec);
  // A plain load counted while it read; anything else (or a tally that does not cover
  // exactly these marks) is counted now.
  const std::unique_ptr<recording::MarkTally> tally = std::move(rec.ArrivalTally);
  const bool counted = tally && TakeCensus(rec, *tally);
  if (!counted) CountMarks(rec);
  result.analogPresent = rec.ChannelCounts[40] + rec.ChannelCounts[41] > 0;

  FirstRowAnswer firstRow;
  TachoQuestion& question = options.question ? *options.question : static_cast<TachoQuestion&>(firstRow);
  if (options.keepTacho) {
    // A join keeps the channel the loaded recording was worked with.
  } else if (options.forcedTacho) {
    if (*options.forcedTacho >= recording::kSensorChannels)
      throw recording::RangeError("тахоканал " + std::to_string(*options.forcedTacho + 1) +
                                  " вне диапазона каналов отметчиков 1.." +
                                  std::to_string(recording::kSensorChannels));
    rec.TachoChannel = *options.forcedTacho;
  } else if (options.autoTacho) {
    result.selection = SelectTachoChannel(rec, question);
    // With no channel above 25 marks there is nothing to choose between automatically:
    // the list of every channel with marks is the honest question.
    if (!result.selection.candidateFound) result.manualListShown = ChooseTachoChannel(rec, question);
  } else {
    result.manualListShown = ChooseTachoChannel(rec, question);
  }
  if (!options.speedPoints) return result;
  const std::vector<std::uint32_t>* ticks = counted ? tally->TicksOf(rec.TachoChannel) : nullptr;
  if (ticks) {
    tally->KeepOnly(rec.TachoChannel);  // the other lists go before the points are made
    result.speed = TachoSpeedFromTicks(rec, *ticks, options.timeAxis, options.previousTimeOrigin);
  } else {
    // The tacho channel's list was dropped for its length: one pass over the marks.
    result.speed = ComputeTachoSpeed(rec, options.timeAxis, options.previousTimeOrigin);
  }
  return result;
}

}  // namespace tiprex::analysis
