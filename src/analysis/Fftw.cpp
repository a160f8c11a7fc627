/*
 * Hands out the single program-wide mutex guarding FFTW plan creation and destruction.
 */
#include "analysis/Fftw.h"

namespace tiprex::analysis {

std::mutex& FftwPlannerLock() noexcept {
  static std::mutex lock;
  return lock;
}

}  // namespace tiprex::analysis
