#pragma once
// Blade vibration from the marks: one time base over the timed marks, revolutions between
// tacho marks (with the tacho faults found and, unless told not to, mended), the arrival
// angle of every probe mark, the blades allocated per probe and aligned across probes,
// tip deflections zeroed, detrended and filtered along the revolution index, and (on
// request) the resonances with their engine order and a single-degree-of-freedom fit.
//
// The recording itself is never changed. Channels are user channel numbers (as the channel
// table shows them); only timed marks (code < 40) take part, analog records never do.
//
// Cost: linear in the marks, in time and in memory. The per-revolution table is kept only
// when asked for (VibrationOptions::keepPerRev); without it the chain keeps what the
// summary needs. A file can be analysed while it is read (AnalyseBladeVibrationFile),
// without holding the whole recording.
//
// Thread-safety: the functions are reentrant; the recording is only read and must not be
// changed while a call runs.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "recording/GateFile.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis::vibration {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The largest tip radius and Gaussian width taken (the settings window offers the same):
// 100 m is past any rotor a probe watches, and a Gaussian of 10 000 revolutions is far past
// any smoothing along a run; beyond them a number is a typing slip, not a setting.
inline constexpr double kMaxRadiusMm = 100000;
inline constexpr double kMaxGaussSigma = 10000;
// The lowest Butterworth cut-off taken (of the Nyquist frequency): the poles lie about wn
// inside the unit circle, and the recursion magnifies its rounding by about 1/wn², so below
// this the filter is no longer computed in double precision (at 1e-9 of Nyquist the
// sections' gains vanish and every filtered value came out 0).
inline constexpr double kMinButterWn = 1e-5;

// The highest engine order tried for the resonances. At one sample per revolution per probe
// an order is told only by the phase EO·θ_p between the probes; above 500 that phase turns
// by more than a radian for a tenth of a degree of probe angle (the scatter of a slot's
// mean angle on a real rig), so the fit tells nothing, and each order tried costs a fit of
// every window (1:100000 ran for minutes).
inline constexpr int kMaxEo = 500;

// The counter rates a recording without a passport board code may have been made at, MHz.
inline constexpr int kClockMHz40 = 40, kClockMHz80 = 80;

// The running median the resonance peaks must stand out of, in revolutions (odd): the
// default, and the widest taken.
inline constexpr int kDefaultMedianRevs = 121;
inline constexpr int kMaxMedianRevs = 1'000'001;

enum class AoaModel { Linear, Accel };         // "linear" | "accel"
enum class ZeroMode { Mean, Median };          // "mean" | "median"
enum class DetrendMode { None, Poly, Segments };  // "none" | "poly" | "segments"

// Everything `tiprex-cli blades` takes, with the same defaults.
struct VibrationOptions {
  int tachoChannel = 0;             // user channel of the tacho sensor
  std::vector<int> probes;          // user channels of the probes; the first is the reference
  std::optional<int> blades;        // B; not given: the reference probe's marks per revolution, rounded
  std::vector<double> probeAnglesDeg;  // empty, or one per probe (first 0), in the direction of rotation
  AoaModel aoa = AoaModel::Accel;
  double radiusMm = 1055.5;         // tip radius
  ZeroMode zero = ZeroMode::Mean;
  DetrendMode detrend = DetrendMode::None;
  int polyOrder = 11;
  std::vector<std::int64_t> breakpoints;  // revolution numbers, with DetrendMode::Segments
  int butterOrder = 2;
  double butterWn = 0.3;            // relative to the Nyquist of one sample per revolution
  double gaussSigma = 0;            // revolutions; 0: no Gaussian filter (x_gauss is a gap)
  bool tachoRepair = true;          // false: --no-tacho-repair
  std::string gatesFile;            // .gts to allocate by; empty: automatic allocation
  bool resonances = false;
  int eoMin = 1, eoMax = 20;           // 1 ≤ eoMin ≤ eoMax ≤ kMaxEo
  // The counter rate, MHz (40 or 80), of a recording whose passport names no board (none,
  // or a board code other than 1200/1280): a passport's board code wins. Not given: 40 MHz
  // for a file, the recording's own rate for a loaded one.
  std::optional<int> clockMHz;
  int medianRevs = kDefaultMedianRevs;  // the running median of the resonance search, revolutions (odd)
  bool keepPerRev = false;          // fill VibrationResult::perRev
};

