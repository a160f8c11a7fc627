/*
 * Generates a synthetic recording: one tacho channel, blade-tip sensor channels, optional analog
 * samples on inputs 40 and 41, and injected faults. Simulator checks its parameters, then builds
 * one revolution at a time: tacho, blade and analog events go into pending_, are sorted by key,
 * and only those earlier than the next revolution's earliest possible event are released to Emit,
 * which sets Ticks and counts. Generate copies released marks into the caller's buffer.
 * SimulateRecording and WriteSimulatedRecording drive Generate into memory or a file, after an
 * optional passport. Random numbers come from a seeded xoshiro256**, so a seed always yields the
 * same recording, provided the order of draws stays unchanged.
 */
#include "analysis/Simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

#include "recording/Codepage.h"
#include "recording/Errors.h"
#include "recording/RecordingFiles.h"

namespace tiprex::analysis {

using recording::RangeError;
using recording::TIndex;

namespace {

constexpr std::uint8_t kAnalogInputA = 40;  // a slow wandering signal
constexpr std::uint8_t kAnalogInputB = 41;  // follows the rotation speed, like a tachogenerator
// Board word of the passport, chosen by clock80MHz in SimulatedPassport.
constexpr std::uint16_t kBoard40MHz = 1200;
constexpr std::uint16_t kBoard80MHz = 1280;
constexpr std::uint16_t kSensorTypeTip = 1;   // "Периферийный"
constexpr std::uint16_t kSensorTypeTacho = 4; // "Оборотный"
// Caps the arrival shift from deflection in AddBladeEvents and is also part of Lead, so the two
// must stay in step.
constexpr double kMaxDeflectionShift = 0.05;  // of the period
constexpr std::size_t kChunkMarks = 1u << 20; // 6 MB per write

// %g keeps six significant digits: 100000 prints as "100000" and 0.0001 as "0.0001".
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

void Require(bool ok, const std::string& message) {
  if (!ok) throw RangeError(message);
}

// A NaN fails both comparisons, so it is refused like any value out of range.
void RequireRange(double v, double lo, double hi, const std::string& what) {
  Require(v >= lo && v <= hi, what + ": допустимо от " + Num(lo) + " до " + Num(hi) + " (задано " + Num(v) + ")");
}

void RequireRate(double v, const char* fault) {
  Require(v >= 0 && v <= 1,
          std::string("вероятность сбоя «") + fault + "» должна быть от 0 до 1 (задано " + Num(v) + ")");
}

// Advances x through the reference, so successive calls fill successive words of the generator
// state.
std::uint64_t SplitMix(std::uint64_t& x) noexcept {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A resonance of 0 or less means the middle of the sweep: 3000..9000 rpm gives 6000.
double ResonanceRpmOf(const SimulatorParams& p) {
  return p.resonanceRpm > 0 ? p.resonanceRpm : (p.rpmStart + p.rpmEnd) / 2;
}

// Mean period of a sweep linear in the revolution number: the mean of 60 / rpm.
double MeanPeriod(const SimulatorParams& p) {
  // The integral of 60/rpm over a linear sweep divided by its length; 3000..6000 rpm gives
  // 60·ln2/3000 ≈ 0.01386 s. Nearly equal ends take the plain period, avoiding 0/0.
  const double a = p.rpmStart, b = p.rpmEnd;
  if (std::abs(b - a) < 1e-9 * a) return 60.0 / a;
  return 60.0 * std::log(b / a) / (b - a);
}

// Marks a revolution is expected to produce, faults and analog samples included.
double MarksPerRevolution(const SimulatorParams& p) {
  // 24 blades, 2 sensors, no faults, 1000 Hz analog rate at a steady 6000 rpm (period 0.01 s): 1 +
  // 48 + 10 = 59 marks.
  const auto& f = p.faults;
  return 1.0 + f.extraTacho + f.doubledTacho +
         p.blades * p.sensors * (1.0 - f.missingBlade + f.spuriousBlade) + p.analogRate * MeanPeriod(p);
}

std::uint16_t ClampSample(double v) {
  // Rounds to the nearest integer and holds it in the 12-bit range 0..4095.
  return static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 4095L));
}

}  // namespace

