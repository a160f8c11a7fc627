#pragma once
// The numerical pieces of the vibration chain, each usable on its own: the Butterworth
// low-pass designed as the common signal libraries design it and run forward and backward
// with their default padding, the Gaussian smoother, the shaft angle as the interpolating
// not-a-knot cubic spline through the revolution instants, and robust statistics.
//
// Cost: the filters are linear in the samples (the Gaussian times its kernel width); the
// spline is built by one tridiagonal solve, linear in time and memory.
// Thread-safety: free functions and value types; a built spline may be read from many
// threads.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tiprex::analysis::vibration {

inline constexpr double kWrapPi = 3.141592653589793238462643383279;
inline constexpr double kWrapTwoPi = 2 * kWrapPi;

// x − 2πk in (−π, π]: std::remainder, then −π moved to π. An angle within a turn of 0
// (nearly every call: differences of two angles in [0, 2π)) takes one comparison and at
// most one exact subtraction instead of the library's remainder, a tenth of its cost: x
// and 2π lie within a factor of two of each other there, so x ∓ 2π is exact (Sterbenz) and
// equals the remainder bit for bit.
inline double WrapPi(double x) {
  if (x > kWrapPi && x <= kWrapTwoPi) x -= kWrapTwoPi;
  else if (x < -kWrapPi && x > -kWrapTwoPi) x += kWrapTwoPi;
  else if (!(x >= -kWrapPi && x <= kWrapPi)) x = std::remainder(x, kWrapTwoPi);
  return x <= -kWrapPi ? x + kWrapTwoPi : x;
}

// x − 2πk in [0, 2π): std::fmod, then a negative result moved up a turn; the same fast
// path for an angle within a turn of [0, 2π).
inline double Wrap2Pi(double x) {
  if (x >= 0 && x < kWrapTwoPi) return x;
  if (x >= kWrapTwoPi && x < 2 * kWrapTwoPi) x -= kWrapTwoPi;
  else if (!(x < 0 && x > -kWrapTwoPi)) x = std::fmod(x, kWrapTwoPi);
  return x < 0 ? x + kWrapTwoPi : x;
}

// One second-order section b(z)/a(z), highest power first, a[0] = 1 (a first-order one
// with b[2] = a[2] = 0).
struct FilterSection {
  double b[3], a[3];
};

// A digital filter b(z)/a(z), highest power first, a[0] = 1. When `sections` is not empty
// the filter is run as that cascade instead: the same filter, for the settings whose
// polynomial coefficients cannot carry it in double precision (high orders at low cut-offs,
// where rounding the coefficients moves poles by more than their distance to the unit
// circle: order 10 at wn = 0.01 comes out unstable).
struct IirFilter {
  std::vector<double> b, a;
  std::vector<FilterSection> sections;
};

// The digital Butterworth low-pass of `order` with cut-off `wn` relative to the Nyquist
// frequency (0 < wn < 1): the analog prototype, its cut-off pre-warped to wn, mapped by the
// bilinear transform; the gain at zero frequency is 1. Its sections (conjugate poles
// paired, each with unit gain at zero frequency) are set when the gain of b/a at zero
// frequency is off 1 by more than 10⁻⁷: the polynomials are then no longer the filter.
IirFilter ButterLowpass(int order, double wn);

// How far rounding the coefficients of ButterLowpass(order, wn) moved its poles: the
// largest distance from a designed pole to the nearest root of the rounded a, over the
// pole's own distance to the unit circle; 0 when the filter is run as its sections. Near
// the Nyquist frequency the poles of a high order crowd round z = −1, and the roots of
// the rounded polynomial scatter by more than the poles' distance to the circle (order 10
// at 0.99 puts them outside: its recursion runs away to 10²⁶ and to infinity). Past
// kMaxButterPoleShift the (b, a) form is no longer this filter: such a design is refused.
double ButterPoleShift(int order, double wn);
// A tenth of a pole's distance to the circle. Over orders 1 to 10 and cut-offs up to
// 1 − 10⁻⁵, the designs below it gave forward-backward runs within 10⁻³ of the input's
// largest value of the exact filter's (run as sections); past it they drift further
// (10 at 0.98: 1 % of it) or run away.
inline constexpr double kMaxButterPoleShift = 0.1;