// Refuses options that cannot run whatever the recording (RangeError with the reason):
// bad numbers, probe angles not matching the probes, a probe equal to the tacho channel, a
// Butterworth design whose coefficients cannot carry it (ButterPoleShift).
void CheckVibrationOptions(const VibrationOptions& options);

// The gate file of --gates (VibrationOptions::gatesFile) read and decoded as the chain
// reads it: FileError when it cannot be read, RangeError or OverflowError naming it when
// it is not a gate file. Whatever the recording, so a caller may refuse it up front.
recording::GateFileImage ReadVibrationGates(const std::string& path);

// "A:B" as --butter ORDER:WN and --eo MIN:MAX are written: two numbers around one colon and
// nothing else (no spaces, no '+', an integer where one is wanted). Otherwise RangeError
// "OPTION «TEXT»: ожидается два числа через двоеточие"; the numbers are checked by
// CheckVibrationOptions, not here.
void ParseNumberPair(const std::string& text, const char* option, int& first, double& second);
void ParseNumberPair(const std::string& text, const char* option, int& first, int& second);

// --- the summary (the CLI's JSON) -------------------------------------------------------
struct TachoReport {
  int channel = 0;
  std::uint64_t marks = 0;
  std::uint64_t doubleRemoved = 0;
  std::uint64_t missingInserted = 0;
  std::uint64_t irregularPeriods = 0;
  std::uint64_t syntheticRevolutions = 0;
};

struct SlotReport {
  int blade = 0;  // the blade this slot is, 1-based
  double nominalDeg = kNaN;
  double gateLeftDeg = kNaN, gateRightDeg = kNaN;
  std::uint64_t present = 0, missing = 0, doubles = 0;
  double stdDeg = kNaN;
  double marginInStd = kNaN;
};

// "reference" | "probe_angles" | "stack_plot" | "gates" (every probe but the first under
// --gates: the gate list numbers its blades).
enum class Alignment { Reference, ProbeAngles, StackPlot, Gates };

struct ProbeReport {
  int channel = 0;
  std::uint64_t marks = 0;
  std::uint64_t outsideRevolutions = 0;
  int bladeOffset = 0;              // slot s of this probe is blade (s + bladeOffset) mod B, + 1;
                                    // −1 when no one offset says it (a gate list numbering its
                                    // blades out of angle order): then each slot's blade does
  Alignment alignment = Alignment::Reference;
  double measuredAngleDeg = kNaN;
  double secondBestRatio = kNaN;   // stack plot: the best shift's squared gap mismatch over the
                                    // second best's, each plus what the nominal angles' own
                                    // uncertainty costs (near 0: an unambiguous match; near 1:
                                    // evenly pitched, no match possible; NaN for one blade)
  std::vector<SlotReport> slots;    // by slot: in nominal-angle order, or a gate list's order
};

enum class Direction { Up, Down };  // "up" | "down"
enum class EoMethod { None, Cff, Sdof };  // null | "cff" | "sdof"
// What became of a resonance's SDOF fit. Unresolved: the best fit lies where the window's
// speed range cannot tell it — ω_n or ζ on a bound of its search, or the half-power band
// ω_n(1 ± ζ) reaching past the window's EO·Ω range. There the resonant term is nearly a
// constant and a slope per probe, which the offsets and slopes already are, so Q runs away
// (10⁹ µm and more on a slow sweep's noise humps) while f_n and ζ mean nothing; its numbers
// are not reported. Uncertain: the fit lies inside the window, but its ζ is not three of its
// standard errors above zero. A hump of noise is fitted so, as a needle with ζ near the
// search's floor (simulated noise: relative errors of ζ 0.37-2.7; crossings the peak search
// finds: 0.01-0.15); its numbers are reported with their errors, but it is left out of the
// Campbell list, which holds the resonances that stand out of the noise.
enum class FitState { None, Ok, Unresolved, Uncertain };  // "none" | "ok" | "unresolved" | "uncertain"

