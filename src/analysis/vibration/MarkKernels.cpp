#include "analysis/vibration/MarkKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tiprex::analysis::vibration {

namespace {

constexpr double kTwoPi = ShaftAngleSpline::kTwoPi;
constexpr double kPi = 3.141592653589793238462643383279;
constexpr double kShift = 4503599627370496.0;  // 2^52: x + 2^52 − 2^52 rounds x to an integer
constexpr double kTopFraction = 4294967295.0;

// Vectors of W doubles, W 32-bit integers and W floats. The arithmetic on them is lane by lane;
// W = 2 fills one SSE2 register, W = 4 one AVX register.
template <int W>
struct Lanes;
template <>
struct Lanes<2> {
  using D = double __attribute__((vector_size(16)));
  using I = std::int32_t __attribute__((vector_size(8)));
  using F = float __attribute__((vector_size(8)));
};
template <>
struct Lanes<4> {
  using D = double __attribute__((vector_size(32)));
  using I = std::int32_t __attribute__((vector_size(16)));
  using F = float __attribute__((vector_size(16)));
};

// One lane: the expressions every wider lane repeats.
double AngleOne(bool accel, const AngleStretch& s, double x) noexcept {
  return accel ? ShaftAngleSpline::Angle(s.rev, x) : kTwoPi * (x - s.start) / s.length;
}
bool BinAndFractionOne(double t, const BinGeometry& g, double scale, std::int32_t& bin, double& offset,
                       std::uint32_t& fraction) noexcept {
  // Held before the truncation, as the lanes do: an angle thrown far off the turn (the shaft
  // spline over unmended tacho faults) or NaN must not reach the conversion.
  double v = t * g.inverse;
  v = v > 0.0 ? v : 0.0;
  v = v < static_cast<double>(g.top) ? v : static_cast<double>(g.top);
  const auto i = static_cast<std::ptrdiff_t>(v);
  bin = static_cast<std::int32_t>(i);
  offset = t - (static_cast<double>(i) + 0.5) * g.width;
  const double f = (t * scale + kShift) - kShift;  // not folded: the build keeps IEEE arithmetic
  fraction = !(f > 0) ? 0u : f >= kTopFraction ? 4294967295u : static_cast<std::uint32_t>(f);
  return f < 0.0 || f > kTopFraction;
}

template <int W, bool kAccel>
[[gnu::always_inline]] inline void AnglesW(const AngleStretch* s, std::size_t n, const double* x, double* theta) noexcept {
  using D = typename Lanes<W>::D;
  for (std::size_t r = 0; r < n; ++r) {
    const AngleStretch& st = s[r];
    const double* in = x + st.from;
    double* out = theta + st.out;
    const std::size_t count = st.to - st.from;
    std::size_t i = 0;
    for (; i + W <= count; i += W) {
      D v;
      std::memcpy(&v, in + i, sizeof v);
      if constexpr (kAccel) {
        // ShaftAngleSpline::Angle, written out: the same operations in the same order.
        const ShaftAngleSpline::Revolution& rv = st.rev;
        const D a = (v - rv.start) / rv.length;
        const D u = 1.0 - a;
        v = kTwoPi * a + rv.scale * ((u * u * u - u) * rv.m0 + (a * a * a - a) * rv.m1);
      } else {
        v = kTwoPi * (v - st.start) / st.length;
      }
      std::memcpy(out + i, &v, sizeof v);
    }
    for (; i < count; ++i) out[i] = AngleOne(kAccel, st, in[i]);
  }
}

template <int W>
[[gnu::always_inline]] inline bool BinsW(const double* theta, std::size_t count, const BinGeometry& g, double scale,
                                         std::int32_t* bin, double* offset, std::uint32_t* fraction) noexcept {
  using D = typename Lanes<W>::D;
  using I = typename Lanes<W>::I;
  using M = decltype(D{} < D{});
  const auto top = static_cast<double>(g.top);
  M off = {};  // lanes that held a fraction off the turn
  std::size_t k = 0;
  for (; k + W <= count; k += W) {
    D t;
    std::memcpy(&t, theta + k, sizeof t);
    // Held before the truncation rather than after it: the same bin for every angle, and
    // the index fits 32 bits. (The processor's max and min: the same choices for numbers.)
    D v = t * g.inverse;
    v = v > 0.0 ? v : 0.0;
    v = v < top ? v : top;
    const I i = __builtin_convertvector(v, I);
    std::memcpy(bin + k, &i, sizeof i);
    const D d = t - (__builtin_convertvector(i, D) + 0.5) * g.width;
    std::memcpy(offset + k, &d, sizeof d);
    D f = (t * scale + kShift) - kShift;
    off |= (f < 0.0) | (f > kTopFraction);
    f = f > 0.0 ? f : 0.0;
    f = f < kTopFraction ? f : kTopFraction;
    // An integer below 2^32 passes the signed conversion shifted by 2^31, exactly.
    I w = __builtin_convertvector(f - 2147483648.0, I);
    w ^= std::numeric_limits<std::int32_t>::min();
    std::memcpy(fraction + k, &w, sizeof w);
  }
  bool any = false;
  for (int j = 0; j < W; ++j) any = any || off[j] != 0;
  for (; k < count; ++k) any = BinAndFractionOne(theta[k], g, scale, bin[k], offset[k], fraction[k]) || any;
  return any;
}

template <int W>
[[gnu::always_inline]] inline bool FullRowW(const std::uint32_t* fraction, const std::int32_t* lo, const std::int32_t* hi,
                                            const double* c, std::size_t count, double scale, float* value) noexcept {
  using D = typename Lanes<W>::D;
  using I = typename Lanes<W>::I;
  using F = typename Lanes<W>::F;
  const double inverse = 1.0 / scale;
  I outside = {};  // lanes set by a fraction out of its slot's range
  D least = {}, most = {};  // the deviations' extremes
  std::size_t j = 0;
  for (; j + W <= count; j += W) {
    I w, l, h;
    std::memcpy(&w, fraction + j, sizeof w);
    std::memcpy(&l, lo + j, sizeof l);
    std::memcpy(&h, hi + j, sizeof h);
    w ^= std::numeric_limits<std::int32_t>::min();
    outside |= (w < l) | (w > h);
    // The fraction as a double: (fraction − 2^31) + 2^31, exact.
    D cj;
    std::memcpy(&cj, c + j, sizeof cj);
    const D dev = (__builtin_convertvector(w, D) + 2147483648.0) * inverse - cj;
    least = dev < least ? dev : least;
    most = dev > most ? dev : most;
    const F v = __builtin_convertvector(dev, F);
    std::memcpy(value + j, &v, sizeof v);
  }
  bool other = false;
  for (int k = 0; k < W; ++k) other = other || outside[k] != 0 || most[k] > kPi || least[k] <= -kPi;
  for (; j < count; ++j) {
    const auto w = static_cast<std::int32_t>(fraction[j] ^ 0x80000000u);
    const double dev = fraction[j] * inverse - c[j];
    other = other || w < lo[j] || w > hi[j] || dev > kPi || dev <= -kPi;
    value[j] = static_cast<float>(dev);
  }
  return !other;
}

// Adds the squared deviations of one row of four columns (a gap adds +0).
template <int W, class F4, class D>
[[gnu::always_inline]] inline void AddSquares(F4 r, const D* m, D* s) noexcept {
  if constexpr (W == 4) {
    const D a = __builtin_convertvector(r, D) - m[0];
    s[0] += a == a ? a * a : 0.0;
  } else {
    const D a = __builtin_convertvector(__builtin_shufflevector(r, r, 0, 1), D) - m[0];
    const D b = __builtin_convertvector(__builtin_shufflevector(r, r, 2, 3), D) - m[1];
    s[0] += a == a ? a * a : 0.0;
    s[1] += b == b ? b * b : 0.0;
  }
}

// (No lambdas here: a lambda is a function of its own, compiled for the baseline, and
// four-lane vectors passed to it would go through memory.)
template <int W>
[[gnu::always_inline]] inline void SquaresW(const float* const col[4], std::int64_t rows, const double mean[4],
                                            double sum2[4]) noexcept {
  using F4 = float __attribute__((vector_size(16)));
  using D = typename Lanes<W>::D;
  constexpr int kParts = 4 / W;  // vectors per row of four columns
  D m[kParts], s[kParts] = {};
  for (int p = 0; p < kParts; ++p) std::memcpy(&m[p], mean + p * W, sizeof m[p]);
  std::int64_t n = 0;
  // Four rows of the four columns at a time, turned into four rows of lanes.
  for (; n + 4 <= rows; n += 4) {
    F4 v[4];
    for (int j = 0; j < 4; ++j) std::memcpy(&v[j], col[j] + n, sizeof v[j]);
    const F4 t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
    const F4 t2 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7), t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    AddSquares<W>(__builtin_shufflevector(t0, t1, 0, 1, 4, 5), m, s);
    AddSquares<W>(__builtin_shufflevector(t0, t1, 2, 3, 6, 7), m, s);
    AddSquares<W>(__builtin_shufflevector(t2, t3, 0, 1, 4, 5), m, s);
    AddSquares<W>(__builtin_shufflevector(t2, t3, 2, 3, 6, 7), m, s);
  }
  for (; n < rows; ++n) AddSquares<W>(F4{col[0][n], col[1][n], col[2][n], col[3][n]}, m, s);
  for (int p = 0; p < kParts; ++p)
    for (int k = 0; k < W; ++k) sum2[p * W + k] = s[p][k];
}

