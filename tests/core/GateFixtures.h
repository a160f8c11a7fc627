/*
 * Builds one recording::TAngleGate from plain arguments: integer fields are narrowed to one byte
 * each, so out-of-range values wrap (300 is stored as 44), and the two pillar floats are copied
 * unchanged.
 */
#pragma once
// A gate record in one call, for the gate tests.

#include <cstdint>

#include "recording/GateFile.h"

namespace tiprex::testing {

inline recording::TAngleGate MakeGate(int chan, int tacho, int demon, float l, float r, int blade = 0,
                                      int reserved = 0, int marker4 = 0) {
  recording::TAngleGate g;
  g.Chan = static_cast<std::uint8_t>(chan);
  g.TachoChan = static_cast<std::uint8_t>(tacho);
  g.Blade = static_cast<std::uint8_t>(blade);
  g.Reserved = static_cast<std::uint8_t>(reserved);
  g.demon = static_cast<std::uint8_t>(demon);
  g.Marker4 = static_cast<std::uint8_t>(marker4);
  g.lpillar = l;
  g.rpillar = r;
  return g;
}

}  // namespace tiprex::testing
