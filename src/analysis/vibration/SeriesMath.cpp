#include "analysis/vibration/SeriesMath.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/Polynomials>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <string>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif
#include <limits>
#include <map>
#include <numeric>
#include <mutex>

#include "analysis/Fftw.h"
#include "recording/Errors.h"

namespace tiprex::analysis::vibration {

namespace {

constexpr double kPi = 3.141592653589793238462643383279;

// Coefficients of Π (x − r_i), highest power first.
std::vector<std::complex<double>> PolyFromRoots(const std::vector<std::complex<double>>& roots) {
  std::vector<std::complex<double>> c{1.0};
  for (const auto& r : roots) {
    c.push_back(0.0);
    for (std::size_t i = c.size() - 1; i > 0; --i) c[i] -= r * c[i - 1];
  }
  return c;
}

// Direct form II transposed over x[0..n) with state z (length order), into y; the order
// fixed at compile time for the usual low orders, so the state lives in registers.
template <std::size_t kOrder>
void LFilterFixed(const double* b, const double* a, const double* x, double* y, std::size_t n, double* state) {
  double z[kOrder];
  for (std::size_t k = 0; k < kOrder; ++k) z[k] = state[k];
  for (std::size_t i = 0; i < n; ++i) {
    const double xi = x[i];
    const double yi = b[0] * xi + z[0];
    for (std::size_t k = 0; k + 1 < kOrder; ++k) z[k] = b[k + 1] * xi + z[k + 1] - a[k + 1] * yi;
    z[kOrder - 1] = b[kOrder] * xi - a[kOrder] * yi;
    y[i] = yi;
  }
  for (std::size_t k = 0; k < kOrder; ++k) state[k] = z[k];
}

void LFilter(const IirFilter& f, const double* x, double* y, std::size_t n, std::vector<double>& z) {
  const std::size_t order = f.a.size() - 1;
  const double* b = f.b.data();
  const double* a = f.a.data();
  switch (order) {
    case 1: return LFilterFixed<1>(b, a, x, y, n, z.data());
    case 2: return LFilterFixed<2>(b, a, x, y, n, z.data());
    case 3: return LFilterFixed<3>(b, a, x, y, n, z.data());
    case 4: return LFilterFixed<4>(b, a, x, y, n, z.data());
    default: break;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double xi = x[i];
    const double yi = b[0] * xi + z[0];
    for (std::size_t k = 0; k + 1 < order; ++k) z[k] = b[k + 1] * xi + z[k + 1] - a[k + 1] * yi;
    z[order - 1] = b[order] * xi - a[order] * yi;
    y[i] = yi;
  }
}

// The state for which a constant unit input gives a constant output from the first sample:
// (I − Cᵀ) z = b[1:] − a[1:]·b[0], C the companion matrix of a.
std::vector<double> SteadyState(const IirFilter& f) {
  const std::size_t order = f.a.size() - 1;
  Eigen::MatrixXd m = Eigen::MatrixXd::Identity(static_cast<Eigen::Index>(order), static_cast<Eigen::Index>(order));
  Eigen::VectorXd rhs(static_cast<Eigen::Index>(order));
  for (std::size_t i = 0; i < order; ++i) {
    const auto ii = static_cast<Eigen::Index>(i);
    m(ii, 0) += f.a[i + 1];
    if (i + 1 < order) m(ii, ii + 1) -= 1.0;
    rhs(ii) = f.b[i + 1] - f.a[i + 1] * f.b[0];
  }
  const Eigen::VectorXd z = m.partialPivLu().solve(rhs);
  return {z.data(), z.data() + z.size()};
}

}  // namespace

namespace {

// The digital poles of the Butterworth low-pass of `order` at cut-off `wn`, with the
// product of (4 − p) over the analog poles p that sets its gain.
struct ButterPoles {
  double warped;
  std::vector<std::complex<double>> poles;
  std::complex<double> denominator = 1.0;
};

ButterPoles PolesOf(int order, double wn) {
  // Analog prototype poles on the unit circle's left half, cut-off pre-warped so that the
  // bilinear transform (sampling rate 2, Nyquist 1) puts it at wn.
  ButterPoles r{4.0 * std::tan(kPi * wn / 2.0), {}, 1.0};
  for (int m = -order + 1; m < order; m += 2) {
    const std::complex<double> p = -std::exp(std::complex<double>(0, kPi * m / (2.0 * order))) * r.warped;
    const std::complex<double> z = (4.0 + p) / (4.0 - p);
    r.poles.push_back(z);
    r.denominator *= 4.0 - p;
  }
  return r;
}

}  // namespace

IirFilter ButterLowpass(int order, double wn) {
  const ButterPoles design = PolesOf(order, wn);
  const double warped = design.warped;
  const std::vector<std::complex<double>>& poles = design.poles;
  const std::complex<double> denominator = design.denominator;
  const double gain = std::pow(warped, order) / denominator.real();
  IirFilter f;
  const auto a = PolyFromRoots(poles);
  const auto b = PolyFromRoots(std::vector<std::complex<double>>(static_cast<std::size_t>(order), -1.0));
  for (const auto& c : a) f.a.push_back(c.real());
  for (const auto& c : b) f.b.push_back(gain * c.real());
  const double dc = std::accumulate(f.b.begin(), f.b.end(), 0.0) / std::accumulate(f.a.begin(), f.a.end(), 0.0);
  if (!(std::abs(dc - 1) <= 1e-7)) {
    // poles[i] and poles[order − 1 − i] are conjugate (m and −m); the middle one of an odd
    // order is real. Zeros at z = −1; each section's gain makes it 1 at z = 1.
    for (int i = 0; i < order / 2; ++i) {
      const std::complex<double> p = poles[static_cast<std::size_t>(i)];
      const double a1 = -2 * p.real(), a2 = std::norm(p);
      const double g = (1 + a1 + a2) / 4;
      f.sections.push_back({{g, 2 * g, g}, {1, a1, a2}});
    }
    if (order % 2 == 1) {
      const double a1 = -poles[static_cast<std::size_t>(order / 2)].real();
      const double g = (1 + a1) / 2;
      f.sections.push_back({{g, g, 0}, {1, a1, 0}});
    }
  }
  return f;
}

double ButterPoleShift(int order, double wn) {
  const IirFilter f = ButterLowpass(order, wn);
  if (!f.sections.empty()) return 0;
  const std::vector<std::complex<double>> poles = PolesOf(order, wn).poles;
  // The roots of a as its rounded coefficients give them (the companion matrix's
  // eigenvalues, balanced); Eigen wants the lowest power first.
  Eigen::VectorXd coefficients(static_cast<Eigen::Index>(f.a.size()));
  for (std::size_t i = 0; i < f.a.size(); ++i) coefficients(static_cast<Eigen::Index>(i)) = f.a[f.a.size() - 1 - i];
  Eigen::PolynomialSolver<double, Eigen::Dynamic> solver(coefficients);
  const auto& roots = solver.roots();
  double worst = 0;
  for (const auto& p : poles) {
    double nearest = std::numeric_limits<double>::infinity();
    for (Eigen::Index k = 0; k < roots.size(); ++k) nearest = std::min(nearest, std::abs(roots(k) - p));
    worst = std::max(worst, nearest / (1 - std::abs(p)));
  }
  return worst;
}

std::size_t FiltFiltPadLength(const IirFilter& f) noexcept { return 3 * std::max(f.a.size(), f.b.size()); }

void FiltFilt(const IirFilter& f, double* x, std::size_t n, std::vector<double>& scratch) {
  const std::size_t pad = FiltFiltPadLength(f);
  if (n <= pad) return;
  // One extended buffer, filtered in place forward, reversed, filtered again, reversed.
  const std::size_t len = n + 2 * pad;
  scratch.resize(len);
  double* ext = scratch.data();
  for (std::size_t i = 0; i < pad; ++i) {
    ext[i] = 2 * x[0] - x[pad - i];
    ext[pad + n + i] = 2 * x[n - 1] - x[n - 2 - i];
  }
  std::copy(x, x + n, ext + pad);

  if (!f.sections.empty()) {
    // Section after section over the whole extended run, each started in its steady state
    // for the pass's first sample (every section passes a constant unchanged).
    std::vector<std::pair<IirFilter, std::vector<double>>> sections;  // each with its steady state
    for (const FilterSection& s : f.sections) {
      IirFilter one{{s.b, s.b + 3}, {s.a, s.a + 3}, {}};
      std::vector<double> zi = SteadyState(one);
      sections.emplace_back(std::move(one), std::move(zi));
    }
    std::vector<double> z(2);
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& [one, zi] : sections) {
        for (std::size_t k = 0; k < 2; ++k) z[k] = zi[k] * ext[0];
        LFilter(one, ext, ext, len, z);
      }
      std::reverse(ext, ext + len);
    }
    std::copy(ext + pad, ext + pad + n, x);
    return;
  }

  const std::vector<double> zi = SteadyState(f);
  std::vector<double> z(zi.size());
  for (std::size_t k = 0; k < zi.size(); ++k) z[k] = zi[k] * ext[0];
  LFilter(f, ext, ext, len, z);
  std::reverse(ext, ext + len);
  for (std::size_t k = 0; k < zi.size(); ++k) z[k] = zi[k] * ext[0];
  LFilter(f, ext, ext, len, z);
  std::reverse(ext, ext + len);
  std::copy(ext + pad, ext + pad + n, x);
}