// ---- parameters ---------------------------------------------------------------------------

void ValidateSimulatorParams(const SimulatorParams& p) {
  RequireRange(p.blades, 2, 256, "число лопаток");
  RequireRange(p.sensors, 1, recording::kSensorChannels - 1, "число датчиков лопаток");
  Require(p.sensorAngles.empty() || p.sensorAngles.size() == static_cast<std::size_t>(p.sensors),
          "задано углов датчиков: " + std::to_string(p.sensorAngles.size()) + ", датчиков: " +
              std::to_string(p.sensors));
  for (double a : p.sensorAngles)
    Require(a >= 0 && a < 360, "угол датчика должен быть от 0 до 360 градусов (задано " + Num(a) + ")");
  Require(p.tachoChannel < recording::kSensorChannels,
          "тахоканал должен быть одним из каналов 1..32 (задан " + std::to_string(p.tachoChannel + 1) + ")");
  // At most a quarter of the blade pitch each way, so neighbouring blades never change order.
  if (p.spacingScatterDeg) RequireRange(*p.spacingScatterDeg, 0, 90.0 / p.blades, "разброс шага лопаток, градусы");
  RequireRange(p.tipRadiusMm, 10, 5000, "радиус по концам лопаток, мм");
  // When both are given, marks decides the length and revolutions is not used.
  Require(p.marks > 0 || p.revolutions > 0, "число оборотов или отметок должно быть больше 0");
  Require(p.marks <= recording::kMaxMarkCount,
          "запись не может содержать больше " + std::to_string(recording::kMaxMarkCount) +
              " отметок (задано " + std::to_string(p.marks) + ")");
  // Below 60 rpm a period at 80 MHz comes near the 2^31 ticks the wrap-aware
  // difference can tell apart.
  RequireRange(p.rpmStart, 60, 100000, "начальная частота вращения, об/мин");
  RequireRange(p.rpmEnd, 60, 100000, "конечная частота вращения, об/мин");
  RequireRange(p.speedNoise, 0, 0.01, "относительный шум частоты вращения");
  RequireRange(p.engineOrder, 1, 100, "порядок возбуждения");
  RequireRange(ResonanceRpmOf(p), 60, 100000, "частота вращения резонанса, об/мин");
  RequireRange(p.dampingRatio, 1e-4, 0.5, "коэффициент демпфирования");
  RequireRange(p.staticDeflectionMm, 0, 10, "статический прогиб, мм");
  RequireRange(p.mistuning, 0, 0.1, "расстройка лопаток");
  RequireRange(p.arrivalNoiseUs, 0, 10, "шум датирования, мкс");
  RequireRange(p.analogRate, 0, 65535, "частота опроса аналоговых входов, Гц");
  Require(p.analogRate == std::floor(p.analogRate),
          "частота опроса аналоговых входов должна быть целым числом герц (задано " + Num(p.analogRate) + ")");
  const auto& f = p.faults;
  RequireRate(f.extraTacho, "лишний тахоимпульс");
  RequireRate(f.doubledTacho, "двойной тахоимпульс");
  RequireRate(f.jitteredTacho, "дрожание тахоимпульса");
  RequireRange(f.tachoJitterFraction, 0, 0.2, "размах дрожания тахоимпульса, доля оборота");
  RequireRate(f.missingBlade, "пропуск лопатки");
  RequireRate(f.spuriousBlade, "ложная отметка лопатки");
  RequireRate(f.inversions, "инверсия датирования");
  // Only in the revolutions mode is the count an estimate that needs checking here; a marks count
  // was checked above.
  if (p.marks == 0) {
    const double expected = static_cast<double>(p.revolutions) * MarksPerRevolution(p);
    Require(expected <= recording::kMaxMarkCount,
            "запись не может содержать больше " + std::to_string(recording::kMaxMarkCount) +
                " отметок (ожидается около " + Num(expected) + ")");
  }
}

