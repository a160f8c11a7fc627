// tiprex-cli simulate: writes a generated recording (.bld, or compressed under a ".bldx"
// name) for demos, tests and benchmarks.
//
// Every number is checked against its range when the command line is read: a value the
// simulator would take as "use the default" (0 marks, a resonance of 0 rpm or less) or
// wrap round (a negative seed or counter) is refused, not silently replaced.

#include <charconv>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "analysis/Simulator.h"
#include "cli/Command.h"
#include "recording/RecordingFormats.h"
#include "recording/TIndex.h"

namespace tiprex::cli {
namespace {

// Options held in command-line form and turned into simulator parameters only in the callback: the
// user tacho channel into a code, the clock into a flag, the start counter only when given.
struct SimulateOptions {
  std::string output;
  analysis::SimulatorParams params;
  int tachoUserChannel = 1;
  int clockMHz = 40;
  // Copied into params only when --start-ticks appears; otherwise params keep their own start
  // value.
  std::uint32_t startTicks = 0;
};

void PrintSummary(const SimulateOptions& o, const analysis::SimulationSummary& s) {
  const auto& p = o.params;
  // The tacho code indexes channelCounts, while the printed channel is the user number of that
  // code.
  const std::uint8_t tacho = p.tachoChannel;
  std::cout << o.output << ": " << s.marks << " marks";
  // A passport length of 0 is reported as "no passport" rather than a zero-byte passport.
  if (s.passportLength > 0)
    std::cout << " after a " << s.passportLength << "-byte passport";
  else
    std::cout << ", no passport";
  std::cout << "\n"
            << s.revolutions << " revolutions, " << p.blades << " blades, " << p.sensors << " blade sensors, "
            << p.rpmStart << " to " << p.rpmEnd << " rpm, " << o.clockMHz << " MHz clock, " << s.wraps
            << " counter wraps\n"
            << "tacho: channel " << recording::UserChannelOfCode(tacho) << " with " << s.channelCounts[tacho] << " marks; resonance near "
            << static_cast<long>(s.resonanceRpm) << " rpm at engine order " << p.engineOrder << "\n";
  if (s.analogMarks > 0) std::cout << "analog: " << s.analogMarks << " marks on inputs 40 and 41\n";
  // The faults line is printed only when at least one fault was injected, so a clean run ends
  // after the tacho and analog lines.
  const std::uint64_t faults = s.extraTacho + s.doubledTacho + s.jitteredTacho + s.missingBlade +
                               s.spuriousBlade + s.inversions;
  if (faults > 0)
    std::cout << "faults: " << s.extraTacho << " extra, " << s.doubledTacho << " doubled, " << s.jitteredTacho
              << " jittered tacho pulses; " << s.missingBlade << " missing, " << s.spuriousBlade
              << " spurious blade marks; " << s.inversions << " dating inversions\n";
}

// Whole numbers lo..hi written without a sign: CLI11 alone would read "-1" into an
// unsigned option as its largest value.
CLI::Validator WholeNumber(std::uint64_t lo, std::uint64_t hi) {
  // The range text serves both the error message and the help type, e.g. "0..65535" for --analog.
  const std::string range = std::to_string(lo) + ".." + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, range](const std::string& text) -> std::string {
        std::uint64_t v = 0;
        // from_chars reads digits only; "12x" stops early and is refused because end is short of
        // the text's end, and "99999999999999999999" overflows and returns an error code.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // The sign is tested on the first character so "-1" or "+5" is refused outright; an empty
        // text is refused too.
        if (text.empty() || text[0] == '-' || text[0] == '+' || ec != std::errc() ||
            end != text.data() + text.size() || v < lo || v > hi)
          return "expected a whole number " + range + ", got '" + text + "'";
        // An empty string tells CLI11 the value is accepted.
        return {};
      },
      "UINT:" + range, "whole number " + range);
}
// Upper bound for options that may take any unsigned value: the validator then refuses only signs
// and non-digits.
constexpr std::uint64_t kAnyUnsigned = std::numeric_limits<std::uint64_t>::max();

const CLI::Range kProbability(0.0, 1.0);