namespace {

// Two lanes' doubles in one vector register (SSE2 on the baseline instruction set). The
// element-wise operations round as the scalar ones do, and the baseline has no fused
// multiply-add to contract them into: a step on a Pair gives each lane exactly what the
// same step on a double gives it.
typedef double Pair __attribute__((vector_size(16)));

// One step of the direct form II transposed recursion, written as LFilterFixed writes it,
// on one lane (V = double) or two (V = Pair).
template <std::size_t kOrder, class V>
inline V Step(const V* b, const V* a, V xi, V* z) noexcept {
  const V yi = b[0] * xi + z[0];
#pragma GCC unroll 8
  for (std::size_t k = 0; k + 1 < kOrder; ++k) z[k] = b[k + 1] * xi + z[k + 1] - a[k + 1] * yi;
  z[kOrder - 1] = b[kOrder] * xi - a[kOrder] * yi;
  return yi;
}

// The recursions of kLanes (even) lanes as pairs of lanes: the coefficients broadcast into
// registers (the stores through the output could alias b and a, which would make the
// compiler load them again at every step) and each pair's state in one vector. Back() gives
// the state to the lanes' scalar arrays for the stretch each lane runs alone.
template <std::size_t kOrder, std::size_t kLanes>
struct PairedRecursions {
  static constexpr std::size_t kPairs = kLanes / 2;
  Pair b[kOrder + 1], a[kOrder + 1];
  Pair z[kPairs][kOrder];