// One resonance of one blade, with its SDOF fit (the fit fields are NaN when not fitted:
// an edge resonance, one that no fit could be made for, or an unresolved fit).
struct Resonance {
  std::int64_t revPeak = 0, revStart = 0, revEnd = 0;  // revolution numbers, end inclusive
  double rpm = kNaN;                // speed at the peak
  Direction direction = Direction::Up;
  double pkpkUm = kNaN;
  double prominenceSigma = kNaN;
  bool edge = false;
  int eo = 0;                       // 0 when not identified
  EoMethod eoMethod = EoMethod::None;
  double eoRatio = kNaN;
  FitState fit = FitState::None;
  double fnHz = kNaN, fnSeHz = kNaN;
  double zeta = kNaN, zetaSe = kNaN;
  double deltaStUm = kNaN;
  double amplitudeUm = kNaN;
  double resonanceRpm = kNaN;       // one probe: the speed of the resonance (order domain)
  double resonanceRpmSe = kNaN;     // its linearised standard error
  double deltaStSeUm = kNaN;        // linearised standard error of deltaStUm
  double residualRmsUm = kNaN;      // root-mean-square residual of the SDOF fit
  // The fitted model, enough to draw it: x_{p,n} = Re{Q·H(EO·Ω_n)·e^{i·EO·θ_p}} + a_p + b_p(Ω_n − Ω_c).
  double qRe = kNaN, qIm = kNaN;    // Q, µm
  double omegaCenter = kNaN;        // Ω_c, rad/s
  std::vector<double> probeTheta;   // θ_p, rad, per probe
  std::vector<double> offsetA, slopeB;  // a_p (µm), b_p (µm per rad/s), per probe
};

// The fitted SDOF model of `r` for probe index `p` at shaft speed `omega` (rad/s), in µm.
double EvaluateSdof(const Resonance& r, std::size_t p, double omega);

struct BladeReport {
  int blade = 0;                    // 1..B
  std::vector<double> zeroRad;      // per probe
  std::vector<double> noiseFloorUm; // per probe
  std::vector<Resonance> resonances;
};

struct CampbellPoint {
  int blade = 0;
  double rpm = kNaN;  // where the order's line crosses f_n: 60·f_n/EO (one probe: the
                      // resonance speed of the order-domain fit)
  int eo = 0;
  double fnHz = kNaN, amplitudeUm = kNaN;
  Direction direction = Direction::Up;
  double eoRatio = kNaN;  // the resonance's best order's residual over the second best's
};

// An order whose second best fits at least this nearly as well is not told apart: probes
// whose angles see two orders alike (four probes 90° apart see EO 2, 6, 10, ... in the same
// phases) leave the order, and with it f_n = rpm·EO/60, undecided. The point's speed stands.
constexpr double kUnclearEoRatio = 0.9;

struct ResonancePair {
  int blade = 0, eo = 0;
  double rpmUp = kNaN, rpmDown = kNaN, fnUpHz = kNaN, fnDownHz = kNaN;
};

// --- the per-revolution table ---------------------------------------------------------
// Revolution n of 0..N−1; series (blade b, probe p), b in 0..B−1 and p in 0..P−1, at
// index ((b·P + p)·N + n). A gap is NaN. x is zeroed only; the filters act on the
// detrended values; gauss is NaN throughout without a Gaussian filter.
struct PerRevTable {
  std::int64_t revolutions = 0;
  int blades = 0, probes = 0;
  std::vector<int> channels;          // user channel of each probe
  std::vector<double> rpm;            // per revolution
  std::vector<float> aoaRad, xUm, xDetrendedUm, xFilteredUm, xGaussUm;
  std::vector<float> pkpkUm;          // per blade and revolution: index b·N + n (filtered values)

