/*
 * Builds the JSON objects tiprex-cli prints for info, stats and gates shifts, and opens a
 * recording for these reports. LoadRecordingForReport opens the file and runs the after-load
 * steps. InfoJson and MarksPerChannel then read the loaded Recording and the AfterLoadResult. For
 * shifts, ShiftScale gives the axis scale, and ComputeShiftTable builds one histogram per channel
 * and searches the shifts against the reference. ShiftTableJson then prints the table. One
 * progress sink is split between the histograms and the search, so it covers the whole
 * computation.
 */
#include "cli/Reports.h"

#include <cmath>
#include <memory>
#include <sstream>

#include "analysis/Census.h"
#include "recording/Codepage.h"
#include "recording/Errors.h"
#include "recording/Passport.h"
#include "recording/RecordingFormats.h"

namespace tiprex::cli {

// The progress sink reaches only the file open; the after-load steps run without one. The
// compressed reader is chosen from the name's extension alone.
analysis::AfterLoadResult LoadRecordingForReport(recording::Recording& rec, const std::string& name,
                                                 std::optional<std::uint8_t> tachoCode,
                                                 recording::ProgressSink& progress,
                                                 const recording::ArrivalOptions& arrival, bool speedPoints) {
  recording::OpenRecordingFile(rec, name, recording::HasCompressedExtension(name), progress, arrival);
  analysis::AfterLoadOptions options;
  options.speedPoints = speedPoints;
  options.autoTacho = true;
  options.forcedTacho = tachoCode;
  return analysis::ProcessLoadedRecording(rec, options);
}

namespace {

// Channel names and the comment go through ToUtf8; the tick frequency comes from the Recording,
// not the passport.
nlohmann::json PassportJson(const recording::PassportInfo& p, const recording::Recording& rec) {
  nlohmann::json channels = nlohmann::json::array();
  for (const auto& ch : p.channels)
    channels.push_back({{"number", ch.number},
                        {"threshold", ch.threshold},
                        {"divider", ch.divider},
                        {"name", recording::ToUtf8(ch.name)},
                        {"type", ch.type},
                        {"type_name", recording::SensorTypeName(ch.type)}});
  return {{"length", p.length},
          {"board", p.board},
          {"tick_frequency", rec.TickFrequency},
          {"channels", channels},
          {"datetime", p.dateTime},
          {"analog_rate", p.analogRate},
          {"comment", recording::ToUtf8(p.comment)}};
}

}  // namespace

// JSON object keys must be strings, so each user channel number is written as text; a recording
// with no marks gives {}.
nlohmann::json MarksPerChannel(const recording::Recording& rec) {
  nlohmann::json out = nlohmann::json::object();
  for (int code = 0; code < recording::kCountedCodes; ++code)
    if (const std::uint32_t n = rec.ChannelCounts[static_cast<std::size_t>(code)]; n > 0)
      out[std::to_string(recording::UserChannelOfCode(code))] = n;
  return out;
}

nlohmann::json InfoJson(const std::string& file, const recording::Recording& rec,
                        const analysis::AfterLoadResult& loaded) {
  nlohmann::json out;
  out["file"] = file;
  out["size"] = rec.Size();
  out["passport"] = loaded.passport.passport ? PassportJson(*loaded.passport.passport, rec) : nlohmann::json(nullptr);
  out["marks"] = rec.MarkCount;
  out["channel_counts"] = rec.ChannelCounts;
  out["marks_per_channel"] = MarksPerChannel(rec);
  out["inversions"] = rec.InversionCount;
  // The user channel number, as every channel the command line takes or prints.
  out["tacho_channel"] = recording::UserChannelOfCode(rec.TachoChannel);
  out["tacho_count"] = rec.TachoCount();
  // Re-evaluates the tacho candidates on the loaded recording and reports only whether the choice
  // would ask a question.
  out["tacho_ambiguous"] = analysis::EvaluateTachoCandidates(rec).asked;
  out["speed_points"] = loaded.speed.size();
  out["stray_tail_bytes"] = loaded.passport.strayTailBytes;
  out["analog_present"] = loaded.analogPresent;
  return out;
}

nlohmann::json StatsJson(int channel, const analysis::THistogramm& h, const analysis::ChannelStatisticsResult& result,
                         const std::vector<double>& window, float scale) {
  std::uint64_t nonzero = 0;
  // Counts the bins holding at least one mark.
  for (auto c : h.stick()) nonzero += c != 0;
  nlohmann::json out;
  out["channel"] = channel;
  out["count"] = h.Count();
  out["mean"] = h.GetMV();
  out["rms"] = h.GetRMSV();
  out["overruns"] = result.overruns;
  out["max_bin_count"] = h.stmax();
  out["nonzero_bins"] = nonzero;
  // The window is added only with exactly two values; any other count leaves the key out.
  if (window.size() == 2) {
    const auto w = analysis::ComputeWindowStatistics(h, window[0], window[1], scale);
    out["window"] = {{"n", w.n}, {"w", w.w}, {"text", analysis::WindowStatisticsText(w)}};
  }
  return out;
}

float ShiftScale(bool degrees, double diameterMm) {
  // One revolution on the statistics axis, in single precision as the histograms hold it.
  const float scale = analysis::StatisticsScale(degrees, diameterMm);
  // A non-finite scale is refused rather than passed on to the histograms; the diameter prints
  // with ostream's default six significant digits.
  if (!std::isfinite(scale)) {
    std::ostringstream why;
    why << "диаметр ступени " << diameterMm << " мм слишком велик";
    throw recording::RangeError(why.str());
  }
  return scale;
}

analysis::ShiftTable ComputeShiftTable(const recording::Recording& rec, int refCode,
                                       std::array<bool, analysis::kShiftChannels> listed, float scale,
                                       std::vector<std::string>& warnings, recording::ProgressSink& progress) {
  using analysis::kShiftChannels;
  // The reference channel's histogram is the one the others are compared with: it is
  // computed whether listed or not.
  listed[static_cast<std::size_t>(refCode)] = true;
  // The histograms as "Просмотр стат." computes them; a channel without marks has none
  // to compare (its correlations would all be 0: "не опред." either way).
  std::vector<int> codes;
  // The tacho channel and channels without marks are skipped even when listed, the reference
  // included.
  for (int code = 0; code < kShiftChannels; ++code)
    if (listed[static_cast<std::size_t>(code)] && code != rec.TachoChannel && rec.ChannelCounts[code] > 0)
      codes.push_back(code);
  // One part of the fraction per histogram, one for the shift search.
  const double parts = static_cast<double>(codes.size() + 1);
  // Held by unique_ptr so each histogram keeps its address as the vector grows, and all live until
  // CalculateShifts has run.
  std::vector<std::unique_ptr<analysis::THistogramm>> histograms;
  // Indexed by code; codes not computed keep a default entry.
  std::vector<analysis::ShiftHistogram> view(recording::kCountedCodes);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int code = codes[i];
    histograms.push_back(std::make_unique<analysis::THistogramm>(analysis::MakeStatisticsHistogram(scale)));
    analysis::THistogramm& h = *histograms.back();
    // Example: three channels make parts = 4; histogram i reports within [i/4, (i+1)/4] and the
    // search within [3/4, 1].
    recording::PartProgress part(progress, static_cast<double>(i) / parts, static_cast<double>(i + 1) / parts);
    const auto result =
        analysis::ComputeChannelStatistics(rec, static_cast<std::uint8_t>(code), h, {scale}, part);
    // An overrun becomes a warning line with the user channel number, not an error.
    if (result.overruns > 0)
      warnings.push_back(std::string(analysis::kOverrunCaption) + ", канал " +
                         std::to_string(recording::UserChannelOfCode(code)) + ": " +
                         analysis::OverrunMessage(result.overruns));
    view[code] = {h.stick(), h.bounds().back()};
  }
  analysis::ShiftTable table;
  recording::PartProgress search(progress, static_cast<double>(codes.size()) / parts, 1.0);
  analysis::CalculateShifts(table, refCode, rec.TachoChannel, view, analysis::ShiftMethod::Fast, '.', search);
  return table;
}

// shift is null where the item's optional is empty; channels are printed as user numbers.
nlohmann::json ShiftTableJson(const analysis::ShiftTable& table) {
  nlohmann::json out;
  out["label"] = table.label;
  nlohmann::json channels = nlohmann::json::array();
  for (const auto& item : table.items)
    channels.push_back({{"channel", recording::UserChannelOfCode(item.code)},
                        {"shift", item.shift ? nlohmann::json(*item.shift) : nlohmann::json(nullptr)},
                        {"item", item.item}});
  out["channels"] = channels;
  return out;
}

}  // namespace tiprex::cli
