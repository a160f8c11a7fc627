#include "analysis/vibration/MarkKernels.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tiprex::analysis::vibration {

namespace {

constexpr double kTwoPi = ShaftAngleSpline::kTwoPi;
constexpr double kShift = 4503599627370496.0;  // 2^52: x + 2^52 − 2^52 rounds x to an integer
constexpr double kTopFraction = 4294967295.0;

// Vectors of W doubles and of W 32-bit integers. The arithmetic on them is lane by lane;
// W = 2 fills one SSE2 register, W = 4 one AVX register.
template <int W>
struct Lanes;
template <>
struct Lanes<2> {
  using D = double __attribute__((vector_size(16)));
  using I = std::int32_t __attribute__((vector_size(8)));
};
template <>
struct Lanes<4> {
  using D = double __attribute__((vector_size(32)));
  using I = std::int32_t __attribute__((vector_size(16)));
};

// One lane: the expressions every wider lane repeats.
double AngleOne(bool accel, const AngleStretch& s, double x) noexcept {
  return accel ? ShaftAngleSpline::Angle(s.rev, x) : kTwoPi * (x - s.start) / s.length;
}
void BinAndFractionOne(double t, const BinGeometry& g, double scale, std::int32_t& bin, double& offset,
                       std::uint32_t& fraction) noexcept {
  const auto i = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(t * g.inverse), 0, g.top);
  bin = static_cast<std::int32_t>(i);
  offset = t - (static_cast<double>(i) + 0.5) * g.width;
  const double f = (t * scale + kShift) - kShift;  // not folded: the build keeps IEEE arithmetic
  fraction = f <= 0 ? 0u : f >= kTopFraction ? 4294967295u : static_cast<std::uint32_t>(f);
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
[[gnu::always_inline]] inline void BinsW(const double* theta, std::size_t count, const BinGeometry& g, double scale,
                                         std::int32_t* bin, double* offset, std::uint32_t* fraction) noexcept {
  using D = typename Lanes<W>::D;
  using I = typename Lanes<W>::I;
  const auto top = static_cast<double>(g.top);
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
    f = f > 0.0 ? f : 0.0;
    f = f < kTopFraction ? f : kTopFraction;
    // An integer below 2^32 passes the signed conversion shifted by 2^31, exactly.
    I w = __builtin_convertvector(f - 2147483648.0, I);
    w ^= std::numeric_limits<std::int32_t>::min();
    std::memcpy(fraction + k, &w, sizeof w);
  }
  for (; k < count; ++k) BinAndFractionOne(theta[k], g, scale, bin[k], offset[k], fraction[k]);
}

void Angles1(bool accel, const AngleStretch* s, std::size_t n, const double* x, double* theta) noexcept {
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t i = s[r].from; i < s[r].to; ++i) theta[s[r].out + (i - s[r].from)] = AngleOne(accel, s[r], x[i]);
}
void Angles2(bool accel, const AngleStretch* s, std::size_t n, const double* x, double* theta) noexcept {
  if (accel) AnglesW<2, true>(s, n, x, theta);
  else AnglesW<2, false>(s, n, x, theta);
}
void Bins1(const double* theta, std::size_t count, const BinGeometry& g, double scale, std::int32_t* bin, double* offset,
           std::uint32_t* fraction) noexcept {
  for (std::size_t k = 0; k < count; ++k) BinAndFractionOne(theta[k], g, scale, bin[k], offset[k], fraction[k]);
}
void Bins2(const double* theta, std::size_t count, const BinGeometry& g, double scale, std::int32_t* bin, double* offset,
           std::uint32_t* fraction) noexcept {
  BinsW<2>(theta, count, g, scale, bin, offset, fraction);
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
__attribute__((target("avx"))) void Bins4(const double* theta, std::size_t count, const BinGeometry& g, double scale,
                                          std::int32_t* bin, double* offset, std::uint32_t* fraction) noexcept {
  BinsW<4>(theta, count, g, scale, bin, offset, fraction);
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

void BinsAndFractions(int lanes, const double* theta, std::size_t count, const BinGeometry& g, double scale,
                      std::int32_t* bin, double* offset, std::uint32_t* fraction) noexcept {
  if (lanes <= 1) return Bins1(theta, count, g, scale, bin, offset, fraction);
#ifdef TIPREX_AVX_LANES
  if (lanes >= 4 && WidestLanes() >= 4) return Bins4(theta, count, g, scale, bin, offset, fraction);
#endif
  Bins2(theta, count, g, scale, bin, offset, fraction);
}

}  // namespace tiprex::analysis::vibration
