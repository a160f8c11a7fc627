// tiprex-cli metrology IN --channels CH,... [--tacho N] [--serial S] [--freq F]
// [--phase P] [--ampl A] [--degrees] [--diameter MM] [--decimal-separator ,|.]
// [-o OUT.rtf|OUT.txt]: the metrology protocol of the listed channels, their statistics
// computed as the statistics view computes them. The lines go to stdout; -o writes the
// protocol as plain text (.txt, UTF-8, CR LF) or rich text (any other name).

#include <filesystem>
#include <iostream>
#include <system_error>

#include "analysis/ChannelStatistics.h"
#include "analysis/Metrology.h"
#include "analysis/StageDiameter.h"
#include "analysis/ThinShift.h"
#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "export/Rtf.h"
#include "recording/AtomicFile.h"
#include "recording/Errors.h"
#include "recording/RecordingFiles.h"

namespace tiprex::cli {
namespace {

struct MetrologyArgs {
  std::string file, serial = "5000318", freq = "100", phase = "180", ampl = "1,0", output;
  std::string separator = ",";
  std::vector<int> channels;
  std::optional<int> tacho;
  bool degrees = false;
  double diameter = analysis::kDefaultStageDiameterMm;
};

bool EndsWithTxt(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".txt";
}

const CommandRegistration kMetrology([](CLI::App& app) {
  auto args = std::make_shared<MetrologyArgs>();
  CLI::App* cmd = app.add_subcommand("metrology", "The metrology protocol of the listed channels");
  cmd->group(kAnalyse);
  cmd->add_option("IN", args->file, "Recording (.bld, .bldx)")->required();
  cmd->add_option("--channels", args->channels, "Channels with statistics, user numbers 1..34")
      ->required()
      ->delimiter(',')
      ->check(CLI::Range(1, recording::kLastTimedUserChannel));
  AddTachoOption(cmd, args->tacho);
  cmd->add_option("--serial", args->serial, "\"Серийный номер\"")->capture_default_str();
  cmd->add_option("--freq", args->freq, "\"Частота эталона, Гц\" as typed")->capture_default_str();
  cmd->add_option("--phase", args->phase, "\"Разность фаз эталона, угл.гр.\" as typed")->capture_default_str();
  cmd->add_option("--ampl", args->ampl, "\"Амплитуда эталона, В\" as typed")->capture_default_str();
  cmd->add_flag("--degrees", args->degrees, "Positions in degrees instead of millimetres of the stage circle");
  cmd->add_option("--diameter", args->diameter, "Stage diameter in millimetres")
      ->capture_default_str()
      ->check(NumberIn(analysis::kStageDiameterRange));
  cmd->add_option("--decimal-separator", args->separator, "Decimal separator of the figures")
      ->capture_default_str()
      ->check(CLI::IsMember({",", "."}));
  cmd->add_option("-o,--output", args->output, "Save the protocol: OUT.txt as plain text, any other name as RTF");
  cmd->callback([args] {
    recording::RefuseOutputOverInput(args->output, {args->file});
    recording::Recording rec;
    const auto loaded = LoadForCli(rec, args->file, TachoCode(args->tacho));
    analysis::MetrologyInput in;
    in.serial = args->serial;
    in.referenceFrequency = args->freq;
    in.referencePhase = args->phase;
    in.referenceAmplitude = args->ampl;
    // The protocol names the recording in full, as the program's window does: a protocol
    // filed away must still say which recording it checked, wherever it was made.
    std::error_code absoluteFailed;
    const auto full = std::filesystem::absolute(args->file, absoluteFailed);
    in.fileName = absoluteFailed ? args->file : full.lexically_normal().string();
    in.decimalSeparator = args->separator[0];
    analysis::FillMetrologyFromRecording(in, rec, loaded.speed.rpm);
    const float scale = analysis::StatisticsScale(args->degrees, args->diameter);
    for (int user : args->channels) {
      const auto code = static_cast<std::uint8_t>(recording::CodeOfUserChannel(user));
      auto h = analysis::MakeStatisticsHistogram(scale);
      analysis::ComputeChannelStatistics(rec, code, h, {scale});
      in.channels.push_back({code, true, h.GetMV(), h.GetRMSV()});
    }
    const auto lines = analysis::MetrologyProtocol(in);
    if (!args->output.empty()) {
      const std::string doc =
          EndsWithTxt(args->output) ? export_::PlainTextDocument(lines) : export_::RtfDocument(lines);
      recording::WriteFileAtomically(args->output,
                                     [&](const recording::ChunkSink& sink) { sink(doc.data(), doc.size()); });
    }
    for (const auto& l : lines) std::cout << l.text << "\n";
  });
});

}  // namespace
}  // namespace tiprex::cli