// Sensor codes skip the tacho code: tacho 0 puts sensors 0 and 1 on codes 1 and 2; tacho 1 puts
// them on 0 and 2.
std::uint8_t BladeSensorCode(const SimulatorParams& p, int sensor) noexcept {
  return static_cast<std::uint8_t>(sensor < p.tachoChannel ? sensor : sensor + 1);
}

std::vector<double> SensorAnglesOf(const SimulatorParams& p) {
  if (!p.sensorAngles.empty()) return p.sensorAngles;
  // Spread round the casing, unevenly, as probes are placed between casing ribs.
  std::vector<double> a;
  // Four sensors give 20, 121, 200 and 301 degrees.
  for (int s = 0; s < p.sensors; ++s)
    a.push_back(std::fmod(20.0 + 360.0 * s / p.sensors + (s % 2 ? 11.0 : 0.0), 360.0));
  return a;
}

recording::PassportInfo SimulatedPassport(const SimulatorParams& p) {
  recording::PassportInfo info;
  info.board = p.clock80MHz ? kBoard80MHz : kBoard40MHz;
  // Entries in channel-number order, as the recorder lists its channels.
  std::vector<std::pair<std::uint8_t, int>> channels{{p.tachoChannel, -1}};  // (code, blade sensor)
  for (int s = 0; s < p.sensors; ++s) channels.emplace_back(BladeSensorCode(p, s), s);
  std::sort(channels.begin(), channels.end());
  for (const auto& [code, sensor] : channels) {
    recording::PassportChannel ch;
    // Passport numbers are 1-based: code 0 is channel 1.
    ch.number = static_cast<std::uint8_t>(code + 1);
    ch.divider = 1;
    if (sensor < 0) {
      ch.threshold = 40;
      ch.name = recording::FromUtf8("Тахо");
      ch.type = kSensorTypeTacho;
    } else {
      ch.threshold = 30;
      ch.name = recording::FromUtf8("Д" + std::to_string(sensor + 1));
      ch.type = kSensorTypeTip;
    }
    info.channels.push_back(std::move(ch));
  }
  info.channelCountWord = static_cast<std::uint16_t>(info.channels.size());
  info.dateTime = p.dateTime;
  info.analogRate = static_cast<std::uint16_t>(p.analogRate);
  info.comment = recording::FromUtf8("Имитация: " + std::to_string(p.blades) + " лопаток, " + std::to_string(p.sensors) +
                        " датч., " + Num(p.rpmStart) + "-" + Num(p.rpmEnd) + " об/мин, резонанс " +
                        Num(std::round(ResonanceRpmOf(p))) + " об/мин по " + std::to_string(p.engineOrder) +
                        "-й гармонике, seed " + std::to_string(p.seed));
  return info;
}

// ---- random numbers (xoshiro256**: the same stream on every platform) -------------------

Simulator::Random::Random(std::uint64_t seed) noexcept {
  // The seed is taken by value and stepped by SplitMix, each step giving one state word.
  for (auto& w : s_) w = SplitMix(seed);
}

