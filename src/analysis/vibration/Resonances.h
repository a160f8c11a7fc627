#pragma once
// Resonances of one blade from its per-revolution deflections: windows around the peaks
// of the peak-to-peak that stand out of its running median, the engine order of each
// (circumferential Fourier fit with three or more probes, the best SDOF fit with two, the
// order domain with one), a single-degree-of-freedom fit of all probes jointly, and the
// pairing of run-up and run-down crossings.
//
// Cost: the peak search is linear in the revolutions; each fit costs its window times the
// EO range and the fit grid, independent of the run's length.
//
// Thread-safety: reentrant; the views are only read.

#include <cstdint>
#include <vector>

#include "analysis/vibration/BladeVibration.h"
#include "recording/Progress.h"

namespace tiprex::analysis::vibration {

// One blade's series over revolutions 0..N−1 (NaN for a gap), as the chain keeps them.
struct BladeSeriesView {
  std::int64_t revolutions = 0;
  const double* omega = nullptr;      // shaft speed per revolution, rad/s
  const double* rpm = nullptr;        // the same in rpm (for the report)
  std::vector<const float*> zeroed;   // per probe: zeroed deflection, µm (before detrend and filters)
  std::vector<const float*> aoa;      // per probe: arrival angle, rad
  std::vector<double> zero;           // per probe: the run's reference angle θ_ref, rad (the
                                      // fits' θ_p; empty: the median arrival angle of the window)
  std::vector<const float*> filtered; // per probe: filtered deflection, µm
  const float* pkpk = nullptr;        // per revolution: peak-to-peak across probes (filtered);
                                      // one probe: |filtered|
};

struct ResonanceOptions {
  int eoMin = 1, eoMax = 20;
  // The running median the peaks must stand out of, in revolutions (odd, 3..kMaxMedianRevs).
  // It must be wider than a crossing: on a slow sweep (a resonance hundreds of revolutions
  // wide) 121 follows the peak and finds only the humps of its scatter.
  int medianRevs = kDefaultMedianRevs;
};

// Refuses a running-median width the peak search cannot take (RangeError with the reason).
void CheckMedianRevs(int revs);

// The resonances of one blade, in revolution order. Edge resonances are reported, not fitted.
std::vector<Resonance> FindResonances(const BladeSeriesView& blade, const ResonanceOptions& options,
                                      recording::ProgressSink& progress = recording::NullProgress());

// Run-up and run-down crossings of the same blade and EO within 6 % in speed, nearest first.
std::vector<ResonancePair> PairCrossings(const std::vector<BladeReport>& blades);

// Every fitted resonance that stands out of the noise ("ok", not edge) as a point of the
// Campbell diagram.
std::vector<CampbellPoint> CampbellList(const std::vector<BladeReport>& blades);

}  // namespace tiprex::analysis::vibration