bool FullRow1(const std::uint32_t* fraction, const std::int32_t* lo, const std::int32_t* hi, const double* c,
              std::size_t count, double scale, float* value) noexcept {
  const double inverse = 1.0 / scale;
  bool other = false;
  for (std::size_t j = 0; j < count; ++j) {
    const auto w = static_cast<std::int32_t>(fraction[j] ^ 0x80000000u);
    const double dev = fraction[j] * inverse - c[j];
    other = other || w < lo[j] || w > hi[j] || dev > kPi || dev <= -kPi;
    value[j] = static_cast<float>(dev);
  }
  return !other;
}

void Squares1(const float* const col[4], std::int64_t rows, const double mean[4], double sum2[4]) noexcept {
  for (int j = 0; j < 4; ++j) {
    double sum = 0;
    for (std::int64_t n = 0; n < rows; ++n)
      if (!std::isnan(col[j][n])) sum += (col[j][n] - mean[j]) * (col[j][n] - mean[j]);
    sum2[j] = sum;
  }
}

void Angles1(bool accel, const AngleStretch* s, std::size_t n, const double* x, double* theta) noexcept {
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t i = s[r].from; i < s[r].to; ++i) theta[s[r].out + (i - s[r].from)] = AngleOne(accel, s[r], x[i]);
}
void Angles2(bool accel, const AngleStretch* s, std::size_t n, const double* x, double* theta) noexcept {
  if (accel) AnglesW<2, true>(s, n, x, theta);
  else AnglesW<2, false>(s, n, x, theta);
}
bool Bins1(const double* theta, std::size_t count, const BinGeometry& g, double scale, std::int32_t* bin, double* offset,
           std::uint32_t* fraction) noexcept {
  bool any = false;
  for (std::size_t k = 0; k < count; ++k) any = BinAndFractionOne(theta[k], g, scale, bin[k], offset[k], fraction[k]) || any;
  return any;
}
bool Bins2(const double* theta, std::size_t count, const BinGeometry& g, double scale, std::int32_t* bin, double* offset,
           std::uint32_t* fraction) noexcept {
  return BinsW<2>(theta, count, g, scale, bin, offset, fraction);
}