  PairedRecursions(const double* bs, const double* as, const double (&zs)[kLanes][kOrder]) noexcept {
    for (std::size_t k = 0; k <= kOrder; ++k) {
      b[k] = Pair{bs[k], bs[k]};
      a[k] = Pair{as[k], as[k]};
    }
    for (std::size_t q = 0; q < kPairs; ++q)
      for (std::size_t k = 0; k < kOrder; ++k) z[q][k] = Pair{zs[2 * q][k], zs[2 * q + 1][k]};
  }
  Pair Step(std::size_t q, Pair xi) noexcept { return vibration::Step<kOrder>(b, a, xi, z[q]); }
  void Back(double (&zs)[kLanes][kOrder]) const noexcept {
    for (std::size_t q = 0; q < kPairs; ++q)
      for (std::size_t k = 0; k < kOrder; ++k) {
        zs[2 * q][k] = z[q][k][0];
        zs[2 * q + 1][k] = z[q][k][1];
      }
  }
};

// FiltFilt over `kLanes` runs x[l][0..n[l]) at once, into y[l], each exactly as FiltFilt
// computes it: the forward pass over the oddly extended run (its ends made on the fly) into
// fwd[l] (n[l] + 2·pad doubles), the backward pass from its end, written out in single
// precision. The stretch all runs share goes lane by lane within each sample (the lanes'
// recursions overlap), the rest of each run alone. The backward pass stops at the first
// real sample: the padding before it gives nothing that is kept.
template <std::size_t kOrder, std::size_t kLanes>
void ForwardBackwardLanes(const double* b, const double* a, const double* zi, std::size_t pad, const float* const* x,
                          float* const* y, const std::size_t* n, double* const* fwd) {
  std::size_t common = n[0];
  for (std::size_t l = 1; l < kLanes; ++l) common = std::min(common, n[l]);
  double z[kLanes][kOrder];
  // Forward: the padding before the run, the run, the padding after it.
  for (std::size_t l = 0; l < kLanes; ++l) {
    const double first = x[l][0];
    for (std::size_t k = 0; k < kOrder; ++k) z[l][k] = zi[k] * (2 * first - static_cast<double>(x[l][pad]));
    for (std::size_t i = 0; i < pad; ++i) fwd[l][i] = Step<kOrder>(b, a, 2 * first - static_cast<double>(x[l][pad - i]), z[l]);
  }
  if constexpr (kLanes % 2 == 0) {
    // Two lanes to a vector: the same operations on each lane.
    PairedRecursions<kOrder, kLanes> pairs(b, a, z);
    for (std::size_t i = 0; i < common; ++i) {
#pragma GCC unroll 4
      for (std::size_t q = 0; q < pairs.kPairs; ++q) {
        const Pair yi = pairs.Step(q, Pair{x[2 * q][i], x[2 * q + 1][i]});
        fwd[2 * q][pad + i] = yi[0];
        fwd[2 * q + 1][pad + i] = yi[1];
      }
    }
    pairs.Back(z);
  } else {
    for (std::size_t i = 0; i < common; ++i) {
#pragma GCC unroll 4
      for (std::size_t l = 0; l < kLanes; ++l) fwd[l][pad + i] = Step<kOrder>(b, a, static_cast<double>(x[l][i]), z[l]);
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l) {
    for (std::size_t i = common; i < n[l]; ++i) fwd[l][pad + i] = Step<kOrder>(b, a, static_cast<double>(x[l][i]), z[l]);
    const double last = x[l][n[l] - 1];
    for (std::size_t i = 0; i < pad; ++i)
      fwd[l][pad + n[l] + i] = Step<kOrder>(b, a, 2 * last - static_cast<double>(x[l][n[l] - 2 - i]), z[l]);
  }
  // Backward: the padding after the run (kept for the state only), then the run.
  for (std::size_t l = 0; l < kLanes; ++l) {
    const std::size_t len = n[l] + 2 * pad;
    for (std::size_t k = 0; k < kOrder; ++k) z[l][k] = zi[k] * fwd[l][len - 1];
    for (std::size_t j = len; j-- > pad + n[l];) Step<kOrder>(b, a, fwd[l][j], z[l]);
  }
  if constexpr (kLanes % 2 == 0) {
    PairedRecursions<kOrder, kLanes> pairs(b, a, z);
    const double* back[kLanes];
    float* out[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
      back[l] = fwd[l] + pad + n[l] - 1;
      out[l] = y[l] + n[l] - 1;
    }
    for (std::size_t j = 0; j < common; ++j) {
#pragma GCC unroll 4
      for (std::size_t q = 0; q < pairs.kPairs; ++q) {
        const Pair yi = pairs.Step(q, Pair{back[2 * q][-static_cast<std::ptrdiff_t>(j)], back[2 * q + 1][-static_cast<std::ptrdiff_t>(j)]});
        out[2 * q][-static_cast<std::ptrdiff_t>(j)] = static_cast<float>(yi[0]);
        out[2 * q + 1][-static_cast<std::ptrdiff_t>(j)] = static_cast<float>(yi[1]);
      }
    }
    pairs.Back(z);
  } else {
    for (std::size_t j = 0; j < common; ++j) {
#pragma GCC unroll 4
      for (std::size_t l = 0; l < kLanes; ++l) {
        const std::size_t i = n[l] - 1 - j;
        y[l][i] = static_cast<float>(Step<kOrder>(b, a, fwd[l][pad + i], z[l]));
      }
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l)
    for (std::size_t j = common; j < n[l]; ++j) {
      const std::size_t i = n[l] - 1 - j;
      y[l][i] = static_cast<float>(Step<kOrder>(b, a, fwd[l][pad + i], z[l]));
    }
}

template <std::size_t kOrder>
void ForwardBackwardAnyLanes(std::size_t lanes, const double* b, const double* a, const double* zi, std::size_t pad,
                             const float* const* x, float* const* y, const std::size_t* n, double* const* fwd) {
  switch (lanes) {
    case 1: return ForwardBackwardLanes<kOrder, 1>(b, a, zi, pad, x, y, n, fwd);
    case 2: return ForwardBackwardLanes<kOrder, 2>(b, a, zi, pad, x, y, n, fwd);
    case 3: return ForwardBackwardLanes<kOrder, 3>(b, a, zi, pad, x, y, n, fwd);
    default: return ForwardBackwardLanes<kOrder, 4>(b, a, zi, pad, x, y, n, fwd);
  }
}

}  // namespace

ForwardBackwardRuns::ForwardBackwardRuns(const IirFilter& f) : f_(f), zi_(SteadyState(f)), pad_(FiltFiltPadLength(f)) {}

void ForwardBackwardRuns::Lend(double* buffer, std::size_t doubles) noexcept {
  lent_ = buffer;
  lentPerLane_ = buffer ? doubles / 4 : 0;
}

std::size_t ForwardBackwardRuns::LendSize(std::size_t n) const noexcept { return 4 * (n + 2 * pad_); }

void ForwardBackwardRuns::Add(const float* x, float* y, std::size_t n) {
  if (n <= pad_) {
    if (x != y) std::copy(x, x + n, y);
    return;
  }
  queue_.push_back({x, y, n});
  if (queue_.size() == 4) Flush();
}

namespace {

// Whether no value of y[0..n) is infinite or NaN: the exponent bits looked at as integers,
// which the compiler runs several values to a register.
bool AllFinite(const float* y, std::size_t n) noexcept {
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, y + i, sizeof bits);
    bad |= static_cast<std::uint32_t>(static_cast<std::int32_t>(bits & 0x7FFFFFFFu) >= 0x7F800000);
  }
  return bad == 0;
}

}  // namespace

void ForwardBackwardRuns::Flush() {
  for (std::size_t i = 0; i < queue_.size(); i += 4) {
    const std::size_t count = std::min<std::size_t>(4, queue_.size() - i);
    FilterGroup(queue_.data() + i, count);
    // A design that passed its checks keeps finite runs finite; should one not, the run
    // is refused here rather than handed on as infinities.
    for (std::size_t l = i; l < i + count; ++l)
      if (!AllFinite(queue_[l].y, queue_[l].n)) {
        queue_.clear();
        throw recording::RangeError("фильтр Баттерворта дал нечисловые значения (порядок " +
                                    std::to_string(f_.a.size() - 1) +
                                    "): понизьте порядок фильтра или частоту среза");
      }
  }
  queue_.clear();
}

