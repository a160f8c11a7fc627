#pragma once
// How the analysis windows read the statistics view's table of channel histograms: a
// lookup by channel code (0..33) that gives the channel's histogram or nullptr when its
// statistics have not been shown. The windows ask at each use, never keep the pointer,
// so the table may be rebuilt between showings.
//
// Thread-safety: call on the UI thread; a histogram handed to a worker must stay
// unchanged until the worker ends (the windows are modal meanwhile).

#include <functional>

#include "analysis/Histogram.h"
#include "recording/Recording.h"

namespace tiprex::ui {

// One histogram slot per counted channel code 0..33 (user channels 1..34).
inline constexpr int kHistogramSlots = recording::kPassportChannels;

using HistogramLookup = std::function<const analysis::THistogramm*(int code)>;

}  // namespace tiprex::ui