// Samples of odd extension at each end of a forward-backward run: 3·max(len a, len b).
std::size_t FiltFiltPadLength(const IirFilter& f) noexcept;

// The filter run forward and then backward over x[0..n), in place (zero phase), with the
// odd extension of FiltFiltPadLength samples at both ends and the steady-state initial
// conditions scaled to the first sample of each pass (with sections: each section's, all
// of unit gain at zero frequency, which is the same state of the whole filter). A run not
// longer than the padding is left as it is. `scratch` is reused between calls.
void FiltFilt(const IirFilter& f, double* x, std::size_t n, std::vector<double>& scratch);

// The forward-backward filter of FiltFilt over many runs of single-precision samples, up
// to four runs at a time: the recursions of different runs are independent, so running
// them side by side lets the processor overlap them instead of waiting on each one's
// chain of multiplications. Every run gives exactly what FiltFilt gives it (the same
// operations in the same order, in double precision), rounded to single on output.
//
// Cost: linear in the samples, a buffer of the run's length plus padding per lane.
// Thread-safety: one object per thread.
class ForwardBackwardRuns {
 public:
  explicit ForwardBackwardRuns(const IirFilter& f);
  // Queues the run x[0..n) to be filtered into y[0..n) (x == y allowed); runs not longer
  // than the padding are copied as they are. The pointers must stay valid until Flush.
  void Add(const float* x, float* y, std::size_t n);
  // Filters every queued run. RangeError when a filtered run holds an infinite or NaN
  // value (an unsound filter; ButterPoleShift keeps the chain's designs from it).
  void Flush();
  // Lends the filter `doubles` of working memory (null: none), used instead of its own
  // while it lasts (the caller may have pages at hand that need no fresh mapping); it
  // must stay valid while runs are filtered. LendSize(n) is enough for runs of up to n.
  void Lend(double* buffer, std::size_t doubles) noexcept;
  std::size_t LendSize(std::size_t n) const noexcept;

 private:
  struct Run {
    const float* x;
    float* y;
    std::size_t n;
  };
  void FilterGroup(const Run* runs, std::size_t count);
  IirFilter f_;
  std::vector<double> zi_;
  std::size_t pad_ = 0;
  std::vector<Run> queue_;
  std::unique_ptr<double[]> ext_[4];
  std::size_t extSize_[4] = {};
  double* lent_ = nullptr;
  std::size_t lentPerLane_ = 0;
};

// 1.4826 × the median absolute deviation of the first differences x[i] − x[i−1] (in
// single precision) over the pairs of consecutive present (not NaN) values; NaN when there
// is no such pair. The same value as gathering the differences into a vector and calling
// RobustSigmaInPlace on it, without writing them: the selections read x again instead.
double RobustSigmaOfSteps(const float* x, std::size_t n, std::vector<float>& scratch);
// The same, its passes over x taking `lanes` steps at a time: 4 (the build's baseline
// instruction set) or 16 (AVX-512); more than the processor runs means its widest
// (WidestStepLanes). The same value whatever the width.
double RobustSigmaOfSteps(const float* x, std::size_t n, std::vector<float>& scratch, int lanes);
int WidestStepLanes() noexcept;

// The peak-to-peak of each revolution across `probes` series of n values (f[p·n + i]):
// the largest minus the smallest value when at least `need` (at least two) are present;
// with one probe, the magnitude of its value; NaN (a gap) otherwise. Into pk[0..n).
// The chain asks for every probe that saw the blade at all: a spread over fewer probes is
// smaller, and a dropped mark would dig a notch into a crossing's peak.
void PeakToPeak(const float* f, std::size_t probes, std::size_t n, float* pk, std::size_t need = 2);
// How many of the `probes` series of n values (f[p·n + i]) hold any value (not NaN).
std::size_t ProbesWithValues(const float* f, std::size_t probes, std::size_t n) noexcept;