void ForwardBackwardRuns::FilterGroup(const Run* runs, std::size_t count) {
  const std::size_t pad = pad_;
  const std::size_t order = f_.a.size() - 1;
  const double* b = f_.b.data();
  const double* a = f_.a.data();
  if (order > 4 || !f_.sections.empty()) {
    // Higher orders and sections one run at a time, as FiltFilt runs them.
    std::vector<double> e, scratch;
    for (std::size_t l = 0; l < count; ++l) {
      e.assign(runs[l].x, runs[l].x + runs[l].n);
      FiltFilt(f_, e.data(), e.size(), scratch);
      std::copy(e.begin(), e.end(), runs[l].y);
    }
    return;
  }
  const float* x[4] = {};
  float* y[4] = {};
  std::size_t n[4] = {};
  double* fwd[4] = {};
  for (std::size_t l = 0; l < count; ++l) {
    x[l] = runs[l].x;
    y[l] = runs[l].y;
    n[l] = runs[l].n;
    if (n[l] + 2 * pad <= lentPerLane_) {
      fwd[l] = lent_ + l * lentPerLane_;
    } else {
      // Grown without writing: every element is written before it is read.
      if (extSize_[l] < n[l] + 2 * pad) {
        ext_[l].reset(new double[n[l] + 2 * pad]);
        extSize_[l] = n[l] + 2 * pad;
      }
      fwd[l] = ext_[l].get();
    }
  }
  switch (order) {
    case 1: ForwardBackwardAnyLanes<1>(count, b, a, zi_.data(), pad, x, y, n, fwd); break;
    case 2: ForwardBackwardAnyLanes<2>(count, b, a, zi_.data(), pad, x, y, n, fwd); break;
    case 3: ForwardBackwardAnyLanes<3>(count, b, a, zi_.data(), pad, x, y, n, fwd); break;
    default: ForwardBackwardAnyLanes<4>(count, b, a, zi_.data(), pad, x, y, n, fwd); break;
  }
}

std::size_t ProbesWithValues(const float* f, std::size_t probes, std::size_t n) noexcept {
  std::size_t seen = 0;
  for (std::size_t p = 0; p < probes; ++p)
    seen += std::any_of(f + p * n, f + (p + 1) * n, [](float v) { return !std::isnan(v); });
  return seen;
}

