#pragma once
// The after-load steps that do not depend on a window: passport parse, census, tacho
// choice, TachoCount and the speed points. The GUI wraps this with its own steps
// (labels, settings, enabling commands, drawing).
//
// Cost: none over the marks after a plain load (OpenPlainRecording counted them while
// reading and kept the tacho candidates' times); otherwise two passes (census, speed
// points). The speed points take one pass too when the tacho channel has so many marks
// that the load did not keep their times.

#include <optional>

#include "analysis/Census.h"
#include "analysis/TachoSpeed.h"
#include "recording/Passport.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

struct AfterLoadOptions {
  bool autoTacho = true;      // "Автоопределение тахо": automatic choice, else the list
  bool keepTacho = false;     // a join is in progress: the tacho channel stays
  std::optional<std::uint8_t> forcedTacho{};  // a channel code named by the user (CLI)
  TachoQuestion* question = nullptr;        // nullptr: answer the first row
  bool timeAxis = false;      // "Отображать тахо от времени"
  double previousTimeOrigin = 0;
  // The speed points; a command that does not use them (the channel statistics) skips
  // them, and with them the pass they cost when the load kept no tacho times.
  bool speedPoints = true;
};

struct AfterLoadResult {
  recording::PassportParseResult passport;
  TachoSelection selection;      // what the automatic choice saw (when it ran)
  bool manualListShown = false;  // ChooseTachoChannel listed channels (by setting or as fallback)
  bool analogPresent = false;    // inputs 40 or 41 have samples
  TachoSpeedPlot speed;  // empty when not asked for
};

// Throws what ApplyPassport throws (the recording's block stays, nothing else runs) and
// RangeError for a forced tacho code outside the sensor channels 0..31.
AfterLoadResult ProcessLoadedRecording(recording::Recording& rec, const AfterLoadOptions& options);

}  // namespace tiprex::analysis
