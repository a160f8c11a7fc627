// tiprex-cli analog IN [--start S] [--tacho N]: the analog view's window that starts at
// mark S, as JSON: its bounds, time zero, the anchor's time and the five series'
// points (inputs 40..43, then the tacho pulses).

#include <cstdint>
#include <iostream>
#include <limits>

#include <nlohmann/json.hpp>

#include "analysis/AnalogView.h"
#include "cli/CliCommon.h"
#include "cli/Command.h"

namespace tiprex::cli {

namespace {

// CLI11 binds the options to these fields; held in a shared_ptr the callback captures, so they
// outlive the setup lambda.
struct AnalogArgs {
  std::string file;
  std::int32_t start = 0;
  std::optional<int> tacho;
};

// A value outside the three listed gives an empty string.
const char* StatusName(analysis::AnalogViewStatus s) {
  switch (s) {
    case analysis::AnalogViewStatus::Plotted: return "plotted";
    case analysis::AnalogViewStatus::EmptyWindow: return "empty";
    case analysis::AnalogViewStatus::NoSampleRate: return "no_sample_rate";
  }
  return "";
}

const CommandRegistration kAnalog([](CLI::App& app) {
  auto args = std::make_shared<AnalogArgs>();
  CLI::App* cmd = app.add_subcommand("analog", "The analog view's window of at most 513 marks, as JSON");
  cmd->group(kInspect);
  cmd->add_option("IN", args->file, "Recording (.bld, .bldx)")->required();
  // Only 0 up to the int32 maximum is accepted, matching the field's type.
  cmd->add_option("--start", args->start, "Index of the window's first mark (default 0)")->check(CLI::Range(0, std::numeric_limits<std::int32_t>::max()));
  AddTachoOption(cmd, args->tacho);
  cmd->callback([args] {
    recording::Recording rec;
    // The file is loaded mapped, with its warnings on stderr, before the window is taken.
    LoadForCli(rec, args->file, TachoCode(args->tacho));
    const auto w = analysis::PlotAnalogWindow(rec, args->start);
    nlohmann::json series = nlohmann::json::array();
    for (const auto& s : w.series) {
      nlohmann::json points = nlohmann::json::array();
      // Each point is a two-element array [x, y]; series keep the order PlotAnalogWindow gives.
      for (const auto& p : s) points.push_back({p.x, p.y});
      series.push_back(std::move(points));
    }
    nlohmann::json out{{"window_start", w.windowStart},
                       {"window_end", w.windowEnd},
                       {"reference_ticks", w.referenceFound ? nlohmann::json(w.referenceTicks) : nlohmann::json()},
                       {"t0", w.t0},
                       {"status", StatusName(w.status)},
                       {"series", std::move(series)}};
    // The message key appears only when there is no analog sample rate.
    if (w.status == analysis::AnalogViewStatus::NoSampleRate) out["message"] = analysis::kNoAnalogRateMessage;
    std::cout << Json(out) << "\n";
  });
});

}  // namespace

}  // namespace tiprex::cli