bool FullRow2(const std::uint32_t* fraction, const std::int32_t* lo, const std::int32_t* hi, const double* c,
              std::size_t count, double scale, float* value) noexcept {
  return FullRowW<2>(fraction, lo, hi, c, count, scale, value);
}
void Squares2(const float* const col[4], std::int64_t rows, const double mean[4], double sum2[4]) noexcept {
  SquaresW<2>(col, rows, mean, sum2);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TIPREX_AVX_LANES 1
// Compiled for AVX (not AVX2, and without FMA: no contraction either way), called only
// where the processor and the system run it.
__attribute__((target("avx"))) void Angles4(bool accel, const AngleStretch* s, std::size_t n, const double* x,
                                            double* theta) noexcept {
  if (accel) AnglesW<4, true>(s, n, x, theta);
  else AnglesW<4, false>(s, n, x, theta);
}
__attribute__((target("avx"))) bool Bins4(const double* theta, std::size_t count, const BinGeometry& g, double scale,
                                          std::int32_t* bin, double* offset, std::uint32_t* fraction) noexcept {
  return BinsW<4>(theta, count, g, scale, bin, offset, fraction);
}
__attribute__((target("avx"))) bool FullRow4(const std::uint32_t* fraction, const std::int32_t* lo,
                                             const std::int32_t* hi, const double* c, std::size_t count,
                                             double scale, float* value) noexcept {
  return FullRowW<4>(fraction, lo, hi, c, count, scale, value);
}
#endif

int Widest() noexcept {
#ifdef TIPREX_AVX_LANES
  if (__builtin_cpu_supports("avx")) return 4;
#endif
  return 2;
}

}  // namespace

