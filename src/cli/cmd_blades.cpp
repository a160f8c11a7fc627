// tiprex-cli blades FILE --tacho N --probes 2,3,4 [--blades B] [--probe-angles A1,A2,...]
// [--aoa linear|accel] [--radius MM] [--zero mean|median] [--detrend none|poly|segments]
// [--poly-order K] [--breakpoints n1,n2,...] [--butter O:W] [--gauss S] [--no-tacho-repair]
// [--gates FILE.gts] [--resonances] [--eo MIN:MAX] [--median-revs N] [--clock 40|80]
// [--per-rev OUT.csv|OUT.npy]:
// blade tip deflections from the marks, the summary as one JSON object on stdout. The file
// is analysed while it is read; a refused or failed run writes nothing.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/vibration/BladeVibration.h"
#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "recording/AtomicFile.h"
#include "recording/Errors.h"

namespace tiprex::cli {
namespace {

namespace vib = analysis::vibration;

// Holds the option values as CLI11 parses them; each default here is what the run uses when its
// option is absent, and OptionsOf turns the set into the analysis options.
struct BladesArgs {
  std::string file;
  int tacho = 0;
  std::vector<int> probes;
  std::optional<int> blades;  // not given: the blades the reference probe saw
  std::vector<double> probeAngles;
  std::string aoa = "accel";
  double radius = 1055.5;
  std::string zero = "mean";
  std::string detrend = "none";
  int polyOrder = 11;
  std::vector<std::int64_t> breakpoints;
  std::string butter = "2:0.3";
  double gauss = 0;
  bool noTachoRepair = false;
  std::string gates;
  bool resonances = false;
  std::string eo = "1:20";
  int medianRevs = vib::kDefaultMedianRevs;
  std::optional<int> clock;  // MHz; not given: the passport's board, else 40
  std::string perRev;
};

// Maps the text choices onto the analysis enums, splits the paired options and runs every check,
// so an invalid set throws here, before the recording is opened.
vib::VibrationOptions OptionsOf(const BladesArgs& a) {
  vib::VibrationOptions o;
  o.tachoChannel = a.tacho;
  o.probes = a.probes;
  o.blades = a.blades;
  o.probeAnglesDeg = a.probeAngles;
  // Only "linear" selects Linear; every other text, the default "accel" included, selects Accel,
  // and the option's IsMember check admits no other values.
  o.aoa = a.aoa == "linear" ? vib::AoaModel::Linear : vib::AoaModel::Accel;
  o.radiusMm = a.radius;
  o.zero = a.zero == "median" ? vib::ZeroMode::Median : vib::ZeroMode::Mean;
  // "poly" selects Poly and "segments" selects Segments; anything else, such as the default
  // "none", selects None.
  o.detrend = a.detrend == "poly" ? vib::DetrendMode::Poly
              : a.detrend == "segments" ? vib::DetrendMode::Segments
                                        : vib::DetrendMode::None;
  o.polyOrder = a.polyOrder;
  o.breakpoints = a.breakpoints;
  // Fills butterOrder and butterWn from the ORDER:WN text (default "2:0.3"), passing the option
  // name for its messages.
  vib::ParseNumberPair(a.butter, "--butter", o.butterOrder, o.butterWn);
  o.gaussSigma = a.gauss;
  o.tachoRepair = !a.noTachoRepair;
  o.gatesFile = a.gates;
  o.resonances = a.resonances;
  // The engine-order range MIN:MAX (default "1:20") goes into eoMin and eoMax in the same way.
  vib::ParseNumberPair(a.eo, "--eo", o.eoMin, o.eoMax);
  o.medianRevs = a.medianRevs;
  o.clockMHz = a.clock;
  // Per-revolution rows are kept only when a path is given, since nothing else consumes them.
  o.keepPerRev = !a.perRev.empty();
  if (o.keepPerRev) {
    vib::CheckPerRevPath(a.perRev);
    // The rows may not overwrite the recording or the gate file; gates is empty when --gates is
    // not given.
    recording::RefuseOutputOverInput(a.perRev, {a.file, a.gates});
  }
  // Runs last, after every field is set, so checks that depend on several options see their final
  // values.
  vib::CheckVibrationOptions(o);
  return o;
}

const CommandRegistration kBlades([](CLI::App& app) {
  // Shared because CLI11 binds the options into it and the callback runs after this setup lambda
  // has returned.
  auto args = std::make_shared<BladesArgs>();
  CLI::App* cmd = app.add_subcommand("blades", "Blade tip deflections from the marks: arrival angles, blades, filters (JSON)");
  cmd->group(kAnalyse);
  cmd->add_option("FILE", args->file, "Recording (.bld, .bldx, .bldc)")->required();
  cmd->add_option("--tacho", args->tacho, "Tacho channel as a user channel number (1..32)")->required();
  cmd->add_option("--probes", args->probes, "Probe channels, user numbers; the first is the reference")
      ->required()
      ->delimiter(',');
  // Left unset unless given, so the analysis can tell a missing count from an explicit one.
  cmd->add_option("--blades", args->blades,
                  "Number of blades B (default: the clusters of the reference probe's arrival angles, else its marks per "
                  "revolution rounded; refused with --gates, "
                  "whose gates number the blades)");
  cmd->add_option("--probe-angles", args->probeAngles, "Probe angles in degrees in the direction of rotation, first 0 (refused with --gates, whose gates place the blades)")
      ->delimiter(',');
  cmd->add_option("--aoa", args->aoa, "Arrival-angle model")->check(CLI::IsMember({"linear", "accel"}))->capture_default_str();
  cmd->add_option("--radius", args->radius, "Tip radius, mm (up to 100000)")->capture_default_str();
  cmd->add_option("--zero", args->zero, "Zero of each blade and probe over the run")
      ->check(CLI::IsMember({"mean", "median"}))
      ->capture_default_str();
  cmd->add_option("--detrend", args->detrend, "Trend removed before the filters")
      ->check(CLI::IsMember({"none", "poly", "segments"}))
      ->capture_default_str();
  cmd->add_option("--poly-order", args->polyOrder, "Order of the polynomial in shaft speed")->capture_default_str();
  cmd->add_option("--breakpoints", args->breakpoints, "Revolutions where the segments of --detrend segments start")
      ->delimiter(',');
  cmd->add_option("--butter", args->butter, "Zero-phase Butterworth low-pass ORDER:WN (WN relative to Nyquist)")
      ->capture_default_str();
  cmd->add_option("--gauss", args->gauss, "Gaussian filter sigma in revolutions (0: none; up to 10000)")->capture_default_str();
  cmd->add_flag("--no-tacho-repair", args->noTachoRepair, "Keep double and missing tacho pulses as they are");
  cmd->add_option("--gates", args->gates, "Allocate blades by the permitting gates of this gate file (.gts): blade numbers from the gates (the pieces of one blade that meet are its gate), or their list order when they carry none; a gate split at the tacho is one blade");
  cmd->add_flag("--resonances", args->resonances, "Find resonances and fit them (a fit the window's speeds cannot resolve is reported as \"fit\": \"unresolved\", without numbers; one whose damping is not three standard errors above zero as \"uncertain\", with its numbers but no Campbell point)");
  cmd->add_option("--eo", args->eo, "Engine orders MIN:MAX tried for the resonances (MAX up to 500)")->capture_default_str();
  cmd->add_option("--median-revs", args->medianRevs,
                  "Width in revolutions (odd) of the running median the resonance peaks must stand out of; "
                  "make it wider than a crossing on a slow sweep")
      ->capture_default_str();
  cmd->add_option("--clock", args->clock,
                  "Counter rate in MHz (40 or 80) of a recording whose passport names no board (no passport, or a "
                  "board code other than 1200/1280); a passport's board code wins. Default 40; JSON tick_hz says "
                  "the rate used");
  // The option is kept so the callback can tell "--per-rev given with an empty name" from
  // "--per-rev not given", which an empty string alone cannot.
  CLI::Option* perRev =
      cmd->add_option("--per-rev", args->perRev, "Write one row per revolution, blade and probe (.csv or .npy)");
  cmd->callback([args, perRev] {
    // A given but empty name is refused before the analysis runs, so nothing is computed for
    // nothing.
    if (perRev->count() > 0 && args->perRev.empty()) throw recording::RangeError("--per-rev: не задано имя файла");
    const vib::VibrationOptions options = OptionsOf(*args);
    // The analysis may throw; in that case neither the per-revolution file nor the JSON is
    // produced.
    const vib::VibrationResult result = vib::AnalyseBladeVibrationFile(args->file, options);
    // The warnings info and stats give for the same file.
    WarnPassport(args->file, result.passportWarning);
    // Warnings go to stderr, so stdout carries only the JSON object.
    WarnStrayTail(args->file, result.strayTailBytes);
    // The per-revolution file is written before the summary; if that write fails, stdout stays
    // empty.
    if (!args->perRev.empty()) vib::WritePerRev(args->perRev, result.perRev);
    // The summary is one JSON object followed by a newline, printed only after every other step
    // has succeeded.
    std::cout << vib::SummaryJson(result) << "\n";
  });
});

}  // namespace
}  // namespace tiprex::cli
