// tiprex-cli simulate: writes a generated recording (.bld) for demos, tests and benchmarks.

#include <iostream>
#include <memory>
#include <string>

#include "analysis/Simulator.h"
#include "cli/Command.h"
#include "recording/TIndex.h"

namespace tiprex::cli {
namespace {

struct SimulateOptions {
  std::string output;
  analysis::SimulatorParams params;
  int tachoUserChannel = 1;
  int clockMHz = 40;
  std::uint32_t startTicks = 0;
};

void PrintSummary(const SimulateOptions& o, const analysis::SimulationSummary& s) {
  const auto& p = o.params;
  const std::uint8_t tacho = p.tachoChannel;
  std::cout << o.output << ": " << s.marks << " marks";
  if (s.passportLength > 0)
    std::cout << " after a " << s.passportLength << "-byte passport";
  else
    std::cout << ", no passport";
  std::cout << "\n"
            << s.revolutions << " revolutions, " << p.blades << " blades, " << p.sensors << " blade sensors, "
            << p.rpmStart << " to " << p.rpmEnd << " rpm, " << o.clockMHz << " MHz clock, " << s.wraps
            << " counter wraps\n"
            << "tacho: channel " << tacho + 1 << " with " << s.channelCounts[tacho] << " marks; resonance near "
            << static_cast<long>(s.resonanceRpm) << " rpm at engine order " << p.engineOrder << "\n";
  if (s.analogMarks > 0) std::cout << "analog: " << s.analogMarks << " marks on inputs 40 and 41\n";
  const std::uint64_t faults = s.extraTacho + s.doubledTacho + s.jitteredTacho + s.missingBlade +
                               s.spuriousBlade + s.inversions;
  if (faults > 0)
    std::cout << "faults: " << s.extraTacho << " extra, " << s.doubledTacho << " doubled, " << s.jitteredTacho
              << " jittered tacho pulses; " << s.missingBlade << " missing, " << s.spuriousBlade
              << " spurious blade marks; " << s.inversions << " dating inversions\n";
}

void Setup(CLI::App& app) {
  auto o = std::make_shared<SimulateOptions>();
  auto& p = o->params;
  auto* cmd = app.add_subcommand(
      "simulate",
      "Write a simulated recording: a bladed rotor sweeping its speed through a blade resonance, seen by "
      "a tacho sensor and blade-tip sensors, with optional analog inputs and recorder faults. "
      "The same options and seed always give the same file.");
  cmd->add_option("-o,--output", o->output, "Recording file to write (.bld, written whole or not at all)")
      ->required();
  cmd->add_option("--seed", p.seed, "Random seed; the demo recording is --seed 7")->capture_default_str();

  auto* rotor = "Rotor and sensors";
  cmd->add_option("--blades", p.blades, "Number of blades (2..256), unevenly spaced")
      ->capture_default_str()
      ->group(rotor);
  auto* sensors = cmd->add_option("--sensors", p.sensors, "Number of blade-tip sensors (1..31)")
                      ->capture_default_str()
                      ->group(rotor);
  cmd->add_option("--angles", p.sensorAngles,
                  "Blade sensor angles in degrees from the tacho reference, comma-separated; "
                  "their number sets the number of sensors (default: spread round the casing)")
      ->delimiter(',')
      ->excludes(sensors)
      ->group(rotor);
  cmd->add_option("--tacho", o->tachoUserChannel,
                  "User channel of the tacho sensor (1..32); the blade sensors take the lowest other channels")
      ->capture_default_str()
      ->check(CLI::Range(1, 32))
      ->group(rotor);
  cmd->add_option("--tip-radius", p.tipRadiusMm, "Blade tip radius in millimetres")
      ->capture_default_str()
      ->group(rotor);

  auto* run = "Length and speed";
  auto* revs = cmd->add_option("--revolutions", p.revolutions, "Number of revolutions to simulate")
                   ->capture_default_str()
                   ->group(run);
  cmd->add_option("--marks", p.marks,
                  "Write exactly this many marks instead of a number of revolutions (e.g. 100000000); "
                  "the speed sweep is stretched to fit")
      ->excludes(revs)
      ->group(run);
  cmd->add_option("--rpm-start", p.rpmStart, "Rotation speed at the start, rpm")->capture_default_str()->group(run);
  cmd->add_option("--rpm-end", p.rpmEnd, "Rotation speed at the end, rpm")->capture_default_str()->group(run);

  auto* vib = "Blade vibration";
  cmd->add_option("--engine-order", p.engineOrder, "Engine order of the synchronous excitation")
      ->capture_default_str()
      ->group(vib);
  cmd->add_option("--resonance-rpm", p.resonanceRpm,
                  "Rotation speed at which the blades resonate (default: halfway through the sweep)")
      ->group(vib);
  cmd->add_option("--damping", p.dampingRatio, "Damping ratio of the blade mode")->capture_default_str()->group(vib);
  cmd->add_option("--deflection", p.staticDeflectionMm,
                  "Tip deflection far from resonance, mm (the peak is this divided by twice the damping)")
      ->capture_default_str()
      ->group(vib);

  auto* rec = "Recorder";
  cmd->add_option("--clock", o->clockMHz, "Recorder clock in MHz: 40 (TKR-500) or 80 (TKR-500-80)")
      ->capture_default_str()
      ->check(CLI::IsMember({40, 80}))
      ->group(rec);
  auto* start = cmd->add_option("--start-ticks", o->startTicks,
                                "Counter value at the start (default: drawn from the seed)")
                    ->group(rec);
  cmd->add_flag("--passport,!--no-passport", p.passport,
                "Write a passport (board, channel entries, date, comment) in front of the marks (default: yes)")
      ->group(rec);
  cmd->add_option("--analog", p.analogRate,
                  "Sample analog inputs 40 and 41 at this rate in Hz (one mark per sample pair; 0: none)")
      ->capture_default_str()
      ->group(rec);

  auto* faults = "Faults (probabilities 0..1)";
  auto& f = p.faults;
  cmd->add_option("--extra-tacho", f.extraTacho, "Per revolution: a spurious tacho pulse inside the revolution")
      ->group(faults);
  cmd->add_option("--double-tacho", f.doubledTacho, "Per revolution: the tacho pulse bounces (a second pulse just after)")
      ->group(faults);
  cmd->add_option("--jitter-tacho", f.jitteredTacho, "Per revolution: the tacho pulse is displaced")->group(faults);
  cmd->add_option("--jitter-size", f.tachoJitterFraction,
                  "Largest displacement of a jittered tacho pulse, as a fraction of the period (up to 0.2)")
      ->capture_default_str()
      ->group(faults);
  cmd->add_option("--missing", f.missingBlade, "Per blade passage: the sensor misses it")->group(faults);
  cmd->add_option("--spurious", f.spuriousBlade, "Per blade passage: an extra mark at a random place")->group(faults);
  cmd->add_option("--inversions", f.inversions, "Per mark: swapped with the next mark (a dating inversion)")
      ->group(faults);

  cmd->callback([o, start]() {
    auto& params = o->params;
    if (!params.sensorAngles.empty()) params.sensors = static_cast<int>(params.sensorAngles.size());
    params.tachoChannel = static_cast<std::uint8_t>(recording::CodeOfUserChannel(o->tachoUserChannel));
    params.clock80MHz = o->clockMHz == 80;
    if (start->count() > 0) params.startTicks = o->startTicks;
    if (params.marks > 0) params.revolutions = 0;
    const auto summary = analysis::WriteSimulatedRecording(o->output, params);
    PrintSummary(*o, summary);
  });
}

const CommandRegistration registration{Setup};

}  // namespace
}  // namespace tiprex::cli
