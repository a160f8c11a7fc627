// tiprex-cli fill SIGNAL --kind double|single --freq F --channel N [--into IN] -o OUT:
// "Открыть сигнал отметчика" without the window. The passages found in the sensor signal
// become marks of user channel N, merged into IN (or, without it, written after the
// default passport), and the result is saved to OUT. JSON: the number of produced marks,
// the first ten of their ticks and the channel counts of the result.

#include <algorithm>
#include <iostream>

#include <nlohmann/json.hpp>

#include "analysis/SensorFill.h"
#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "cli/Reports.h"
#include "recording/AtomicFile.h"
#include "recording/RecordingFormats.h"

namespace tiprex::cli {

namespace {

struct FillArgs {
  std::string signal, kind, freq, into, output;
  int channel = 0;
  std::optional<int> tacho;
};

const CommandRegistration kFill([](CLI::App& app) {
  auto args = std::make_shared<FillArgs>();
  CLI::App* cmd = app.add_subcommand("fill", "Fill a channel with the blade passages of a sensor signal file");
  cmd->group(kEdit);
  cmd->add_option("SIGNAL", args->signal, "Headerless little-endian samples")->required();
  cmd->add_option("--kind", args->kind, "Sample type")->required()->check(CLI::IsMember({"double", "single"}));
  cmd->add_option("--freq", args->freq, "Sampling frequency in Hz, an integer 1..40000000")->required();
  cmd->add_option("--channel", args->channel, "User channel to fill (1..34)")->required()->check(CLI::Range(1, recording::kLastTimedUserChannel));
  cmd->add_option("--into", args->into, "Recording to fill into (default: a new one)");
  cmd->add_option("-o,--output", args->output, "Where to save the result (written whole or not at all)")->required();
  AddTachoOption(cmd, args->tacho);
  cmd->callback([args] {
    // Everything is checked before anything is written.
    const std::int64_t freq = analysis::ParseSensorFrequency(args->freq);
    const auto kind = analysis::ParseSensorSampleKind(args->kind);
    const auto code = static_cast<std::uint8_t>(recording::CodeOfUserChannel(args->channel));
    // The result may replace the recording it was filled into, never the signal.
    recording::RefuseOutputOverInput(args->output, {args->signal});
    recording::Recording rec;
    if (!args->into.empty()) LoadForCli(rec, args->into, TachoCode(args->tacho));
    const auto produced = analysis::DetectSensorPassages(analysis::ReadSensorSignal(args->signal, kind),
                                                         analysis::TicksPerSample(freq), code);
    analysis::AfterLoadOptions options;
    options.forcedTacho = TachoCode(args->tacho);
    analysis::FillChannelFromSignal(rec, produced, code, options);
    recording::SaveRecordingFile(rec, args->output, recording::HasCompressedExtension(args->output));

    nlohmann::json ticks = nlohmann::json::array();
    // Ticks is a packed field: copied to a value, never bound to a reference.
    for (std::size_t k = 0; k < std::min<std::size_t>(produced.size(), 10); ++k) {
      const std::uint32_t t = produced[k].Ticks;
      ticks.push_back(t);
    }
    std::cout << Json({{"marks", produced.size()}, {"ticks", ticks}, {"channel_counts", rec.ChannelCounts},
                       {"marks_per_channel", MarksPerChannel(rec)}})
              << "\n";
  });
});

}  // namespace

}  // namespace tiprex::cli
