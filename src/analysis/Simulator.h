#pragma once
// A generator of realistic tip-timing recordings for demos, tests and benchmarks.
//
// The model: a rotor of B blades, spaced unevenly round the disc, sweeps its speed
// linearly (per revolution) from one rotation speed to another. A once-per-revolution
// tacho sensor marks the rotor's reference angle; S blade sensors in the casing mark
// every blade tip passing under them. The blades vibrate synchronously: an excitation
// fixed in the casing with a given engine order drives each blade (a lightly damped
// oscillator whose natural frequency differs slightly from blade to blade), so the tip
// deflection, and with it the arrival time, swings through a resonance peak when the
// engine order times the rotation frequency crosses the natural frequency. The recorder
// stamps every event with its 40 or 80 MHz 32-bit counter (which wraps), optionally
// samples analog inputs 40 and 41, and the marks come out merged in time order, with
// optional faults of the kinds real recordings have.
//
// Deterministic: the same parameters (seed included) give the same bytes, however the
// output is chunked.
//
// Cost: a few tens of nanoseconds per mark; memory is bounded by one revolution's
// events plus the caller's chunk. Thread-safety: a Simulator is used by one thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recording/Passport.h"
#include "recording/Progress.h"
#include "recording/Recording.h"
#include "recording/TIndex.h"

namespace tiprex::analysis {

// Faults as real recorders produce them. Rates are probabilities per event (per
// revolution for the tacho faults, per blade passage for the blade faults, per mark for
// the inversions), 0..1.
struct SimulatorFaults {
  double extraTacho = 0;        // a spurious tacho pulse somewhere inside the revolution
  double doubledTacho = 0;      // the tacho pulse bounces: a second pulse just after it
  double jitteredTacho = 0;     // the tacho pulse is displaced
  double tachoJitterFraction = 0.02;  // largest displacement, as a fraction of the period (≤ 0.2)
  double missingBlade = 0;      // the sensor misses a blade passage
  double spuriousBlade = 0;     // an extra mark on the same sensor at a random place
  double inversions = 0;        // a timed mark swapped with the next one (a dating inversion)
};

struct SimulatorParams {
  std::uint64_t seed = 1;

  // Rotor and sensors.
  int blades = 12;                    // 2..256
  int sensors = 4;                    // blade sensors, 1..31
  std::vector<double> sensorAngles;   // degrees from the reference; empty: spread round the casing
  std::uint8_t tachoChannel = 0;      // channel code of the tacho sensor; blade sensors take
                                      // the lowest other codes in order
  // Blade positions deviate from even spacing by up to this; not set: 0.4°, or a quarter of
  // the pitch where that is less (226 blades and more).
  std::optional<double> spacingScatterDeg;
  double tipRadiusMm = 400;

  // Length: exactly `marks` marks when it is not 0, otherwise `revolutions` revolutions.
  std::uint64_t revolutions = 3000;
  std::uint64_t marks = 0;

  // Speed sweep, linear in the revolution number, with a little speed noise.
  double rpmStart = 3000;
  double rpmEnd = 9000;
  double speedNoise = 2e-4;           // relative, per revolution

  // Synchronous vibration.
  int engineOrder = 6;
  double resonanceRpm = 0;            // 0: halfway through the sweep
  double dampingRatio = 0.008;
  double staticDeflectionMm = 0.05;   // tip deflection far below resonance; the peak is this / 2ζ
  double mistuning = 0.004;           // relative scatter of the blades' natural frequencies
  double arrivalNoiseUs = 0.15;       // sensor timing noise, standard deviation, ≤ 10

  // Recorder.
  bool clock80MHz = false;
  std::optional<std::uint32_t> startTicks;  // counter at the start; default drawn from the seed
  bool passport = true;
  double dateTime = 45366.4375;       // passport start time: 15.03.2024 10:30:00
  double analogRate = 0;              // Hz, one mark (inputs 40 and 41) per sample; 0: none

  SimulatorFaults faults;