int WidestLanes() noexcept {
  static const int widest = Widest();
  return widest;
}

void StretchAngles(int lanes, bool accel, const AngleStretch* s, std::size_t n, const double* x, double* theta) noexcept {
  if (lanes <= 1) return Angles1(accel, s, n, x, theta);
#ifdef TIPREX_AVX_LANES
  if (lanes >= 4 && WidestLanes() >= 4) return Angles4(accel, s, n, x, theta);
#endif
  Angles2(accel, s, n, x, theta);
}

bool BinsAndFractions(int lanes, const double* theta, std::size_t count, const BinGeometry& g, double scale,
                      std::int32_t* bin, double* offset, std::uint32_t* fraction) noexcept {
  if (lanes <= 1) return Bins1(theta, count, g, scale, bin, offset, fraction);
#ifdef TIPREX_AVX_LANES
  if (lanes >= 4 && WidestLanes() >= 4) return Bins4(theta, count, g, scale, bin, offset, fraction);
#endif
  return Bins2(theta, count, g, scale, bin, offset, fraction);
}

bool FullRow(int lanes, const std::uint32_t* fraction, const std::int32_t* lo, const std::int32_t* hi, const double* c,
             std::size_t count, double scale, float* value) noexcept {
#ifdef TIPREX_AVX_LANES
  if (lanes >= 4 && WidestLanes() >= 4) return FullRow4(fraction, lo, hi, c, count, scale, value);
#endif
  if (lanes <= 1) return FullRow1(fraction, lo, hi, c, count, scale, value);
  return FullRow2(fraction, lo, hi, c, count, scale, value);
}

void SquaredDeviations4(int lanes, const float* const col[4], std::int64_t rows, const double mean[4],
                        double sum2[4]) noexcept {
  // Two lanes at most: four measured slower here (the scan waits on memory either way).
  if (lanes <= 1) return Squares1(col, rows, mean, sum2);
  Squares2(col, rows, mean, sum2);
}

}  // namespace tiprex::analysis::vibration