void PeakToPeak(const float* f, std::size_t probes, std::size_t n, float* pk, std::size_t need) {
  need = probes == 1 ? 1 : std::max<std::size_t>(need, 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four revolutions at a time. _mm_min_ps(v, lo) is v < lo ? v : lo, so a gap (NaN) leaves
  // lo as it is, and so do equal values: the choices of std::min(lo, v) and std::max(hi, v)
  // below, bit for bit.
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128i fewer = _mm_set1_epi32(static_cast<int>(need) - 1);  // present > need - 1
  const __m128 gaps = _mm_set1_ps(nan);
  for (; i + 4 <= n; i += 4) {
    __m128 lo = inf, hi = _mm_xor_ps(inf, _mm_set1_ps(-0.0f));
    __m128i present = _mm_setzero_si128();
    for (std::size_t p = 0; p < probes; ++p) {
      const __m128 v = _mm_loadu_ps(f + p * n + i);
      lo = _mm_min_ps(v, lo);
      hi = _mm_max_ps(v, hi);
      present = _mm_sub_epi32(present, _mm_castps_si128(_mm_cmpord_ps(v, v)));
    }
    const __m128 r = probes == 1 ? _mm_and_ps(hi, magnitude) : _mm_sub_ps(hi, lo);
    const __m128 enough = _mm_castsi128_ps(_mm_cmpgt_epi32(present, fewer));
    _mm_storeu_ps(pk + i, _mm_or_ps(_mm_and_ps(enough, r), _mm_andnot_ps(enough, gaps)));
  }
#endif
  for (; i < n; ++i) {
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    int present = 0;
    for (std::size_t p = 0; p < probes; ++p) {
      const float v = f[p * n + i];
      if (std::isnan(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      ++present;
    }
    if (probes == 1) pk[i] = present ? std::abs(hi) : nan;
    else pk[i] = static_cast<std::size_t>(present) >= need ? hi - lo : nan;
  }
}

std::vector<double> GaussianKernel(double sigma) {
  const auto radius = static_cast<std::size_t>(4.0 * sigma + 0.5);
  std::vector<double> w(2 * radius + 1);
  double sum = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double d = static_cast<double>(i) - static_cast<double>(radius);
    w[i] = std::exp(-0.5 * d * d / (sigma * sigma));
    sum += w[i];
  }
  for (auto& v : w) v /= sum;
  return w;
}

namespace {

// The index in [0, len) of sample i of a run mirrored about the half sample beyond each
// end: the pattern a b c | c b a | a b c … repeats with period 2·len.
std::ptrdiff_t Mirrored(std::ptrdiff_t i, std::ptrdiff_t len) noexcept {
  std::ptrdiff_t m = i % (2 * len);
  if (m < 0) m += 2 * len;
  return m < len ? m : 2 * len - 1 - m;
}

// Kernels longer than this go through transforms: the direct sum costs a multiply-add
// per tap and sample (σ = 1000 revolutions is 8001 of them for each of tens of millions
// of samples), the transforms a few dozen per sample whatever the kernel.
constexpr std::size_t kDirectGaussTaps = 256;

// The real transforms of one power-of-two size, planned once per program run on arrays
// from fftw_malloc (any other such array has their alignment). Only a handful of sizes
// ever occur (4 × the kernel, rounded up), so they are kept.
struct TransformPair {
  fftw_plan forward = nullptr, inverse = nullptr;
};
const TransformPair& TransformsOf(std::size_t size) {
  // Never destroyed: a map torn down at exit would leave the plans unreachable, which
  // the leak checker reports (and a plan may still be running on another thread).
  static auto* const made = new std::map<std::size_t, TransformPair>;
  std::lock_guard<std::mutex> guard(FftwPlannerLock());
  TransformPair& t = (*made)[size];
  if (!t.forward) {
    auto real = FftwAlloc<double>(size);
    auto spectrum = FftwAlloc<fftw_complex>(size / 2 + 1);
    const int n = static_cast<int>(size);
    t.forward = fftw_plan_dft_r2c_1d(n, real.get(), spectrum.get(), FFTW_ESTIMATE);
    t.inverse = fftw_plan_dft_c2r_1d(n, spectrum.get(), real.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  }
  return t;
}

// The correlation with a long kernel by overlap-save: blocks of L samples of the mirrored
// run (a power of two, about 4 × the kernel's K taps) are transformed, multiplied by the
// conjugate of the kernel's spectrum and transformed back; each block gives the L − K + 1
// outputs its circular correlation has without wrapping. A mirrored sample is read where it
// is needed (the index folded onto the run), so a kernel longer than the run needs nothing
// more. O(n log K); the same as the direct sum up to rounding (10⁻¹⁵ of the run's largest
// magnitude).
void GaussianSmoothByTransform(const std::vector<double>& kernel, const double* x, double* y, std::size_t n) {
  const std::size_t taps = kernel.size();
  std::size_t size = 1;
  while (size < 4 * taps) size *= 2;
  while (size / 2 >= n + taps - 1 && size / 2 >= taps) size /= 2;  // a short run: one block
  const std::size_t hop = size - taps + 1, bins = size / 2 + 1;
  const TransformPair& plans = TransformsOf(size);
  auto block = FftwAlloc<double>(size);
  auto spectrum = FftwAlloc<fftw_complex>(bins);
  auto kernelSpectrum = FftwAlloc<fftw_complex>(bins);
  std::copy(kernel.begin(), kernel.end(), block.get());
  std::fill(block.get() + taps, block.get() + size, 0.0);
  fftw_execute_dft_r2c(plans.forward, block.get(), kernelSpectrum.get());
  const auto len = static_cast<std::ptrdiff_t>(n);
  const auto radius = static_cast<std::ptrdiff_t>(taps / 2);
  const double scale = 1.0 / static_cast<double>(size);
  for (std::size_t first = 0; first < n; first += hop) {
    // Output i needs the samples i − radius … i + radius.
    const auto from = static_cast<std::ptrdiff_t>(first) - radius;
    for (std::size_t k = 0; k < size; ++k) {
      const std::ptrdiff_t i = from + static_cast<std::ptrdiff_t>(k);
      block[k] = i >= 0 && i < len ? x[i] : x[Mirrored(i, len)];
    }
    fftw_execute_dft_r2c(plans.forward, block.get(), spectrum.get());
    for (std::size_t k = 0; k < bins; ++k) {
      const double a = spectrum[k][0], b = spectrum[k][1];
      const double c = kernelSpectrum[k][0], d = kernelSpectrum[k][1];
      spectrum[k][0] = (a * c + b * d) * scale;  // (a + ib)(c − id)
      spectrum[k][1] = (b * c - a * d) * scale;
    }
    fftw_execute_dft_c2r(plans.inverse, spectrum.get(), block.get());
    const std::size_t count = std::min(hop, n - first);
    std::copy(block.get(), block.get() + count, y + first);
  }
}

}  // namespace

void GaussianSmooth(const std::vector<double>& kernel, const double* x, double* y, std::size_t n) {
  if (n == 0) return;
  if (kernel.size() > kDirectGaussTaps) {
    GaussianSmoothByTransform(kernel, x, y, n);
    return;
  }
  const auto radius = static_cast<std::ptrdiff_t>(kernel.size() / 2);
  const auto len = static_cast<std::ptrdiff_t>(n);
  for (std::ptrdiff_t i = 0; i < len; ++i) {
    double s = 0;
    if (i >= radius && i + radius < len) {
      const double* xi = x + (i - radius);
      for (std::size_t k = 0; k < kernel.size(); ++k) s += kernel[k] * xi[k];
    } else {
      for (std::ptrdiff_t k = -radius; k <= radius; ++k) s += kernel[static_cast<std::size_t>(k + radius)] * x[Mirrored(i + k, len)];
    }
    y[i] = s;
  }
}

void ShaftAngleSpline::Build(const std::vector<double>& t) {
  t_ = &t;
  const std::size_t count = t.size();
  m_.assign(count, 0.0);
  if (count < 3) return;  // a line
  const std::size_t k = count - 1;  // intervals
  const auto h = [&](std::size_t i) { return t[i + 1] - t[i]; };
  const auto slope = [&](std::size_t i) { return kTwoPi / h(i); };
  if (k == 2) {
    // Not-a-knot at both inner knots leaves the parabola through the three points.
    const double c = 2.0 * (slope(1) - slope(0)) / (t[2] - t[0]);
    m_.assign(3, c);
    return;
  }
  // Unknowns M_1..M_{k-1}; M_0 and M_k are eliminated through the continuity of the third
  // derivative at t_1 and t_{k-1}. The rows stay diagonally dominant for any near-uniform
  // pitch, so the tridiagonal elimination needs no pivoting.
  const std::size_t n = k - 1;
  // The eliminated right-hand sides wait in m_ itself (row r in m_[r + 1]): the back
  // substitution reads each one once, where it writes the result.
  std::vector<double> upper(n);
  double prevUpper = 0, prevRhs = 0;
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t i = r + 1;
    const double h0 = h(i - 1), h1 = h(i);
    double lower = h0, diag = 2 * (h0 + h1), up = h1;
    if (i == 1) {
      diag += h0 + h0 * h0 / h1;
      up -= h0 * h0 / h1;
    }
    if (i == k - 1) {
      diag += h1 + h1 * h1 / h0;
      lower -= h1 * h1 / h0;
    }
    double b = 6 * (slope(i) - slope(i - 1));
    if (r > 0) {
      diag -= lower * prevUpper;
      b -= lower * prevRhs;
    }
    upper[r] = up / diag;
    m_[r + 1] = b / diag;
    prevUpper = upper[r];
    prevRhs = m_[r + 1];
  }
  for (std::size_t r = n; r-- > 0;) {
    m_[r + 1] = m_[r + 1] - (r + 1 < n ? upper[r] * m_[r + 2] : 0.0);
  }
  m_[0] = m_[1] - h(0) * (m_[2] - m_[1]) / h(1);
  m_[k] = m_[k - 1] + h(k - 1) * (m_[k - 1] - m_[k - 2]) / h(k - 2);
}

namespace {

template <class T>
double Median(std::vector<T>& v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double hi = v[mid];
  if (v.size() % 2 == 1) return hi;
  const double lo = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return 0.5 * (lo + hi);
}

// The median of many floats by a radix selection: one pass counts the values by the top
// 16 bits of an order-keeping key, a second gathers the one bucket that holds the middle
// (and the largest value below it), and only that bucket is partially sorted. Two
// streaming passes instead of the partitioning of the whole array.
std::uint32_t OrderKey(float x) noexcept {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// forEach(fn) calls fn(value) for each of the n values, counted by their keys' top 16 bits
// in `count`; it is called once more.
template <class ForEach>
double RadixSelectMedian(std::size_t n, const std::vector<std::uint32_t>& count, ForEach&& forEach,
                         std::vector<float>& bucket) {
  const std::size_t k = n / 2;  // the upper middle; the lower one is k − 1 for an even n
  std::size_t below = 0, b = 0;
  while (below + count[b] <= k) below += count[b++];
  bucket.clear();
  bucket.reserve(count[b]);
  float lowerMax = -std::numeric_limits<float>::infinity();
  forEach([&](float x) {
    const std::uint32_t key = OrderKey(x) >> 16;
    if (key == b) bucket.push_back(x);
    else if (key < b && x > lowerMax) lowerMax = x;
  });
  const std::size_t j = k - below;
  std::nth_element(bucket.begin(), bucket.begin() + static_cast<std::ptrdiff_t>(j), bucket.end());
  const double hi = bucket[j];
  if (n % 2 == 1) return hi;
  const double lo = j > 0 ? *std::max_element(bucket.begin(), bucket.begin() + static_cast<std::ptrdiff_t>(j)) : lowerMax;
  return 0.5 * (lo + hi);
}

template <class ForEach>
double RadixMedianOf(std::size_t n, ForEach&& forEach, std::vector<float>& bucket) {
  std::vector<std::uint32_t> count(65536, 0);
  forEach([&](float x) { ++count[OrderKey(x) >> 16]; });
  return RadixSelectMedian(n, count, forEach, bucket);
}

double RadixMedian(const std::vector<float>& v, std::vector<float>& bucket) {
  return RadixMedianOf(v.size(), [&](auto&& fn) {
    for (const float x : v) fn(x);
  }, bucket);
}

double FloatMedian(std::vector<float>& v) {
  if (v.size() < 65536) return Median(v);
  std::vector<float> bucket;
  return RadixMedian(v, bucket);
}

template <class T>
double RobustSigma(std::vector<T>& v) {
  const auto median = [](std::vector<T>& w) {
    if constexpr (std::is_same_v<T, float>) return FloatMedian(w);
    else return Median(w);
  };
  const double med = median(v);
  for (auto& x : v) x = static_cast<T>(std::abs(x - med));
  return 1.4826 * median(v);
}

}  // namespace

double MedianInPlace(std::vector<double>& v) { return Median(v); }
double MedianInPlace(std::vector<float>& v) { return FloatMedian(v); }
double RobustSigmaInPlace(std::vector<double>& v) { return RobustSigma(v); }
double RobustSigmaInPlace(std::vector<float>& v) { return RobustSigma(v); }

namespace {

#if defined(__GNUC__) && defined(__x86_64__)
#define TIPREX_STEP_LANES16 1
// GCC 12 warns of the intrinsics' own undefined upper halves (a known false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The bracket pass of BracketedMedian over x[i..to), sixteen steps at a time, compiled for
// AVX-512 and called only where the processor and the system run it: the same values (the
// deviation from `around` taken in double precision, as the narrower paths take it), the
// same order keys, counts and kept values in the same order (compressed to the front of a
// vector and stored whole: `out` has room for sixteen more). Returns where it stopped.
__attribute__((target("avx512f,popcnt"))) std::size_t BracketSteps16(const float* x, std::size_t i, std::size_t to,
                                                                     const double* around, std::uint32_t low,
                                                                     std::uint32_t span, float* out, std::size_t& k,
                                                                     std::size_t& t, std::size_t& b) noexcept {
  const __m512i flip = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  const __m512i lowAll = _mm512_set1_epi32(static_cast<int>(low));
  const __m512i spanAll = _mm512_set1_epi32(static_cast<int>(span));
  const __m512d centre = _mm512_set1_pd(around ? *around : 0.0);
  std::size_t kk = k, tt = t, bb = b;
  for (; i + 16 <= to; i += 16) {
    const __m512 cur = _mm512_loadu_ps(x + i), prev = _mm512_loadu_ps(x + i - 1);
    const __mmask16 valid = _mm512_cmp_ps_mask(cur, prev, _CMP_ORD_Q);  // neither is a gap
    __m512 v = _mm512_sub_ps(cur, prev);
    if (around) {
      const __m256 lo = _mm512_cvtpd_ps(_mm512_abs_pd(_mm512_sub_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(v)), centre)));
      const __m256 hi = _mm512_cvtpd_ps(_mm512_abs_pd(_mm512_sub_pd(
          _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))), centre)));
      v = _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(lo)), _mm256_castps_pd(hi), 1));
    }
    const __m512i u = _mm512_castps_si512(v);
    const __m512i key = _mm512_xor_si512(u, _mm512_or_si512(_mm512_srai_epi32(u, 31), flip));
    const __mmask16 below = _mm512_mask_cmplt_epu32_mask(valid, key, lowAll);
    const __mmask16 inside = _mm512_mask_cmple_epu32_mask(valid, _mm512_sub_epi32(key, lowAll), spanAll);
    tt += static_cast<std::size_t>(__builtin_popcount(valid));
    bb += static_cast<std::size_t>(__builtin_popcount(below));
    _mm512_storeu_ps(out + kk, _mm512_maskz_compress_ps(inside, v));
    kk += static_cast<std::size_t>(__builtin_popcount(inside));
  }
  k = kk;
  t = tt;
  b = bb;
  return i;
}
#pragma GCC diagnostic pop
#endif