// Generated in memory for a compressed file (the coder needs the whole recording),
// streamed to a plain one.
analysis::SimulationSummary Write(const std::string& output, const analysis::SimulatorParams& params) {
  // A plain file is streamed as it is generated; a compressed one is simulated whole in memory,
  // then saved through the compressing writer.
  if (!recording::HasCompressedExtension(output)) return analysis::WriteSimulatedRecording(output, params);
  analysis::SimulationSummary summary;
  // The summary is filled in through the pointer while the recording is generated.
  const recording::Recording rec = analysis::SimulateRecording(params, &summary);
  recording::SaveRecordingFile(rec, output, true);
  return summary;
}

void Setup(CLI::App& app) {
  auto o = std::make_shared<SimulateOptions>();
  auto& p = o->params;
  auto* cmd = app.add_subcommand("simulate", "Write a simulated recording (the same options and seed give the same file)");
  cmd->group(kEdit);
  cmd->footer(
      "The recording: a bladed rotor sweeping its speed through a blade resonance, seen by a tacho sensor and "
      "blade-tip sensors, with optional analog inputs and recorder faults.");
  cmd->add_option("-o,--output", o->output, "Recording file to write (.bld; compressed when the name ends in .bldx; written whole or not at all)")
      ->required();
  cmd->add_option("--seed", p.seed, "Random seed; the demo recording is --seed 7")
      ->capture_default_str()
      ->check(WholeNumber(0, kAnyUnsigned));

  // Group names become the headings under which these options are listed in the help.
  auto* rotor = "Rotor and sensors";
  cmd->add_option("--blades", p.blades, "Number of blades (2..256), unevenly spaced")
      ->capture_default_str()
      ->check(CLI::Range(2, 256))
      ->group(rotor);
  // The option is kept so --angles can exclude it; the upper limit leaves one sensor channel free.
  auto* sensors = cmd->add_option("--sensors", p.sensors, "Number of blade-tip sensors (1..31)")
                      ->capture_default_str()
                      ->check(CLI::Range(1, recording::kSensorChannels - 1))
                      ->group(rotor);
  // Giving angles replaces --sensors: the callback sets the sensor count to the number of angles.
  cmd->add_option("--angles", p.sensorAngles,
                  "Blade sensor angles in degrees from the tacho reference, comma-separated; "
                  "their number sets the number of sensors (default: spread round the casing)")
      ->delimiter(',')
      ->check(CLI::Range(0.0, 360.0))
      ->excludes(sensors)
      ->group(rotor);
  cmd->add_option("--tacho", o->tachoUserChannel,
                  "User channel of the tacho sensor (1..32); the blade sensors take the lowest other channels")
      ->capture_default_str()
      ->check(CLI::Range(1, 32))
      ->group(rotor);
  cmd->add_option("--tip-radius", p.tipRadiusMm, "Blade tip radius in millimetres (10..5000)")
      ->capture_default_str()
      ->check(CLI::Range(10.0, 5000.0))
      ->group(rotor);

  auto* run = "Length and speed";
  // Kept so --marks can exclude it.
  auto* revs = cmd->add_option("--revolutions", p.revolutions, "Number of revolutions to simulate (1 or more)")
                   ->capture_default_str()
                   ->check(WholeNumber(1, kAnyUnsigned))
                   ->group(run);
  // No default is captured here: a marks value of 0 from the params means "count revolutions", and
  // the callback relies on that.
  cmd->add_option("--marks", p.marks,
                  "Write exactly this many marks instead of a number of revolutions (e.g. 100000000); "
                  "the speed sweep is stretched to fit (1.." +
                      std::to_string(recording::kMaxMarkCount) + ")")
      ->check(WholeNumber(1, recording::kMaxMarkCount))
      ->excludes(revs)
      ->group(run);
  cmd->add_option("--rpm-start", p.rpmStart, "Rotation speed at the start, rpm (60..100000)")
      ->capture_default_str()
      ->check(CLI::Range(60.0, 100000.0))
      ->group(run);
  cmd->add_option("--rpm-end", p.rpmEnd, "Rotation speed at the end, rpm (60..100000)")
      ->capture_default_str()
      ->check(CLI::Range(60.0, 100000.0))
      ->group(run);

  auto* vib = "Blade vibration";
  cmd->add_option("--engine-order", p.engineOrder, "Engine order of the synchronous excitation (1..100)")
      ->capture_default_str()
      ->check(CLI::Range(1, 100))
      ->group(vib);
  // No default is shown because 0 or less means halfway through the sweep to the simulator; the
  // range refuses any such value given on the command line.
  cmd->add_option("--resonance-rpm", p.resonanceRpm,
                  "Rotation speed at which the blades resonate, rpm (60..100000; default: halfway through the sweep)")
      ->check(CLI::Range(60.0, 100000.0))
      ->group(vib);
  cmd->add_option("--damping", p.dampingRatio, "Damping ratio of the blade mode (0.0001..0.5)")
      ->capture_default_str()
      ->check(CLI::Range(1e-4, 0.5))
      ->group(vib);
  cmd->add_option("--deflection", p.staticDeflectionMm,
                  "Tip deflection far from resonance, mm (0..10; the peak is this divided by twice the damping)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 10.0))
      ->group(vib);

  auto* rec = "Recorder";
  cmd->add_option("--clock", o->clockMHz, "Recorder clock in MHz: 40 (TKR-500) or 80 (TKR-500-80)")
      ->capture_default_str()
      ->check(CLI::IsMember({40, 80}))
      ->group(rec);
  // The option is kept so the callback can tell whether it was given at all.
  auto* start = cmd->add_option("--start-ticks", o->startTicks,
                                "Counter value at the start, 0..4294967295 (default: drawn from the seed)")
                    ->check(WholeNumber(0, std::numeric_limits<std::uint32_t>::max()))
                    ->group(rec);
  // --no-passport clears the flag; without either, params keep their default.
  cmd->add_flag("--passport,!--no-passport", p.passport,
                "Write a passport (board, channel entries, date, comment) in front of the marks (default: yes)")
      ->group(rec);
  // 0 turns analog sampling off; a nonzero rate gives one mark per sample pair.
  cmd->add_option("--analog", p.analogRate,
                  "Sample analog inputs 40 and 41 at this rate in Hz (0..65535, whole; one mark per sample pair; 0: none)")
      ->capture_default_str()
      ->check(WholeNumber(0, 65535))
      ->group(rec);

  auto* faults = "Faults (probabilities 0..1)";
  auto& f = p.faults;
  cmd->add_option("--extra-tacho", f.extraTacho, "Per revolution: a spurious tacho pulse inside the revolution")
      ->check(kProbability)
      ->group(faults);
  cmd->add_option("--double-tacho", f.doubledTacho, "Per revolution: the tacho pulse bounces (a second pulse just after)")
      ->check(kProbability)
      ->group(faults);
  cmd->add_option("--jitter-tacho", f.jitteredTacho, "Per revolution: the tacho pulse is displaced")
      ->check(kProbability)->group(faults);
  cmd->add_option("--jitter-size", f.tachoJitterFraction,
                  "Largest displacement of a jittered tacho pulse, as a fraction of the period (up to 0.2)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 0.2))
      ->group(faults);
  cmd->add_option("--missing", f.missingBlade, "Per blade passage: the sensor misses it")
      ->check(kProbability)->group(faults);
  cmd->add_option("--spurious", f.spuriousBlade, "Per blade passage: an extra mark at a random place")
      ->check(kProbability)->group(faults);
  cmd->add_option("--inversions", f.inversions, "Per mark: swapped with the next mark (a dating inversion)")
      ->check(kProbability)
      ->group(faults);

  // The callback runs after parsing, so the command-line values are all set when it derives the
  // parameters from them.
  cmd->callback([o, start]() {
    auto& params = o->params;
    // With angles given their count wins over any sensor count, e.g. three angles give three
    // sensors.
    if (!params.sensorAngles.empty()) params.sensors = static_cast<int>(params.sensorAngles.size());
    params.tachoChannel = static_cast<std::uint8_t>(recording::CodeOfUserChannel(o->tachoUserChannel));
    // IsMember limits the clock to 40 or 80, so anything other than 80 means the 40 MHz recorder.
    params.clock80MHz = o->clockMHz == 80;
    // count() tells an explicit value from the default, so "--start-ticks 0" still sets the
    // counter to 0.
    if (start->count() > 0) params.startTicks = o->startTicks;
    // The exclusion only stops both options being typed; the default revolution count would still
    // be set, so it is cleared to let the mark count decide the length.
    if (params.marks > 0) params.revolutions = 0;
    const auto summary = Write(o->output, params);
    PrintSummary(*o, summary);
  });
}

const CommandRegistration registration{Setup};

}  // namespace
}  // namespace tiprex::cli