std::uint64_t Simulator::Random::Next() noexcept {
  const auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// The top 53 bits scaled by 2^-53 give a value in [0, 1).
double Simulator::Random::Uniform() noexcept { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

double Simulator::Random::Noise() noexcept {
  // Sum of two uniforms: cheap, bounded (±2.45), close enough to Gaussian for timing noise.
  return (Uniform() + Uniform() - 1.0) * 2.449489742783178;
}

// ---- the generator ------------------------------------------------------------------------

Simulator::Simulator(SimulatorParams params) : p_(std::move(params)), rng_(p_.seed) {
  // Checked before any parameter is used; the random stream was seeded in the initializer list,
  // but nothing has been drawn yet.
  ValidateSimulatorParams(p_);
  sensorAngles_ = SensorAnglesOf(p_);
  for (int s = 0; s < p_.sensors; ++s) sensorCodes_.push_back(BladeSensorCode(p_, s));
  const double scatter = p_.spacingScatterDeg.value_or(std::min(0.4, 90.0 / p_.blades));
  for (int i = 0; i < p_.blades; ++i)
    bladeAngles_.push_back(5.0 + 360.0 * i / p_.blades + scatter * (2 * rng_.Uniform() - 1));
  summary_.resonanceRpm = ResonanceRpmOf(p_);
  naturalHz_ = p_.engineOrder * summary_.resonanceRpm / 60.0;
  // Each blade's natural frequency is scattered relative to the common one by mistuning times the
  // noise.
  for (int i = 0; i < p_.blades; ++i) bladeNatural_.push_back(naturalHz_ * (1 + p_.mistuning * rng_.Noise()));
  // Without a given start, the first key lies anywhere in the 32-bit counter range, so a recording
  // may wrap early.
  startKey_ = p_.startTicks ? *p_.startTicks : static_cast<std::int64_t>(rng_.Next() & 0xFFFFFFFFu);

  const double perRevolution = MarksPerRevolution(p_);
  if (p_.marks > 0) {
    target_ = p_.marks;
    expectedMarks_ = p_.marks;
    // Revolutions are estimated from the marks wanted (5900 at 59 per revolution gives 100); they
    // set only the span of the rpm sweep, since Emit stops at the target.
    plannedRevolutions_ = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(p_.marks / perRevolution)));
  } else {
    plannedRevolutions_ = p_.revolutions;
    expectedMarks_ = static_cast<std::uint64_t>(std::ceil(p_.revolutions * perRevolution));
  }

  rpm_ = RpmOf(0);
  period_ = 60.0 / rpm_;
  // Start late enough that no early event (jitter, deflection) falls before time 0.
  revStart_ = Lead(period_);
}

double Simulator::RpmOf(std::uint64_t k) {
  // Revolutions beyond the planned span stay at rpmEnd; the speed noise multiplies the swept
  // value.
  const double span = plannedRevolutions_ > 1 ? static_cast<double>(plannedRevolutions_ - 1) : 1.0;
  const double x = std::min(static_cast<double>(k), span) / span;
  return (p_.rpmStart + (p_.rpmEnd - p_.rpmStart) * x) * (1 + p_.speedNoise * rng_.Noise());
}

std::int64_t Simulator::KeyOf(double seconds) const noexcept {
  // The key is a 64-bit tick count; Emit keeps its low 32 bits as Ticks.
  return startKey_ + std::llround(seconds * static_cast<double>(p_.TickFrequency()));
}

// How far before its tacho time the earliest event of a revolution can lie: the tacho
// jitter, the deflection limit and the timing noise (bounded by 2.45 sigma). Marks are
// released once every later event is known to come after them.
double Simulator::Lead(double period) const noexcept {
  // With jitter 0.1, a period of 0.01 s and 1 µs noise: 0.15 · 0.01 + 2.5e-6 + 1e-6 = 0.0015035 s.
  return (p_.faults.tachoJitterFraction + kMaxDeflectionShift) * period + 2.5e-6 * p_.arrivalNoiseUs + 1e-6;
}

double Simulator::Fraction() const noexcept {
  // Progress in marks when a count is set, otherwise in revolutions.
  if (target_ > 0) return static_cast<double>(summary_.marks) / static_cast<double>(target_);
  return static_cast<double>(revolution_) / static_cast<double>(plannedRevolutions_);
}

void Simulator::AddTachoEvents() {
  const auto& f = p_.faults;
  const std::uint8_t code = p_.tachoChannel;
  double t = revStart_;
  // The rate is tested before drawing, so a rate of 0 consumes no random numbers and leaves the
  // rest of the stream as it was.
  if (f.jitteredTacho > 0 && rng_.Uniform() < f.jitteredTacho) {
    t += period_ * f.tachoJitterFraction * (2 * rng_.Uniform() - 1);
    ++summary_.jitteredTacho;
  }
  // Only this pulse opens a revolution in the summary; doubled and extra pulses do not.
  pending_.push_back({KeyOf(t), TIndex{code, 0, 0}, true});
  if (f.doubledTacho > 0 && rng_.Uniform() < f.doubledTacho) {
    // A bounce of the tacho probe: a second pulse a fraction of a degree later.
    pending_.push_back({KeyOf(t + period_ * (0.0005 + 0.002 * rng_.Uniform())), TIndex{code, 0, 0}});
    ++summary_.doubledTacho;
  }
  if (f.extraTacho > 0 && rng_.Uniform() < f.extraTacho) {
    pending_.push_back({KeyOf(revStart_ + period_ * (0.1 + 0.8 * rng_.Uniform())), TIndex{code, 0, 0}});
    ++summary_.extraTacho;
  }
}

