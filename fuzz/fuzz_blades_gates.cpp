// libFuzzer target: arbitrary gate lists over arbitrary marks through the blade vibration
// chain's gated allocation. Whatever the gates (bounds off the turn, inverted, huge, not a
// number; pieces of one blade that meet or lie apart, across the tacho or not; forbidding
// gates between them; gates of other channels and tachos) the chain must give a result or
// refuse with an error of the core: no crash, no read or write out of bounds.
//
// Input: byte 0 chooses the options, byte 1 the number of gates (up to 16), then 12
// bytes a gate: channel (folded onto user channels 1-5), tacho (user channel 1 unless its
// top bit is set), blade number (0-3: 0 is none), kind (bit 0: permitting), and the
// left and right bounds as raw little-endian floats. Then the marks as for fuzz_blades:
// 6 bytes each, the first folded onto user channels 1-5 unless 240 or more.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/vibration/BladeVibration.h"
#include "FuzzMarks.h"
#include "recording/Errors.h"
#include "recording/GateFile.h"

using namespace tiprex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t count = data[1] % 17;
  constexpr std::size_t kGateBytes = 12;
  if (size < 2 + count * kGateBytes) return 0;
  std::vector<recording::TAngleGate> gates(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* b = data + 2 + k * kGateBytes;
    recording::TAngleGate& g = gates[k];
    g.Chan = static_cast<std::uint8_t>(b[0] % 5);
    g.TachoChan = (b[1] & 0x80) ? static_cast<std::uint8_t>(b[1] % 5) : 0;
    g.Blade = static_cast<std::uint8_t>(b[2] % 4);
    g.demon = (b[3] & 1) ? 1 : 0;
    std::memcpy(&g.lpillar, b + 4, 4);
    std::memcpy(&g.rpillar, b + 8, 4);
  }
  const std::uint8_t* marksAt = data + 2 + count * kGateBytes;
  const std::size_t marks = (size - 2 - count * kGateBytes) / 6;
  if (marks > 4096) return 0;  // a few thousand marks reach every branch
  const recording::Recording rec = fuzz::RotorMarks(marksAt, marks);

  // The chain reads its gates from a file: one per fuzzing process, written anew each run.
  static const std::string path = "/tmp/fuzz_blades_gates_" + std::to_string(::getpid()) + ".gts";
  const std::vector<std::uint8_t> bytes = recording::EncodeGateFile((flags & 64) != 0, "fuzz.bld", "", gates);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!written) return 0;
  } else {
    return 0;
  }

  analysis::vibration::VibrationOptions o;
  o.tachoChannel = 1;
  o.probes = (flags & 1) ? std::vector<int>{2, 3, 4} : std::vector<int>{2};
  o.gatesFile = path;
  o.aoa = (flags & 8) ? analysis::vibration::AoaModel::Linear : analysis::vibration::AoaModel::Accel;
  o.zero = (flags & 16) ? analysis::vibration::ZeroMode::Median : analysis::vibration::ZeroMode::Mean;
  o.resonances = (flags & 128) != 0;
  o.tachoRepair = (flags & 6) != 6;
  o.keepPerRev = (flags & 2) != 0;
  try {
    const auto result = analysis::vibration::AnalyseBladeVibration(rec, o);
    (void)analysis::vibration::SummaryJson(result);
  } catch (const recording::Error&) {
  }
  return 0;
}
