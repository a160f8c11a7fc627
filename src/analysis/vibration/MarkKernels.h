#pragma once
// The per-mark arithmetic of the blade placement over a piece of marks, on vectors of
// doubles: two lanes (SSE2, the build's baseline) or four (AVX, taken at run time where
// the processor has it). Each lane carries the same IEEE operations in the same order as
// the scalar expression (one lane), and the build contracts no a·b + c into one rounding,
// so every width gives the same numbers to the bit; wider lanes only take fewer
// instructions.
//
// Cost: linear in the marks. Thread-safety: free functions.

#include <cstddef>
#include <cstdint>

#include "analysis/vibration/SeriesMath.h"

namespace tiprex::analysis::vibration {

// A stretch of marks within one revolution: their times x[from, to) (ticks after the first
// revolution's start) and their angles θ[out, out + to − from).
struct AngleStretch {
  std::size_t from = 0, to = 0, out = 0;
  ShaftAngleSpline::Revolution rev{};  // the accelerating shaft: θ = ShaftAngleSpline::Angle(rev, x)
  double start = 0, length = 1;        // constant speed: θ = 2π (x − start) / length
};

// The fine bins of the angles in [0, 2π): bin = ⌊θ·inverse⌋ held in [0, top], centred at
// (bin + ½)·width.
struct BinGeometry {
  double inverse = 1, width = 1;
  std::int32_t top = 0;
};

// The widest lanes this processor runs: 4 or 2.
int WidestLanes() noexcept;

// The angles of the times of stretches s[0..n), `lanes` (1, 2 or 4; more than the processor
// runs means its widest) at a time.
void StretchAngles(int lanes, bool accel, const AngleStretch* s, std::size_t n, const double* x, double* theta) noexcept;

// For each angle θ[k], k < count: its bin, its offset θ − (bin + ½)·width from the bin's
// centre, and the 32-bit fraction θ·scale rounded to an integer (halves to even) and held
// in [0, 2^32 − 1]; `lanes` angles at a time as above. Returns whether a fraction had to
// be held: an angle off the turn [0, 2π), which the shaft spline gives where unmended tacho
// faults make it swing (the caller moves such an angle by whole turns).
bool BinsAndFractions(int lanes, const double* theta, std::size_t count, const BinGeometry& g, double scale,
                      std::int32_t* bin, double* offset, std::uint32_t* fraction) noexcept;

// Whether the marks of a full revolution, fraction[0..count), lie each in its own slot, the
// j-th in slot j: fraction[j] − 2^31 in [lo[j], hi[j]] and its angle θ_j = fraction[j] /
// scale within ±π of c[j]. If so, value[j] = θ_j − c[j] in single precision (else value
// is of no use).
bool FullRow(int lanes, const std::uint32_t* fraction, const std::int32_t* lo, const std::int32_t* hi, const double* c,
             std::size_t count, double scale, float* value) noexcept;

// sum2[j] = Σ (x − mean[j])² over the present (not NaN) values x of col[j][0..rows), for
// j < 4, added in row order: the additions of each column alone, the four side by side
// (a gap adds +0, which leaves a sum of squares as it is).
void SquaredDeviations4(int lanes, const float* const col[4], std::int64_t rows, const double mean[4],
                        double sum2[4]) noexcept;

}  // namespace tiprex::analysis::vibration
