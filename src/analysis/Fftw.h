#pragma once
// What every user of FFTW in the core shares.
// - FFTW's planner is one per program and not thread-safe: making or destroying a plan on
//   two threads at once corrupts it, whichever module makes them (the shift search of the
//   gate-list window and the vibration chain's Gaussian filter may run together). Every
//   plan in the core is made and destroyed under FftwPlannerLock(); executing a plan on
//   arrays of the planned alignment needs no lock.
// - Arrays from fftw_malloc, which all have the alignment a plan made on one of them needs.

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

namespace tiprex::analysis {

std::mutex& FftwPlannerLock() noexcept;

struct FftwFree {
  void operator()(void* p) const noexcept { fftw_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

// `count` elements from fftw_malloc, contents undefined; bad_alloc when there is no memory.
template <class T>
FftwBuffer<T> FftwAlloc(std::size_t count) {
  auto* p = static_cast<T*>(fftw_malloc(sizeof(T) * count));
  if (!p) throw std::bad_alloc();
  return FftwBuffer<T>(p);
}

}  // namespace tiprex::analysis
