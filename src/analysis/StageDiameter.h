#pragma once
// The stage diameters a user may give, in millimetres: from a thousandth of a millimetre
// to a kilometre. The circle (pi times the diameter, up to pi km) then is an ordinary
// single-precision figure, as the statistics axis holds it. Every diameter field and
// option is checked with this range (recording::CheckedNumber).

#include "recording/NumberRange.h"

namespace tiprex::analysis {

inline constexpr recording::NumberRange kStageDiameterRange{1e-3, 1e6, true};

}  // namespace tiprex::analysis