// Each blade is a damped oscillator driven at engineOrder × the rotation frequency by
// an excitation fixed in the casing; at the sensor angle β its tip deflection is
// A cos(EO·β − φ). A tip deflected along the rotation arrives early by
// deflection / tip speed.
void Simulator::AddBladeEvents(double rpm) {
  const auto& f = p_.faults;
  const double rotationHz = rpm / 60.0;
  const double tipSpeedMmPerS = 2 * std::numbers::pi * rotationHz * p_.tipRadiusMm;
  const double excitationHz = p_.engineOrder * rotationHz;
  const double maxShift = kMaxDeflectionShift * period_;
  const double noise = p_.arrivalNoiseUs * 1e-6;
  const double zeta = p_.dampingRatio;
  for (int i = 0; i < p_.blades; ++i) {
    // r is the frequency ratio; gain = static / |1 − r² + i·2ζr|², so gain·re and gain·im are A
    // cos φ and A sin φ. At r = 1 with ζ = 0.01 and 0.1 mm static deflection, A = 0.1 / 0.02 = 5
    // mm.
    const double r = excitationHz / bladeNatural_[i];
    const double re = 1 - r * r, im = 2 * zeta * r;
    const double gain = p_.staticDeflectionMm / (re * re + im * im);
    const double inPhase = gain * re, quadrature = gain * im;  // A cos φ, A sin φ
    for (int s = 0; s < p_.sensors; ++s) {
      // Drawn per blade and sensor; a missed pair also skips the spurious draw.
      if (f.missingBlade > 0 && rng_.Uniform() < f.missingBlade) {
        ++summary_.missingBlade;
        continue;
      }
      const double beta = sensorAngles_[s];
      const double phase = p_.engineOrder * beta * (std::numbers::pi / 180);
      const double deflection = inPhase * std::cos(phase) + quadrature * std::sin(phase);
      // A positive deflection arrives early; the clamp keeps the shift within the lead Release
      // relies on.
      const double shift = std::clamp(-deflection / tipSpeedMmPerS, -maxShift, maxShift);
      // Angle from blade to sensor, brought into [0, 360), placing the arrival within the
      // revolution.
      double angle = std::fmod(beta - bladeAngles_[i], 360.0);
      if (angle < 0) angle += 360.0;
      const double t = revStart_ + angle / 360.0 * period_ + shift + noise * rng_.Noise();
      pending_.push_back({KeyOf(t), TIndex{sensorCodes_[s], 0, 0}});
      if (f.spuriousBlade > 0 && rng_.Uniform() < f.spuriousBlade) {
        // A spurious mark falls anywhere in the revolution, never before its start.
        pending_.push_back({KeyOf(revStart_ + rng_.Uniform() * period_), TIndex{sensorCodes_[s], 0, 0}});
        ++summary_.spuriousBlade;
      }
    }
  }
}

