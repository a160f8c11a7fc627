// libFuzzer target: arbitrary marks through the blade vibration chain. Whatever the
// times (wraps, backward steps, equal instants, tacho pulses a tick or a counter turn
// apart) the chain must give a result or refuse with an error of the core: no crash, no
// read or write out of bounds, no allocation beyond what the marks justify.
//
// Input: byte 0 chooses the options; then one mark per 6 bytes, its first byte folded
// onto the tacho (user channel 1), the probes (2-4) and one other channel (5) unless it
// is 240 or more (kept as it is: analog and service codes), its next byte the marker,
// the last four the counter.

#include <cstdint>
#include <vector>

#include "analysis/vibration/BladeVibration.h"
#include "FuzzMarks.h"
#include "recording/Errors.h"

using namespace tiprex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few thousand marks reach every branch; more only slow the fits down.
  if (size < 1 || size > 1 + 6 * 4096) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t marks = (size - 1) / 6;
  const recording::Recording rec = fuzz::RotorMarks(data + 1, marks);

  analysis::vibration::VibrationOptions o;
  o.tachoChannel = 1;
  o.probes = (flags & 1) ? std::vector<int>{2, 3, 4} : std::vector<int>{2};
  if (const int b = (flags >> 1) & 3; b > 0) o.blades = b;  // else from the marks
  o.aoa = (flags & 8) ? analysis::vibration::AoaModel::Linear : analysis::vibration::AoaModel::Accel;
  o.zero = (flags & 16) ? analysis::vibration::ZeroMode::Median : analysis::vibration::ZeroMode::Mean;
  o.detrend = (flags & 32) ? analysis::vibration::DetrendMode::Poly : analysis::vibration::DetrendMode::None;
  o.gaussSigma = (flags & 64) ? 40 : 0;  // a kernel long enough for the transforms
  o.resonances = (flags & 128) != 0;
  // The resonance search over a wide median too (the ranked way, beyond 256 on each side),
  // with the linear angles: a flag pair rather than a byte of its own, so the corpus keeps
  // its meaning.
  if ((flags & 0x88) == 0x88) o.medianRevs = 601;
  o.tachoRepair = (flags & 6) != 6;
  o.keepPerRev = (flags & 3) == 3;
  try {
    const auto result = analysis::vibration::AnalyseBladeVibration(rec, o);
    (void)analysis::vibration::SummaryJson(result);
  } catch (const recording::Error&) {
  }
  return 0;
}
