// tiprex-cli stats FILE CH [--tacho N] [--degrees] [--diameter MM] [--window MIN MAX]
// [--bins OUT.csv]: the statistics of one channel as "Просмотр стат." computes them
// (the position histogram of its marks within the revolution), printed as one JSON
// object; --window adds the column "В ОКНЕ" for that stretch of the axis, --bins writes
// the bins that hold marks. A computation stopped by an error writes nothing. With --tacho
// the histogram is taken while the file is read (no pass over the marks afterwards).

#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/ChannelStatistics.h"
#include "analysis/StageDiameter.h"
#include "analysis/ThinShift.h"
#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "cli/Reports.h"
#include "recording/AtomicFile.h"
#include "recording/RecordingFiles.h"

namespace tiprex::cli {
namespace {

struct StatsArgs {
  std::string file;
  int channel = 0;
  std::optional<int> tacho;
  bool degrees = false;
  double diameter = analysis::kDefaultStageDiameterMm;
  std::vector<double> window;
  std::string bins;
};

void WriteBins(const std::string& name, const analysis::THistogramm& h) {
  recording::WriteFileAtomically(name, [&](const recording::ChunkSink& sink) {
    std::string text = "bin,lower_bound,count\n";
    const auto stick = h.stick();
    const auto bounds = h.bounds();
    char line[96];
    for (std::size_t j = 0; j < stick.size(); ++j) {
      if (stick[j] == 0) continue;
      const int n = std::snprintf(line, sizeof line, "%zu,%.17g,%u\n", j, bounds[j], stick[j]);
      text.append(line, static_cast<std::size_t>(n));
    }
    sink(text.data(), text.size());
  });
}

const CommandRegistration kStats([](CLI::App& app) {
  auto args = std::make_shared<StatsArgs>();
  CLI::App* cmd = app.add_subcommand("stats", "Position histogram of one channel's marks within the revolution (JSON)");
  cmd->group(kAnalyse);
  cmd->add_option("FILE", args->file, "Recording (.bld, .bldx)")->required();
  cmd->add_option("CH", args->channel, "Channel as a user channel number (1..34)")
      ->required()
      ->check(CLI::Range(1, recording::kLastTimedUserChannel));
  AddTachoOption(cmd, args->tacho);
  cmd->add_flag("--degrees", args->degrees, "Positions in degrees instead of millimetres of the stage circle");
  cmd->add_option("--diameter", args->diameter, "Stage diameter in millimetres")
      ->capture_default_str()
      ->check(NumberIn(analysis::kStageDiameterRange));
  cmd->add_option("--window", args->window, "Visible stretch MIN MAX of the position axis: adds the \"В ОКНЕ\" column")
      ->expected(2)
      ->check(NumberIn(kStatsWindowRange));
  cmd->add_option("--bins", args->bins, "Write bin,lower_bound,count for every bin with a count to this CSV file");
  cmd->callback([args] {
    recording::RefuseOutputOverInput(args->bins, {args->file});
    recording::Recording rec;
    const auto code = static_cast<std::uint8_t>(recording::CodeOfUserChannel(args->channel));
    const float scale = analysis::StatisticsScale(args->degrees, args->diameter);
    auto h = analysis::MakeStatisticsHistogram(scale);
    // With the tacho channel named the statistics are taken while the file is read; the
    // speed points are not printed here, so the load keeps no tacho times for them.
    recording::ArrivalOptions arrival;
    arrival.tickLists = 0;
    std::optional<analysis::ChannelStatisticsOnArrival> onArrival;
    const auto tacho = TachoCode(args->tacho);
    if (tacho) {
      onArrival.emplace(*tacho, code, h, analysis::ChannelStatisticsOptions{scale});
      arrival.consumer = &*onArrival;
    }
    LoadForCli(rec, args->file, tacho, arrival, false);
    const auto result = onArrival ? onArrival->Compute(rec, h) : analysis::ComputeChannelStatistics(rec, code, h, {scale});

    const nlohmann::json out = StatsJson(args->channel, h, result, args->window, scale);
    if (!args->bins.empty()) WriteBins(args->bins, h);
    if (result.overruns > 0) std::cerr << analysis::kOverrunCaption << ": " << analysis::OverrunMessage(result.overruns) << "\n";
    std::cout << Json(out) << "\n";
  });
});

}  // namespace
}  // namespace tiprex::cli