// One mark per sampling instant: input 40 a slow wandering signal, input 41 a voltage
// proportional to the rotation speed.
void Simulator::AddAnalogEvents(double revEnd, double rpm) {
  if (p_.analogRate <= 0) return;
  const double fullScaleRpm = std::max(p_.rpmStart, p_.rpmEnd);
  for (;;) {
    // Sample times come from a running index, not from the revolution, so sampling continues
    // evenly across revolutions; each call emits the samples before revEnd.
    const double t = static_cast<double>(nextSample_) / p_.analogRate;
    if (t >= revEnd) break;
    // Input 40 swings around mid-scale at 0.7 Hz; input 41 reaches 3800 at the highest rpm of the
    // sweep.
    const std::uint16_t a = ClampSample(2048 + 1500 * std::sin(2 * std::numbers::pi * 0.7 * t) + 15 * rng_.Noise());
    const std::uint16_t b = ClampSample(3800 * rpm / fullScaleRpm + 4 * rng_.Noise());
    // Bytes: 40, sample a (16-bit LE), 41, sample b (16-bit LE).
    TIndex m{kAnalogInputA, static_cast<std::uint8_t>(a & 0xFF),
             static_cast<std::uint32_t>(a >> 8) | (static_cast<std::uint32_t>(kAnalogInputB) << 8) |
                 (static_cast<std::uint32_t>(b) << 16)};
    pending_.push_back({KeyOf(t), m});
    ++nextSample_;
  }
}

void Simulator::SimulateRevolution() {
  AddTachoEvents();
  AddBladeEvents(rpm_);
  // The next period is drawn before releasing, since the lead depends on it.
  const double revEnd = revStart_ + period_;
  AddAnalogEvents(revEnd, rpm_);
  ++revolution_;
  revStart_ = revEnd;
  rpm_ = RpmOf(revolution_);
  period_ = 60.0 / rpm_;
  // Only the revolutions mode ends here, flushing everything pending; the marks mode ends when
  // Emit reaches the target.
  if (target_ == 0 && revolution_ >= plannedRevolutions_) {
    Release(std::numeric_limits<std::int64_t>::max());
    done_ = true;
  } else {
    Release(KeyOf(revStart_ - Lead(period_)));
  }
}

void Simulator::Release(std::int64_t before) {
  std::sort(pending_.begin(), pending_.end(), [](const Event& a, const Event& b) {
    return a.key != b.key ? a.key < b.key : a.mark.Ch < b.mark.Ch;
  });
  // Events before the cut are final; later ones stay pending to interleave with the next
  // revolution's events.
  const auto end = std::lower_bound(pending_.begin(), pending_.end(), before,
                                    [](const Event& e, std::int64_t k) { return e.key < k; });
  batch_.assign(pending_.begin(), end);
  pending_.erase(pending_.begin(), end);
  Emit(batch_);
}

void Simulator::Emit(std::vector<Event>& batch) {
  // A recording never holds more marks than the mark array's index limit.
  const std::uint64_t limit = target_ > 0 ? target_ : recording::kMaxMarkCount;
  std::size_t n = batch.size();
  // With a target of 1000, 990 marks written and 20 in the batch, only 10 are kept; the rest are
  // dropped and generation ends.
  if (summary_.marks + n >= limit) {
    n = static_cast<std::size_t>(limit - summary_.marks);
    done_ = true;
  }
  const double swapRate = p_.faults.inversions;
  if (swapRate > 0) {
    // Swapping two adjacent timed marks of different times makes exactly one inversion;
    // skipping past the pair keeps the next swap from undoing or extending it.
    for (std::size_t i = 0; i + 1 < n; ++i) {
      Event& a = batch[i];
      Event& b = batch[i + 1];
      if (!a.mark.IsTimed() || !b.mark.IsTimed() || a.key == b.key) continue;
      if (rng_.Uniform() >= swapRate) continue;
      std::swap(a, b);
      ++summary_.inversions;
      // Skips the partner, so the pair is not swapped back or extended.
      ++i;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    Event& e = batch[i];
    const std::uint8_t code = e.mark.RCh();
    // Counted as written, so a recording cut at a number of marks does not count a last
    // revolution whose tacho pulse fell beyond the cut.
    if (e.opensRevolution) ++summary_.revolutions;
    if (e.mark.IsTimed()) {
      // The high bits of the key count wraps of the 32-bit counter; wraps is the number crossed
      // between first and last timed mark.
      e.mark.Ticks = static_cast<std::uint32_t>(e.key);  // the recorder's 32-bit counter
      ++summary_.channelCounts[code];
      const std::int64_t epoch = e.key >> 32;
      if (!anyTimed_) firstEpoch_ = lastEpoch_ = epoch;
      anyTimed_ = true;
      lastEpoch_ = std::max(lastEpoch_, epoch);
    } else {
      ++summary_.analogMarks;
      ++summary_.channelCounts[kAnalogInputA];
      ++summary_.channelCounts[kAnalogInputB];
    }
    ready_.push_back(e.mark);
  }
  summary_.marks += n;
  if (anyTimed_) summary_.wraps = static_cast<std::uint64_t>(lastEpoch_ - firstEpoch_);
}

std::size_t Simulator::Generate(std::span<TIndex> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // A drained buffer is refilled by one revolution; done_ ends the loop only once the released
    // marks are all handed out.
    if (readyPos_ == ready_.size()) {
      ready_.clear();
      readyPos_ = 0;
      if (done_) break;
      SimulateRevolution();
      continue;
    }
    const std::size_t n = std::min(out.size() - filled, ready_.size() - readyPos_);
    std::memcpy(static_cast<void*>(out.data() + filled), ready_.data() + readyPos_, n * sizeof(TIndex));
    filled += n;
    readyPos_ += n;
  }
  return filled;
}

