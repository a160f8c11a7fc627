#pragma once
// Simulated recordings with the faults the editing commands exist for: extra, doubled
// and jittered tacho marks, dating inversions, analog marks between timed ones, flag
// bits in Ch, marks already in the statistics channels, untimed codes, counter wraps,
// gaps, and blade marks before the first and after the last tacho mark. Seeded, so a
// failing case can be rerun. Shared by the differential tests and bench/bench_edit.cpp.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "recording/Recording.h"

namespace tiprex::testing {

struct SimulationOptions {
  std::uint64_t seed = 1;
  std::uint32_t marks = 2000;        // about this many marks (stops at the first revolution past it)
  int channels = 4;                  // sensor channels besides the tacho
  int blades = 5;
  std::uint8_t tacho = 0;            // tacho channel code
  std::uint32_t period = 2'000'000;  // ticks per revolution
  std::uint32_t start = 4'294'967'295u - 7'000'000u;  // a counter wrap after a few revolutions
  // Fault rates in 1/65536 per revolution (tacho faults, gaps) or per mark (the rest).
  std::uint32_t extraTacho = 3000, doubledTacho = 3000, jitteredTacho = 3000, gap = 600;
  std::uint32_t inversion = 1500, analog = 1500, flags = 1500, statChannel = 800, untimed = 200;
  int head = 3, tail = 2;            // blade marks before the first and after the last tacho mark
};

class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : s_(seed) {}
  std::uint64_t Next() noexcept {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  bool Chance(std::uint32_t per65536) noexcept { return (Next() & 0xFFFF) < per65536; }
  std::uint32_t Below(std::uint32_t n) noexcept { return static_cast<std::uint32_t>(Next() % n); }

 private:
  std::uint64_t s_;
};

// Builds the recording without a passport; the census is left to the caller.
inline recording::Recording SimulateRecording(const SimulationOptions& o) {
  using recording::TIndex;
  const std::uint64_t perRevolution = static_cast<std::uint64_t>(o.channels) * o.blades + 4;
  // Every put may add an analog mark after its own.
  const std::uint64_t capacity = o.marks + 2 * (perRevolution + 4) * (3 + o.head + o.tail);
  recording::ByteBlock block(capacity * sizeof(TIndex));
  TIndex* m = reinterpret_cast<TIndex*>(block.data());
  std::uint64_t n = 0;
  SplitMix rng(o.seed);
  std::uint64_t time = o.start;
  auto channelOf = [&](int k) { return static_cast<std::uint8_t>(k >= o.tacho ? k + 1 : k); };
  auto put = [&](std::uint8_t ch, std::uint64_t t) {
    TIndex x{ch, 0, static_cast<std::uint32_t>(t)};
    if (ch < recording::kFirstAnalogCode) {
      if (rng.Chance(o.statChannel)) x.WCh(rng.Chance(32768) ? 32 : 33);
      if (rng.Chance(o.flags)) x.Ch |= rng.Chance(32768) ? 0x80 : 0x40;
      if (rng.Chance(o.untimed)) x.Ch = static_cast<std::uint8_t>(44 + rng.Below(20));
      x.Marker = static_cast<std::uint8_t>(rng.Below(4));
    }
    m[n++] = x;
    if (n >= 2 && rng.Chance(o.inversion) && m[n - 1].IsTimed() && m[n - 2].IsTimed()) {
      std::swap(m[n - 1], m[n - 2]);
    }
    if (rng.Chance(o.analog)) {
      // Two samples: input code, 12-bit word; the second input is sometimes no input.
      const std::uint8_t in1 = static_cast<std::uint8_t>(40 + rng.Below(4));
      const std::uint32_t s1 = rng.Below(4096), s2 = rng.Below(4096);
      const std::uint32_t in2 = rng.Chance(8000) ? 7 : 40 + rng.Below(4);
      m[n++] = TIndex{in1, static_cast<std::uint8_t>(s1 & 0xFF), (s1 >> 8) | (in2 << 8) | (s2 << 16)};
    }
  };
  auto blades = [&](std::uint64_t from, std::uint64_t span, int count) {
    for (int b = 0; b < count; ++b)
      for (int k = 0; k < o.channels; ++k)
        put(channelOf(k), from + span * static_cast<std::uint64_t>(b * o.channels + k + 1) /
                                     (static_cast<std::uint64_t>(o.blades) * o.channels + 1));
  };
  blades(time, o.period, o.head / std::max(1, o.channels) + 1);
  time += o.period;
  while (n < o.marks) {
    std::uint64_t tachoTime = time;
    if (rng.Chance(o.jitteredTacho)) tachoTime += o.period / 10;
    put(o.tacho, tachoTime);
    if (rng.Chance(o.doubledTacho)) put(o.tacho, tachoTime + 3 + rng.Below(40));
    const bool extra = rng.Chance(o.extraTacho);
    blades(time, extra ? o.period / 2 : o.period, extra ? (o.blades + 1) / 2 : o.blades);
    if (extra) {
      put(o.tacho, time + o.period / 2);
      blades(time + o.period / 2, o.period / 2, o.blades / 2);
    }
    time += o.period;
    if (rng.Chance(o.gap)) time += 300'000'000;
    // Drift of the speed by up to 1/64 of the period.
    time += rng.Below(o.period / 64 + 1);
  }
  put(o.tacho, time);
  blades(time, o.period, o.tail / std::max(1, o.channels) + 1);
  recording::Recording rec;
  rec.AssignBlock(std::move(block), static_cast<std::size_t>(n) * sizeof(TIndex));
  rec.PassportLength = 0;
  rec.MarkCount = static_cast<std::uint32_t>(n);
  rec.TachoChannel = o.tacho;
  return rec;
}

}  // namespace tiprex::testing