  std::size_t Index(int blade, int probe, std::int64_t n) const noexcept {
    return (static_cast<std::size_t>(blade) * probes + probe) * static_cast<std::size_t>(revolutions) +
           static_cast<std::size_t>(n);
  }
};

struct VibrationResult {
  std::int64_t revolutions = 0;
  std::uint64_t counterWraps = 0;
  std::uint64_t backwardSteps = 0;
  double rpmMin = kNaN, rpmMax = kNaN;
  AoaModel aoaModel = AoaModel::Accel;
  double tickHz = kNaN;               // the counter rate the times were read at
  std::uint32_t strayTailBytes = 0;   // bytes of a partial mark at the file's end, skipped
  std::string passportWarning;        // what the passport parse warns of (PassportInfo::warning)
  TachoReport tacho;
  std::vector<ProbeReport> probes;
  std::vector<BladeReport> blades;
  std::vector<CampbellPoint> campbell;
  std::vector<ResonancePair> pairs;
  PerRevTable perRev;                 // empty unless VibrationOptions::keepPerRev
};

// The chain over a loaded recording. RangeError for refused options or a recording the
// chain cannot run on (a channel without marks, fewer than two tacho marks, more slots
// than the marks per revolution allow); Cancelled when the progress sink asks to stop.
VibrationResult AnalyseBladeVibration(const recording::Recording& rec, const VibrationOptions& options,
                                      recording::ProgressSink& progress = recording::NullProgress());

// The same chain computed while the file is read (plain, .bldx or .bldc), without holding
// the recording; the same results as loading it and calling AnalyseBladeVibration.
VibrationResult AnalyseBladeVibrationFile(const std::string& path, const VibrationOptions& options,
                                          recording::ProgressSink& progress = recording::NullProgress());

// The summary as the CLI prints it (one JSON object, UTF-8; NaN written as null).
std::string SummaryJson(const VibrationResult& result);

// The per-revolution table, one row per revolution × blade × probe, columns
// revolution,rpm,blade,channel,aoa_rad,x_um,x_detrended_um,x_filtered_um,x_gauss_um
// (an empty cell for a gap); .npy: the same as a structured array. Both written through
// the temporary-file rename. `progress` hears the fraction of the rows written and is asked
// whether to stop between pieces of a megabyte: a stop (recording::Cancelled) leaves the
// old file as it was.
void WritePerRevCsv(const std::string& path, const PerRevTable& table,
                    recording::ProgressSink& progress = recording::NullProgress());
void WritePerRevNpy(const std::string& path, const PerRevTable& table,
                    recording::ProgressSink& progress = recording::NullProgress());

// The table in the format its file name asks for: a name ending in .npy the structured
// array, one ending in .csv the text. CheckPerRevPath refuses any other name (RangeError
// "--per-rev «NAME»: ожидается файл .csv или .npy"); callers check before the chain runs,
// so that a refused run writes nothing. WritePerRev refuses the same names.
void CheckPerRevPath(const std::string& path);
void WritePerRev(const std::string& path, const PerRevTable& table,
                 recording::ProgressSink& progress = recording::NullProgress());

// Names as the JSON and the CLI spell them.
const char* Name(AoaModel m) noexcept;
const char* Name(ZeroMode m) noexcept;
const char* Name(DetrendMode m) noexcept;
const char* Name(Alignment a) noexcept;
const char* Name(Direction d) noexcept;
const char* Name(EoMethod m) noexcept;  // nullptr for EoMethod::None
const char* Name(FitState f) noexcept;

}  // namespace tiprex::analysis::vibration
