/*
 * Implements THistogramm. The constructor lays out equal bins and the binner that Add uses. The
 * count reads wrap an index once past either end. The mean and deviation come from sums taken
 * relative to the middle bound, and MergeCounts and MergeSums fold in counts and sums gathered
 * elsewhere.
 */
#include "analysis/Histogram.h"

#include <algorithm>
#include <cmath>

#include "recording/Errors.h"

namespace tiprex::analysis {

std::string OverrunMessage(std::uint64_t overruns) {
  return "Overrunning: " + std::to_string(overruns) + " знач. вне диапазона гистограммы";
}

THistogramm::THistogramm(int n, double Mn, double Mx) {
  if (n < 1) throw recording::RangeError("гистограмма: число интервалов " + std::to_string(n) + " меньше 1");
  ns_ = n;
  // Bound order does not matter: (4, 8, 0) and (4, 0, 8) both give step 2 and bounds 0, 2, 4, 6,
  // 8.
  const double lo = std::min(Mn, Mx), hi = std::max(Mn, Mx);
  step_ = (hi - lo) / ns_;
  bounds_.resize(static_cast<std::size_t>(ns_) + 1);
  for (int i = 0; i <= ns_; ++i) bounds_[static_cast<std::size_t>(i)] = lo + i * step_;
  // The middle bound is the sums' origin: 4 bins over 0..8 give 4, and 3 bins over 0..9 give
  // bounds[1] = 3.
  fmedian_ = bounds_[static_cast<std::size_t>(ns_ / 2)];
  stick_.assign(static_cast<std::size_t>(ns_), 0);
  // Mn == Mx gives a zero range, and Add then takes nothing.
  binner_ = {bounds_[0], bounds_.back() - bounds_[0], ns_};
}

void THistogramm::Clear() noexcept {
  std::fill(stick_.begin(), stick_.end(), 0u);
  stmax_ = 0;
  summaXm_ = summaXXm_ = 0;
  FCount_ = 0;
  overruns_ = 0;
}

std::uint32_t THistogramm::readonestick(int i) const {
  // One wrap only: with 4 bins, -1 reads bin 3 and 5 reads bin 1, while 9 becomes 5 and throws.
  if (i < 0) i += ns_;
  else if (i >= ns_) i -= ns_;
  if (i < 0 || i >= ns_)
    throw recording::RangeError("гистограмма: интервал " + std::to_string(i) + " вне диапазона");
  return stick_[static_cast<std::size_t>(i)];
}

float THistogramm::readdens(int i) const {
  const std::uint32_t c = readonestick(i);
  // The bin is read first, so an invalid index throws even when the density would be 0.
  if (step_ == 0 || FCount_ < 3) return 0.0f;
  return static_cast<float>(static_cast<double>(c) / FCount_ / step_);
}

double THistogramm::GetMV() const noexcept {
  if (FCount_ == 0) return 0;
  // The sums hold offsets from the origin, so the origin is added back to their mean.
  return summaXm_ / FCount_ + fmedian_;
}

double THistogramm::GetRMSV() const noexcept {
  if (FCount_ == 0) return 0;
  const double m = summaXm_ / FCount_;
  // Shifting by the origin leaves the variance unchanged, and small offsets keep the subtraction
  // precise.
  const double v = summaXXm_ / FCount_ - m * m;
  return v > 0 ? std::sqrt(v) : 0.0;
}

void THistogramm::MergeCounts(std::span<const std::uint32_t> counts) noexcept {
  // Counts beyond this histogram's bins are ignored.
  const std::size_t n = std::min(counts.size(), stick_.size());
  std::uint32_t top = stmax_;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = stick_[i] += counts[i];
    top = c > top ? c : top;
  }
  stmax_ = top;
}

void THistogramm::MergeSums(double summaXm, double summaXXm, std::uint32_t count, std::uint64_t overruns) noexcept {
  summaXm_ += summaXm;
  summaXXm_ += summaXXm;
  FCount_ += count;
  overruns_ += overruns;
}

}  // namespace tiprex::analysis
