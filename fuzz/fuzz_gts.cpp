// libFuzzer target: gate files (.gts). Whatever the bytes, a load either fills the list
// or throws one of the core's errors; the text block always splits.

#include <cstddef>
#include <cstdint>

#include "analysis/AngleGates.h"
#include "recording/Errors.h"
#include "recording/GateFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tiprex;
  for (auto mode : {analysis::TGateMode::New, analysis::TGateMode::Add}) {
    analysis::TAngleGates gates;
    gates.AddGt(analysis::TAngleGate{});
    try {
      gates.LoadGateBytes(mode, {data, size}, "fuzz.gts");
    } catch (const recording::Error&) {
    }
    (void)recording::SplitGateText(gates.TextBlock());
    // The list stays consistent: every gate is reachable by its flat number.
    analysis::TAngleGate g;
    for (int i = 0; i < gates.GetNGates(); ++i)
      if (!gates.GetGate(i, g)) __builtin_trap();
    if (gates.GetGate(gates.GetNGates(), g)) __builtin_trap();
  }
  return 0;
}