int WidestSteps() noexcept {
#ifdef TIPREX_STEP_LANES16
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt")) return 16;
#endif
  return 4;
}

// The median of the values that `transform` makes of the steps of x (see
// RobustSigmaOfSteps) when quantiles of a sample of them bracket it: one pass counts the
// values below the bracket and gathers those inside it, and only those are selected from.
// The bracket is tested on the order keys (one unsigned comparison, no unpredictable
// branch); their order is the values' own but for −0 before +0, which changes no value
// selected. False (median not set) when the middle is not inside the bracket. `sample` is
// reordered; `count` is set to the number of values either way.
//
// `around`: null when `transform` is the identity, else the value of which `transform`
// takes the absolute deviation in double precision (the vector path does the same).
template <class Transform>
bool BracketedMedian(std::vector<float>& sample, const float* x, std::size_t n, Transform transform,
                     const double* around, std::vector<float>& inside, double& median, std::size_t& count, int lanes) {
  const std::size_t s = sample.size();
  const std::size_t mid = s / 2;
  // Three standard deviations of the sample's middle rank on each side: a miss (about one
  // call in 400) costs a selection by buckets, a wider bracket a larger selection each time.
  const auto margin = static_cast<std::size_t>(1.5 * std::sqrt(static_cast<double>(s))) + 2;
  std::uint32_t low = 0, span = 0xFFFFFFFFu;
  const bool bracketed = s > 2 * margin + 1;
  if (bracketed) {
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(mid - margin), sample.end());
    low = OrderKey(sample[mid - margin]);
    std::nth_element(sample.begin() + static_cast<std::ptrdiff_t>(mid - margin),
                     sample.begin() + static_cast<std::ptrdiff_t>(mid + margin), sample.end());
    span = OrderKey(sample[mid + margin]) - low;
  }
  std::size_t below = 0, total = 0, kept = 0;
  // Every value is written at the end of the kept ones and kept by advancing the end:
  // no branch on the bracket, whose outcome is a coin toss for values near it.
  // In blocks with room for every value of the block: no test of the room per value.
  constexpr std::size_t kBlock = 4096;
  inside.resize(std::max<std::size_t>(inside.capacity(), 2 * kBlock));
  for (std::size_t from = 1; from < n; from += kBlock) {
    if (inside.size() - kept < kBlock) inside.resize(2 * inside.size());
    float* const out = inside.data();
    const std::size_t to = std::min(n, from + kBlock);
    std::size_t k = kept, t = 0, b = 0;
    std::size_t i = from;
#ifdef TIPREX_STEP_LANES16
    if (lanes >= 16) i = BracketSteps16(x, i, to, around, low, span, out, k, t, b);
#endif
#if defined(__SSE2__)
    // Four steps at a time: the same values, keys and counts; the kept ones stored in order.
    {
      const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
      const __m128i lowFlipped = _mm_set1_epi32(static_cast<int>(low ^ 0x80000000u));
      const __m128i spanFlipped = _mm_set1_epi32(static_cast<int>(span ^ 0x80000000u));
      const __m128i lowAll = _mm_set1_epi32(static_cast<int>(low));
      const __m128d centre = _mm_set1_pd(around ? *around : 0.0);
      const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
      alignas(16) float lane[4];
      // Bits set in a 4-bit mask (the baseline instruction set has no popcnt: the builtin
      // would be a library call).
      static constexpr std::uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
      for (; i + 4 <= to; i += 4) {
        const __m128 cur = _mm_loadu_ps(x + i), prev = _mm_loadu_ps(x + i - 1);
        const __m128 valid = _mm_cmpord_ps(cur, prev);  // neither is a gap
        __m128 v = _mm_sub_ps(cur, prev);
        if (around) {
          const __m128d lo = _mm_and_pd(_mm_sub_pd(_mm_cvtps_pd(v), centre), magnitude);
          const __m128d hi = _mm_and_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), centre), magnitude);
          v = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
        }
        const __m128i u = _mm_castps_si128(v);
        const __m128i key = _mm_xor_si128(u, _mm_or_si128(_mm_srai_epi32(u, 31), flip));
        const __m128i isBelow = _mm_cmplt_epi32(_mm_xor_si128(key, flip), lowFlipped);
        const __m128i isOutside = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(key, lowAll), flip), spanFlipped);
        const int validBits = _mm_movemask_ps(valid);
        const int belowBits = _mm_movemask_ps(_mm_and_ps(_mm_castsi128_ps(isBelow), valid));
        const int insideBits = _mm_movemask_ps(_mm_andnot_ps(_mm_castsi128_ps(isOutside), valid));
        t += kBits[validBits];
        b += kBits[belowBits];
        _mm_store_ps(lane, v);
        out[k] = lane[0];
        k += insideBits & 1;
        out[k] = lane[1];
        k += (insideBits >> 1) & 1;
        out[k] = lane[2];
        k += (insideBits >> 2) & 1;
        out[k] = lane[3];
        k += (insideBits >> 3) & 1;
      }
    }