  std::int64_t TickFrequency() const noexcept { return clock80MHz ? 80'000'000 : 40'000'000; }
};

// Checks every parameter and throws recording::RangeError naming the one at fault.
void ValidateSimulatorParams(const SimulatorParams& params);

// Channel code of blade sensor s (0-based): the lowest codes other than the tacho's.
std::uint8_t BladeSensorCode(const SimulatorParams& params, int sensor) noexcept;

// The sensor angles actually used (the given ones, or the default spread).
std::vector<double> SensorAnglesOf(const SimulatorParams& params);

// What the passport of a simulated recording says: board 1200/1280 by clock, one entry
// for the tacho and one per blade sensor, the analog rate and a comment (code page 1251).
recording::PassportInfo SimulatedPassport(const SimulatorParams& params);

// What was generated, counted as the marks went out.
struct SimulationSummary {
  std::uint64_t marks = 0;
  std::uint64_t revolutions = 0;   // revolutions whose own tacho pulse was written
  std::uint32_t passportLength = 0;
  std::array<std::uint64_t, recording::kCountedCodes> channelCounts{};  // as the census counts
  std::uint64_t wraps = 0;          // counter wraps between the first and the last timed mark
  std::uint64_t inversions = 0;     // swapped pairs, each one dating inversion
  std::uint64_t extraTacho = 0;
  std::uint64_t doubledTacho = 0;
  std::uint64_t jitteredTacho = 0;
  std::uint64_t missingBlade = 0;
  std::uint64_t spuriousBlade = 0;
  std::uint64_t analogMarks = 0;
  double resonanceRpm = 0;          // where the blades' mean natural frequency is crossed
};

// The generator itself: fills caller-provided chunks with marks until the recording is
// complete.
class Simulator {
 public:
  // Throws recording::RangeError for invalid parameters.
  explicit Simulator(SimulatorParams params);

  // Writes up to out.size() marks; returns how many. 0 means the recording is complete.
  std::size_t Generate(std::span<recording::TIndex> out);
  bool Done() const noexcept { return done_ && readyPos_ == ready_.size(); }
  // 0..1, for progress reports.
  double Fraction() const noexcept;
  const SimulationSummary& Summary() const noexcept { return summary_; }
  // Marks expected in total (exact when a mark count was asked for), for sizing buffers.
  std::uint64_t ExpectedMarks() const noexcept { return expectedMarks_; }

 private:
  struct Event {
    std::int64_t key;  // unwrapped tick count
    recording::TIndex mark;
    bool opensRevolution = false;  // the revolution's own tacho pulse (not a bounce or a spurious one)
  };
  class Random {
   public:
    explicit Random(std::uint64_t seed) noexcept;
    std::uint64_t Next() noexcept;
    double Uniform() noexcept;  // [0, 1)
    double Noise() noexcept;    // zero mean, unit variance, bounded (triangular)
   private:
    std::array<std::uint64_t, 4> s_;
  };

  void SimulateRevolution();
  void AddBladeEvents(double rpm);
  void AddTachoEvents();
  void AddAnalogEvents(double revEnd, double rpm);
  void Release(std::int64_t before);
  void Emit(std::vector<Event>& batch);
  double RpmOf(std::uint64_t revolution);
  std::int64_t KeyOf(double seconds) const noexcept;
  double Lead(double period) const noexcept;

  SimulatorParams p_;
  Random rng_;
  std::vector<double> bladeAngles_;    // degrees
  std::vector<double> bladeNatural_;   // Hz
  std::vector<double> sensorAngles_;   // degrees
  std::vector<std::uint8_t> sensorCodes_;
  double naturalHz_ = 0;
  std::uint64_t plannedRevolutions_ = 0;  // length of the sweep
  std::uint64_t expectedMarks_ = 0;
  std::uint64_t target_ = 0;              // marks to emit when a count was asked for

  std::uint64_t revolution_ = 0;
  double revStart_ = 0;   // seconds
  double period_ = 0;     // seconds, of the current revolution
  double rpm_ = 0;
  std::uint64_t nextSample_ = 0;
  std::int64_t startKey_ = 0;
  bool anyTimed_ = false;
  std::int64_t firstEpoch_ = 0, lastEpoch_ = 0;

  std::vector<Event> pending_;
  std::vector<Event> batch_;
  std::vector<recording::TIndex> ready_;
  std::size_t readyPos_ = 0;
  bool done_ = false;
  SimulationSummary summary_;
};

// The whole recording in memory, as a plain load would leave it plus the passport parse:
// Data holds the passport (if any) and the marks; PassportLength, MarkCount and
// TickFrequency are set.
recording::Recording SimulateRecording(const SimulatorParams& params, SimulationSummary* summary = nullptr);

// Streams the recording to `fileName` in chunks of a few megabytes through a temporary
// file renamed over the target when complete (a failure leaves any old file as it was).
// Throws recording::FileError, recording::RangeError, or recording::Cancelled.
SimulationSummary WriteSimulatedRecording(const std::string& fileName, const SimulatorParams& params,
                                          recording::ProgressSink& progress = recording::NullProgress());

}  // namespace tiprex::analysis
