#pragma once
// FFTW's planner is one per program and not thread-safe: making or destroying a plan on
// two threads at once corrupts it, whichever module makes them (the shift search of the
// gate-list window and the vibration chain's Gaussian filter may run together). Every
// plan in the core is made and destroyed under this one lock; executing a plan on arrays
// of the planned alignment needs no lock.

#include <mutex>

namespace tiprex::analysis {

std::mutex& FftwPlannerLock() noexcept;

}  // namespace tiprex::analysis