#endif
    for (; i < to; ++i) {
      const float d = x[i] - x[i - 1];
      if (std::isnan(d) && (std::isnan(x[i]) || std::isnan(x[i - 1]))) continue;
      const float v = transform(d);
      const std::uint32_t key = OrderKey(v);
      ++t;
      b += key < low;
      out[k] = v;
      k += key - low <= span;
    }
    kept = k;
    total += t;
    below += b;
  }
  inside.resize(kept);
  count = total;
  const std::size_t k = total / 2;  // the upper middle; the lower one is k − 1 for an even count
  const std::size_t lowest = total % 2 == 1 ? k : k - 1;
  if (!bracketed || total == 0 || below > lowest || k >= below + inside.size()) return false;
  const std::size_t j = k - below;
  std::nth_element(inside.begin(), inside.begin() + static_cast<std::ptrdiff_t>(j), inside.end());
  const double upper = inside[j];
  if (total % 2 == 1) {
    median = upper;
  } else {
    const double lower = *std::max_element(inside.begin(), inside.begin() + static_cast<std::ptrdiff_t>(j));
    median = 0.5 * (lower + upper);
  }
  return true;
}

}  // namespace

int WidestStepLanes() noexcept {
  static const int widest = WidestSteps();
  return widest;
}

double RobustSigmaOfSteps(const float* x, std::size_t n, std::vector<float>& scratch) {
  return RobustSigmaOfSteps(x, n, scratch, WidestStepLanes());
}

double RobustSigmaOfSteps(const float* x, std::size_t n, std::vector<float>& scratch, int lanes) {
  lanes = std::min(lanes, WidestStepLanes());
  // The steps between consecutive present values; a NaN step is looked at twice only.
  const auto forEachStep = [x, n](auto&& fn) {
    for (std::size_t i = 1; i < n; ++i) {
      const float d = x[i] - x[i - 1];
      if (!std::isnan(d) || (!std::isnan(x[i]) && !std::isnan(x[i - 1]))) fn(d);
    }
  };
  if (n <= 65536) {
    // Few: gathered, as RobustSigmaInPlace selects them.
    scratch.clear();
    forEachStep([&](float d) { scratch.push_back(d); });
    return scratch.empty() ? std::numeric_limits<double>::quiet_NaN() : RobustSigma(scratch);
  }
  // Many: the two medians are selected from a bracket that a sample of about 16 000 steps
  // gives, each with one pass over x; the radix selection (the one RobustSigmaInPlace
  // makes, on the same values) when a sample misses. Either is the exact order statistic.
  std::vector<float> sample;
  const std::size_t stride = std::max<std::size_t>(1, (n - 1) / 16384);
  for (std::size_t i = 1; i < n; i += stride)
    if (!std::isnan(x[i]) && !std::isnan(x[i - 1])) sample.push_back(x[i] - x[i - 1]);
  std::vector<float> kept(sample);
  double med = 0;
  std::size_t steps = 0;
  if (!BracketedMedian(sample, x, n, [](float d) { return d; }, nullptr, scratch, med, steps, lanes)) {
    if (steps == 0) return std::numeric_limits<double>::quiet_NaN();
    if (steps < 65536) {
      scratch.clear();
      forEachStep([&](float d) { scratch.push_back(d); });
      return RobustSigma(scratch);
    }
    med = RadixMedianOf(steps, forEachStep, scratch);
  } else if (steps < 65536) {
    scratch.clear();
    forEachStep([&](float d) { scratch.push_back(d); });
    return RobustSigma(scratch);
  }
  const auto forEachDeviation = [&](auto&& fn) {
    forEachStep([&](float d) { fn(static_cast<float>(std::abs(d - med))); });
  };
  for (auto& v : kept) v = static_cast<float>(std::abs(v - med));
  double mad = 0;
  const auto deviation = [med](float d) { return static_cast<float>(std::abs(d - med)); };
  if (!BracketedMedian(kept, x, n, deviation, &med, scratch, mad, steps, lanes)) mad = RadixMedianOf(steps, forEachDeviation, scratch);
  return 1.4826 * mad;
}

// The window is kept in arrival order beside each value's rank in it (ties ranked by
// arrival, the newer above), twelve lanes of which the last is a filler that stays above
// all: a step lowers the ranks above the leaving value's, counts the values at or below
// the coming one (its rank) and raises the ranks from there; the median is the value of
// rank 5. Every step is the same few vector operations: a window kept sorted costs a
// mispredicted branch or two per step for where the values leave and enter it.
std::vector<double> RunningMedian11(const std::vector<double>& p) {
  std::vector<double> med;
  RunningMedian11(p, med);
  return med;
}