// Normalised Gaussian weights for standard deviation `sigma` samples, cut at 4σ
// (radius ⌊4σ + ½⌋), index radius the centre.
std::vector<double> GaussianKernel(double sigma);

// y = x correlated with `kernel`, the ends mirrored about the half sample beyond the last
// one (…c b a | a b c…), repeatedly when the run is shorter than the kernel. Kernels of up
// to 256 taps are summed directly (n × taps); longer ones by overlap-save transforms of
// blocks of about 4 × taps (n log taps; equal to the direct sum within 10⁻¹⁵ of the run's
// largest magnitude). Thread-safe (FFTW's planner is taken under FftwPlannerLock).
void GaussianSmooth(const std::vector<double>& kernel, const double* x, double* y, std::size_t n);

// The shaft angle through the revolution instants t_0 < t_1 < … < t_K at angles 2πk:
// the interpolating cubic spline with not-a-knot ends (a parabola through three instants,
// a line through two). Exact for a constant angular acceleration.
class ShaftAngleSpline {
 public:
  // `t` must stay alive and unchanged while the spline is used; at least two instants.
  void Build(const std::vector<double>& t);
  // The angle of time `t` within revolution k (t_k ≤ t < t_{k+1}), radians from the
  // revolution's start: S(t) − 2πk.
  double Angle(std::size_t k, double t) const noexcept { return Angle(At(k), t); }
  // What Angle needs of revolution k, gathered once for all the marks in it (the angles
  // come out the same, with one division a mark fewer).
  struct Revolution {
    double start, length, scale, m0, m1;
  };
  Revolution At(std::size_t k) const noexcept {
    const double* tt = t_->data();
    const double h = tt[k + 1] - tt[k];
    return {tt[k], h, h * h / 6, m_[k], m_[k + 1]};
  }
  // T is double or a vector of doubles: the same operations lane by lane, so a lane holds
  // what the scalar call gives for its time.
  template <class T>
  static T Angle(const Revolution& r, T t) noexcept {
    const T s = (t - r.start) / r.length;
    const T u = 1.0 - s;
    return kTwoPi * s + r.scale * ((u * u * u - u) * r.m0 + (s * s * s - s) * r.m1);
  }
  // The second derivative at instant k (radians per tick²), for tests.
  double Curvature(std::size_t k) const noexcept { return m_[k]; }

  static constexpr double kTwoPi = 6.283185307179586476925286766559;

 private:
  const std::vector<double>* t_ = nullptr;
  std::vector<double> m_;
};

// The median of v (the mean of the two middle values for an even count); v is reordered.
// NaN for an empty v.
double MedianInPlace(std::vector<double>& v);

// 1.4826 × the median absolute deviation from the median (the robust σ of normal data);
// v is reordered. NaN for an empty v.
double RobustSigmaInPlace(std::vector<double>& v);
double MedianInPlace(std::vector<float>& v);
double RobustSigmaInPlace(std::vector<float>& v);

// The running median of 11 values: at i, the median of p[i-5..i+5], an index beyond
// either end taking the nearest value. O(n), without a branch per value.
std::vector<double> RunningMedian11(const std::vector<double>& p);
// The same into `med` (its memory reused when large enough).
void RunningMedian11(const std::vector<double>& p, std::vector<double>& med);

// The running median of 2h+1 values: at i, the median of x[i-h..i+h], an index beyond
// either end taking the nearest value. O(n·h) for a narrow window (a sorted window slid
// along), O(n log n) for a wide one (h > 256).
std::vector<double> RunningMedian(const std::vector<double>& x, std::int64_t h);

}  // namespace tiprex::analysis::vibration
