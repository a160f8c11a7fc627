#pragma once
// THistogramm: counts of values over a fixed range cut into equal bins, with the sums
// that give their mean and standard deviation. The channel statistics fill one per
// channel with the position of every mark within its revolution (HistogramBinCount bins
// over one revolution); the gate list and the metrology protocol read them.
//
// A value outside the range counts in no bin but still enters FCount and both sums; it
// is counted in Overruns() so that the caller can say so once, after the computation
// (one box per value could be thousands of boxes).
//
// Cost: Create allocates Ns + 1 bounds and Ns counts (1.5 MB for 131 072 bins); Add is a
// subtraction, a division and an increment. Thread-safety: none; the channel statistics
// fill private counts per thread and merge them here.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tiprex::analysis {

// Bins per revolution of the channel statistics.
inline constexpr int HistogramBinCount = 131072;

// The caption and first word of the message shown after a computation that met values
// outside the histogram's range.
inline constexpr const char* kOverrunCaption = "histogramm";
std::string OverrunMessage(std::uint64_t overruns);

// Where Add puts a value: the same arithmetic for THistogramm::Add and for the private
// counts of the channel statistics, so that both always choose the same bin.
struct HistogramBinner {
  double lo = 0;     // bounds[0]
  double range = 0;  // bounds[Ns] - bounds[0]
  int ns = 0;
  // Bin of s, or -1 when s lies outside [bounds[0], bounds[Ns]).
  int Bin(double s) const noexcept { return BinOfFraction(Fraction(s)); }
  // The two steps of Bin, for callers that compute the fractions of many values at once.
  double Fraction(double s) const noexcept { return (s - lo) / range; }
  int BinOfFraction(double f) const noexcept {
    if (f >= 1 || f < 0) return -1;
    return static_cast<int>(f * ns);
  }
};

class THistogramm {
 public:
  // Create(n, Mn, Mx): n bins between the smaller and the larger of Mn and Mx. Throws
  // RangeError for n < 1.
  THistogramm(int n, double Mn, double Mx);
  // Whether Create(n, Mn, Mx) would give these very bounds (a histogram kept for reuse
  // still fits the range asked for).
  bool HasLayout(int n, double Mn, double Mx) const noexcept {
    const double lo = std::min(Mn, Mx), hi = std::max(Mn, Mx);
    return n == ns_ && lo == bounds_.front() && (hi - lo) / n == step_;
  }

  // One value (see the class comment for values outside the range). A histogram of
  // zero range takes nothing at all, not even FCount.
  void Add(double s) noexcept {
    if (binner_.range == 0) return;
    const int k = binner_.Bin(s);
    if (k < 0) {
      ++overruns_;
    } else if (++stick_[static_cast<std::size_t>(k)] > stmax_) {
      stmax_ = stick_[static_cast<std::size_t>(k)];
    }
    const double d = s - fmedian_;
    summaXm_ += d;
    summaXXm_ += d * d;
    ++FCount_;
  }
  // Add of the first N values of ps, in order.
  void AddN(const double* ps, int N) noexcept {
    for (int i = 0; i < N; ++i) Add(ps[i]);
  }
  // Counts, stmax, both sums, FCount and the overrun counter to zero; bounds stay.
  void Clear() noexcept;

  // Count of bin i, an index below 0 taken + Ns and one of Ns or more taken - Ns (one
  // wrap only). Throws RangeError for an index beyond one wrap.
  std::uint32_t readonestick(int i) const;
  // The same wrap; count / FCount / Step (a density), 0 when Step is 0 or FCount < 3.
  float readdens(int i) const;
  // Mean of the values added; 0 when there is none.
  double GetMV() const noexcept;
  // Standard deviation; 0 when there is no value, and 0 when the variance rounds below 0.
  double GetRMSV() const noexcept;

  std::uint32_t stmax() const noexcept { return stmax_; }
  // Values added since the last Clear, out-of-range ones included.
  std::uint32_t Count() const noexcept { return FCount_; }
  int Ns() const noexcept { return ns_; }
  double Step() const noexcept { return step_; }
  // The origin of the two sums: the bound at the middle of the range (bounds[Ns / 2]), not
  // a median of the values; kept near them so that the sums keep their precision.
  double SumOrigin() const noexcept { return fmedian_; }
  double summaXm() const noexcept { return summaXm_; }
  double summaXXm() const noexcept { return summaXXm_; }
  std::span<const double> bounds() const noexcept { return bounds_; }
  std::span<const std::uint32_t> stick() const noexcept { return stick_; }
  // Values that fell outside the range since the last Clear.
  std::uint64_t Overruns() const noexcept { return overruns_; }
  const HistogramBinner& Binner() const noexcept { return binner_; }

  // Merges values added elsewhere with the same binner and origin: counts bin by bin
  // (stmax follows), then the sums, FCount and overruns. Merging parts in a fixed order
  // gives the same sums every time.
  void MergeCounts(std::span<const std::uint32_t> counts) noexcept;
  void MergeSums(double summaXm, double summaXXm, std::uint32_t count, std::uint64_t overruns) noexcept;

 private:
  std::vector<double> bounds_;
  std::vector<std::uint32_t> stick_;
  HistogramBinner binner_;
  double step_ = 0;
  double fmedian_ = 0;  // the sums' origin, SumOrigin()
  double summaXm_ = 0;
  double summaXXm_ = 0;
  std::uint32_t stmax_ = 0;
  std::uint32_t FCount_ = 0;
  std::uint64_t overruns_ = 0;
  int ns_ = 0;
};

}  // namespace tiprex::analysis