void RunningMedian11(const std::vector<double>& p, std::vector<double>& med) {
  using Lanes = double __attribute__((vector_size(16)));
  using Masks = std::int64_t __attribute__((vector_size(16)));
  constexpr int kWidth = 2, kGroups = 6;
  const std::size_t n = p.size();
  med.resize(n);
  if (n == 0) return;
  const auto at = [&](std::ptrdiff_t i) {
    return p[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(n) - 1))];
  };
  constexpr double kFiller = std::numeric_limits<double>::infinity();
  constexpr double kFillerRank = 100.0;  // lowered and raised once a step: stays
  Lanes value[kGroups], rank[kGroups];
  for (int j = 0; j < 12; ++j) {
    value[j / kWidth][j % kWidth] = j < 11 ? at(j - 5) : kFiller;
    rank[j / kWidth][j % kWidth] = kFillerRank;
  }
  for (int j = 0; j < 11; ++j) {
    int r = 0;
    for (int k = 0; k < 11; ++k) {
      const double a = value[k / kWidth][k % kWidth], b = value[j / kWidth][j % kWidth];
      r += a < b || (a == b && k < j);
    }
    rank[j / kWidth][j % kWidth] = r;
  }
  const Lanes one = {1, 1};
  const Lanes five = {5, 5};
  const auto bits = [](Lanes v) { Masks m; std::memcpy(&m, &v, sizeof m); return m; };
  const auto lanes = [](Masks m) { Lanes v; std::memcpy(&v, &m, sizeof v); return v; };
  // The leaving value's lane goes round the eleven; unrolled by eleven, every lane number
  // is a constant and the window stays in registers.
  std::size_t i = 0;
  const auto step = [&]<std::size_t kLane>(std::integral_constant<std::size_t, kLane>) {
    Masks pick = {0, 0};
#pragma GCC unroll 6
    for (int k = 0; k < kGroups; ++k) pick |= bits(value[k]) & (rank[k] == five);
    const std::int64_t median = pick[0] | pick[1];
    std::memcpy(&med[i], &median, sizeof median);
    if (i + 1 == n) return false;
    const double in = at(static_cast<std::ptrdiff_t>(i) + 6);
    constexpr std::size_t v = kLane / kWidth;
    constexpr Masks lane = {kLane % kWidth == 0 ? -1 : 0, kLane % kWidth == 1 ? -1 : 0};
    // Lanes are replaced by masks, not by a store into one: a vector read back after a
    // store into one of its lanes waits for the store.
    const auto put = [&](Lanes x, double y) { return lanes((bits(x) & ~lane) | (bits(Lanes{y, y}) & lane)); };
    const Masks leavingBits = bits(rank[v]) & lane;
    double leaving;
    {
      const std::int64_t b = leavingBits[0] | leavingBits[1];
      std::memcpy(&leaving, &b, sizeof b);
    }
    value[v] = put(value[v], kFiller);
    Masks below = {0, 0};
#pragma GCC unroll 6
    for (int k = 0; k < kGroups; ++k) {
      rank[k] -= lanes(bits(one) & (rank[k] > leaving));
      below += value[k] <= in;  // −1 a lane at or below
    }
    const double r = static_cast<double>(-(below[0] + below[1]));
#pragma GCC unroll 6
    for (int k = 0; k < kGroups; ++k) rank[k] += lanes(bits(one) & (rank[k] >= r));
    value[v] = put(value[v], in);
    rank[v] = put(rank[v], r);
    ++i;
    return true;
  };
  const auto eleven = [&]<std::size_t... kLane>(std::index_sequence<kLane...>) {
    return (step(std::integral_constant<std::size_t, kLane>{}) && ...);
  };
  while (eleven(std::make_index_sequence<11>{})) {
  }
}

namespace {

// The running median for a wide window: the values' ranks in one sorted copy, a Fenwick
// tree of how many of each rank the window holds, and the middle one found by descending
// the tree. O(n log n) whatever the width, where shifting a sorted window costs O(n·w).
std::vector<double> RunningMedianWide(const std::vector<double>& x, std::int64_t h) {
  const auto n = static_cast<std::int64_t>(x.size());
  std::vector<std::uint32_t> order(x.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return x[a] < x[b]; });
  std::vector<std::uint32_t> rank(x.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<std::uint32_t>(r);
  const std::size_t size = x.size();
  std::vector<std::int64_t> tree(size + 1, 0);
  auto add = [&](std::int64_t i, std::int64_t d) {
    for (std::size_t k = rank[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, n - 1))] + 1; k <= size;
         k += k & (~k + 1))
      tree[k] += d;
  };
  std::size_t top = 1;
  while (top * 2 <= size) top *= 2;
  // The rank holding the (h+1)-th smallest of the 2h+1 values in the window.
  auto middle = [&] {
    std::size_t at = 0;
    std::int64_t left = h + 1;
    for (std::size_t step = top; step > 0; step /= 2)
      if (at + step <= size && tree[at + step] < left) {
        at += step;
        left -= tree[at];
      }
    return at;  // 0-based rank
  };
  for (std::int64_t i = -h; i <= h; ++i) add(i, 1);
  std::vector<double> out(x.size());
  for (std::int64_t i = 0; i < n; ++i) {
    out[static_cast<std::size_t>(i)] = x[order[middle()]];
    if (i + 1 == n) break;
    add(i - h, -1);
    add(i + h + 1, 1);
  }
  return out;
}

}  // namespace

// A narrow window: a sorted window slides along, O(n·h) moves of a small contiguous array,
// no allocation per step.
std::vector<double> RunningMedian(const std::vector<double>& x, std::int64_t h) {
  const auto n = static_cast<std::int64_t>(x.size());
  if (n == 0) return {};
  if (h > 256) return RunningMedianWide(x, h);
  auto at = [&](std::int64_t i) { return x[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, n - 1))]; };
  std::vector<double> window;
  window.reserve(static_cast<std::size_t>(2 * h + 1));
  for (std::int64_t i = -h; i <= h; ++i) window.push_back(at(i));
  std::sort(window.begin(), window.end());
  std::vector<double> out(x.size());
  for (std::int64_t i = 0; i < n; ++i) {
    out[static_cast<std::size_t>(i)] = window[static_cast<std::size_t>(h)];
    if (i + 1 == n) break;
    const double gone = at(i - h), come = at(i + h + 1);
    auto g = std::lower_bound(window.begin(), window.end(), gone);
    auto c = std::upper_bound(window.begin(), window.end(), come);
    // Replace `gone` by `come` shifting only the values between them.
    if (c <= g) {
      std::move_backward(c, g, g + 1);
      *c = come;
    } else {
      std::move(g + 1, c, g);
      *(c - 1) = come;
    }
  }
  return out;
}

}  // namespace tiprex::analysis::vibration