// ---- whole recordings -----------------------------------------------------------------------

namespace {
std::vector<std::uint8_t> PassportBytes(const SimulatorParams& p) {
  return p.passport ? recording::BuildPassport(SimulatedPassport(p)) : std::vector<std::uint8_t>{};
}
}  // namespace

recording::Recording SimulateRecording(const SimulatorParams& params, SimulationSummary* summary) {
  Simulator sim(params);
  const auto passport = PassportBytes(params);
  constexpr std::size_t kGrowMarks = 1u << 16;
  // Sized from the expected count plus 65536 marks of slack, so a good estimate needs no
  // reallocation.
  recording::ByteBlock block(passport.size() + 6 * (sim.ExpectedMarks() + kGrowMarks));
  if (!passport.empty()) std::memcpy(block.data(), passport.data(), passport.size());
  std::size_t used = passport.size();
  for (;;) {
    // Grows by half plus 65536 marks whenever room for fewer than 65536 marks is left; Generate
    // writes straight into the block.
    if (block.capacity() - used < 6 * kGrowMarks) block.Reallocate(block.capacity() + block.capacity() / 2 + 6 * kGrowMarks);
    const std::size_t room = (block.capacity() - used) / 6;
    const std::size_t n = sim.Generate({reinterpret_cast<TIndex*>(block.data() + used), room});
    if (n == 0) break;
    used += 6 * n;
  }
  recording::Recording rec;
  rec.AssignBlock(std::move(block), used);
  rec.PassportLength = static_cast<std::uint32_t>(passport.size());
  // The count comes from the summary, which matches the marks written.
  rec.MarkCount = static_cast<std::uint32_t>(sim.Summary().marks);
  rec.TickFrequency = params.TickFrequency();
  if (summary) {
    *summary = sim.Summary();
    summary->passportLength = rec.PassportLength;
  }
  return rec;
}

SimulationSummary WriteSimulatedRecording(const std::string& fileName, const SimulatorParams& params,
                                          recording::ProgressSink& progress) {
  Simulator sim(params);
  const auto passport = PassportBytes(params);
  recording::WriteFileAtomically(fileName, [&](const recording::ChunkSink& sink) {
    if (!passport.empty()) sink(passport.data(), passport.size());
    std::vector<TIndex> chunk(kChunkMarks);
    // Generate returns 0 only when no mark is left; progress and cancellation are checked after
    // each chunk, and Cancelled leaves the writer callback by throwing.
    while (const std::size_t n = sim.Generate(chunk)) {
      sink(chunk.data(), n * sizeof(TIndex));
      progress.Report(sim.Fraction());
      if (progress.Cancelled()) throw recording::Cancelled();
    }
  });
  SimulationSummary summary = sim.Summary();
  summary.passportLength = static_cast<std::uint32_t>(passport.size());
  return summary;
}

}  // namespace tiprex::analysis
