#pragma once
// The JSON objects tiprex-cli prints (info, stats, gates shifts) and the one way it loads
// a recording, in a piece without the command-line parser, so that the Python module
// builds the same objects from the same code and its results are the CLI's.
//
// Thread-safety: none beyond that of the Recording passed in.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/ChannelStatistics.h"
#include "analysis/LoadSequence.h"
#include "analysis/ShiftSearch.h"
#include "recording/NumberRange.h"
#include "recording/Progress.h"
#include "recording/Recording.h"
#include "recording/RecordingFiles.h"

namespace tiprex::cli {

// Opens `name` (the compressed reader for a ".bldx" name) and runs the after-load steps:
// the tacho channel is the code `tachoCode`, otherwise the automatic choice answering its
// question with the first candidate, falling back to the first row of the manual list.
// Prints nothing: the caller warns about a partial mark dropped at the end.
analysis::AfterLoadResult LoadRecordingForReport(recording::Recording& rec, const std::string& name,
                                                 std::optional<std::uint8_t> tachoCode,
                                                 recording::ProgressSink& progress = recording::NullProgress(),
                                                 const recording::ArrivalOptions& arrival = {},
                                                 bool speedPoints = true);

// The census keyed by user channel number, as the channel table numbers its rows (inputs
// 40..43 count samples), channels without marks left out. `channel_counts`, printed
// beside it, is the counter array itself, by code 0..43 (user channel - 1 up to 34).
nlohmann::json MarksPerChannel(const recording::Recording& rec);

// `tiprex-cli info --json`: the file, its passport (null without one), the census and
// what the load found.
nlohmann::json InfoJson(const std::string& file, const recording::Recording& rec,
                        const analysis::AfterLoadResult& loaded);

// The bounds of each end of the statistics window (`tiprex-cli stats --window`).
inline constexpr recording::NumberRange kStatsWindowRange{-1e12, 1e12};

// `tiprex-cli stats`: the statistics of user channel `channel` from its histogram; with
// a window [min, max] (two values) the "В ОКНЕ" column too.
nlohmann::json StatsJson(int channel, const analysis::THistogramm& h, const analysis::ChannelStatisticsResult& result,
                         const std::vector<double>& window, float scale);

// `tiprex-cli gates shifts`: one revolution on the statistics axis, refused (RangeError)
// when the diameter is too large for single precision.
float ShiftScale(bool degrees, double diameterMm);
// The histograms of the listed channel codes (the reference always, the tacho channel and
// empty channels never) and the shifts against the reference. `warnings` receives a line
// for each channel whose histogram overran.
analysis::ShiftTable ComputeShiftTable(const recording::Recording& rec, int refCode,
                                       std::array<bool, analysis::kShiftChannels> listed, float scale,
                                       std::vector<std::string>& warnings,
                                       recording::ProgressSink& progress = recording::NullProgress());
// The label and the shift of every channel reached (null where it is not determined).
nlohmann::json ShiftTableJson(const analysis::ShiftTable& table);

}  // namespace tiprex::cli
