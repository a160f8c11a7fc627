#include "analysis/vibration/BladeVibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/Simulator.h"
#include "analysis/vibration/SeriesMath.h"
#include "ExpectThrow.h"
#include "PassportBytes.h"
#include "TestData.h"
#include "RecordingBuilder.h"
#include "recording/Errors.h"
#include "recording/GateFile.h"
#include "recording/Passport.h"
#include "recording/RecordingFormats.h"

using namespace tiprex;
using namespace tiprex::analysis::vibration;
using tiprex::testing::Throws;

namespace {

constexpr double kPi = 3.141592653589793238462643383279;
constexpr double kTwoPi = 2 * kPi;

double Wrap2Pi(double x) {
  x = std::fmod(x, kTwoPi);
  return x < 0 ? x + kTwoPi : x;
}

// A rotor of known truth. The shaft turns with constant acceleration from omega0 at t = 0
// (tacho mark 0 there); blade b sits at bladeDeg[b] on the disc, probe p at probeDeg[p] in
// the casing, both in the direction of rotation, so that the blade reaches the probe at
// shaft angle probeDeg − bladeDeg (mod 360°), earlier by x/R when its tip is x ahead.
// Marks are stamped with a 40 MHz counter that starts at `start` and wraps.
struct Rotor {
  double tickHz = 40e6;
  double omega0 = kTwoPi * 50;  // 3000 rpm
  double alpha = 0;             // rad/s²
  int revs = 300;
  std::vector<double> bladeDeg{3, 33, 95, 140, 181, 250, 301};
  std::vector<double> probeDeg{0, 12, 47};
  double radiusMm = 400;
  std::uint32_t start = 1000;
  std::function<double(int b, int p, int n)> deflUm;  // the tip's lead in revolution row n

  double TimeAt(double phi) const {
    return alpha == 0 ? phi / omega0 : (-omega0 + std::sqrt(omega0 * omega0 + 2 * alpha * phi)) / alpha;
  }
  // The shaft speed of revolution n (2π over its period).
  double Omega(int n) const { return kTwoPi / (TimeAt(kTwoPi * (n + 1)) - TimeAt(kTwoPi * n)); }
  double Nominal(int b, int p) const { return Wrap2Pi((probeDeg[static_cast<std::size_t>(p)] - bladeDeg[static_cast<std::size_t>(b)]) * kPi / 180); }
  double Defl(int b, int p, int n) const { return deflUm ? deflUm(b, p, n) : 0.0; }
  // The true arrival angle of blade b at probe p in row n (may leave [0, 2π) near the tacho).
  double TrueAoa(int b, int p, int n) const { return Nominal(b, p) - Defl(b, p, n) / (radiusMm * 1000); }
  std::int64_t Ticks(double t) const { return std::llround(t * tickHz); }
};

struct Event {
  std::int64_t ticks;
  std::uint8_t ch;
};

// Tacho on code 0, probe p on code p + 1, merged in time order.
std::vector<Event> Events(const Rotor& r) {
  std::vector<Event> ev;
  for (int k = 0; k <= r.revs; ++k) ev.push_back({r.Ticks(r.TimeAt(kTwoPi * k)), 0});
  for (int n = 0; n < r.revs; ++n)
    for (int b = 0; b < static_cast<int>(r.bladeDeg.size()); ++b)
      for (int p = 0; p < static_cast<int>(r.probeDeg.size()); ++p)
        ev.push_back({r.Ticks(r.TimeAt(kTwoPi * n + r.TrueAoa(b, p, n))), static_cast<std::uint8_t>(p + 1)});
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.ticks < b.ticks; });
  return ev;
}

// Removes the first probe mark at or after position i.
void EraseProbeMark(std::vector<Event>& ev, std::size_t i) {
  while (ev[i].ch == 0) ++i;
  ev.erase(ev.begin() + static_cast<std::ptrdiff_t>(i));
}

recording::Recording Build(const Rotor& r, const std::vector<Event>& ev) {
  std::vector<tiprex::testing::M> marks;
  for (const auto& e : ev) marks.push_back({e.ch, static_cast<std::uint32_t>(r.start + e.ticks)});
  return tiprex::testing::MakeRecording(marks);
}

VibrationOptions Options(const Rotor& r) {
  VibrationOptions o;
  o.tachoChannel = 1;
  for (std::size_t p = 0; p < r.probeDeg.size(); ++p) o.probes.push_back(static_cast<int>(p) + 2);
  o.blades = static_cast<int>(r.bladeDeg.size());
  o.radiusMm = r.radiusMm;
  o.keepPerRev = true;
  return o;
}

// Result blade (0-based) of each physical blade, from the reference probe's zero angles.
std::vector<int> BladeMap(const Rotor& r, const VibrationResult& res) {
  std::vector<int> map(r.bladeDeg.size(), -1);
  for (std::size_t b = 0; b < r.bladeDeg.size(); ++b)
    for (std::size_t k = 0; k < res.blades.size(); ++k)
      if (std::abs(std::remainder(res.blades[k].zeroRad[0] - r.Nominal(static_cast<int>(b), 0), kTwoPi)) < 0.02)
        map[b] = static_cast<int>(k);
  return map;
}

// Largest |aoa − truth| over every present cell, and the number of gaps.
struct AoaCheck {
  double worst = 0;
  std::size_t gaps = 0;
};
AoaCheck CompareAoa(const Rotor& r, const VibrationResult& res, const std::function<double(int, int, int)>& truth) {
  AoaCheck c;
  const auto map = BladeMap(r, res);
  const auto& t = res.perRev;
  for (int b = 0; b < static_cast<int>(r.bladeDeg.size()); ++b) {
    EXPECT_GE(map[static_cast<std::size_t>(b)], 0) << "blade " << b << " not found";
    if (map[static_cast<std::size_t>(b)] < 0) continue;
    for (int p = 0; p < t.probes; ++p)
      for (int n = 0; n < r.revs; ++n) {
        const float v = t.aoaRad[t.Index(map[static_cast<std::size_t>(b)], p, n)];
        if (std::isnan(v)) {
          ++c.gaps;
          continue;
        }
        c.worst = std::max(c.worst, std::abs(v - truth(b, p, n)));
      }
  }
  return c;
}

// --- numerical pieces -----------------------------------------------------------------

// Reference values produced at test-writing time with Debian python3-scipy 1.10.1:
//   b, a = scipy.signal.butter(order, wn)
TEST(VibrationMath, ButterworthMatchesTheCommonDesign) {
  struct Case {
    int order;
    double wn;
    std::vector<double> b, a;
  };
  const std::vector<Case> cases = {
      {1, 0.3, {0.33754015188354686, 0.33754015188354686}, {1.0, -0.32491969623290634}},
      {2, 0.3, {0.13110643991662593, 0.26221287983325187, 0.13110643991662593}, {1.0, -0.7477891782585034, 0.27221493792500717}},
      {4, 0.12,
       {0.0008063598650371017, 0.003225439460148407, 0.00483815919022261, 0.003225439460148407, 0.0008063598650371017},
       {1.0, -3.017555238686489, 3.5071937247162053, -1.8475509441185773, 0.3708142159294547}},
  };
  for (const auto& c : cases) {
    const IirFilter f = ButterLowpass(c.order, c.wn);
    ASSERT_EQ(f.b.size(), c.b.size());
    ASSERT_EQ(f.a.size(), c.a.size());
    for (std::size_t i = 0; i < c.b.size(); ++i) {
      EXPECT_NEAR(f.b[i], c.b[i], 1e-14) << "order " << c.order << " b" << i;
      EXPECT_NEAR(f.a[i], c.a[i], 1e-13) << "order " << c.order << " a" << i;
    }
    // Order 1 in closed form as well: the pole at (1 − K)/(1 + K), K = tan(π·wn/2).
    if (c.order == 1) {
      const double k = std::tan(kPi * c.wn / 2);
      EXPECT_NEAR(f.a[1], (k - 1) / (k + 1), 1e-15);
      EXPECT_NEAR(f.b[0], k / (k + 1), 1e-15);
    }
  }
}

// The series the filter references below were computed on: sin(0.7 i) + 0.005 i² with a
// step of +1 at i = 9.
std::vector<double> FilterInput() {
  std::vector<double> x;
  for (int i = 0; i < 24; ++i) x.push_back(std::sin(0.7 * i) + 0.05 * i * i / 10 + (i == 9 ? 1 : 0));
  return x;
}

// Reference: scipy.signal.filtfilt(*scipy.signal.butter(2, 0.3), x) (padtype odd, padlen 9),
// and scipy.ndimage.gaussian_filter1d(x, 1.5) / (x[:5], 2.0) (mode reflect, truncate 4),
// python3-scipy 1.10.1.
TEST(VibrationMath, ForwardBackwardAndGaussianMatchTheCommonLibraries) {
  const std::vector<double> ff = {
      -9.333994965027292e-05, 0.5187762778327213, 0.8006632251122882, 0.72035644199578, 0.32719752076329056,
      -0.16961788632573752,   -0.48969236096200414, -0.4151627357033392, 0.06848135411117776, 0.7313575909947844,
      1.2681699126857529,     1.504727379099399,  1.4169021906691086, 1.0810098057959507, 0.6719514139680375,
      0.41923014132692804,    0.5013432715725876, 0.95368994760666,   1.6460654049135557, 2.3421543982522977,
      2.8089342772499046,     2.918325684789374,  2.6898693787655263, 2.2634882914899666};
  std::vector<double> x = FilterInput();
  std::vector<double> scratch;
  FiltFilt(ButterLowpass(2, 0.3), x.data(), x.size(), scratch);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], ff[i], 1e-12) << i;

  const std::vector<double> g = {
      0.3982320333420734, 0.5305243298776088, 0.6363504551303969, 0.5604256956576851, 0.2861082498352062,
      -0.05823082504218911, -0.27498869294084005, -0.2005327457770006, 0.18045850952640596, 0.6919005459637061,
      1.1027923677750078, 1.2950037578993876, 1.2596898952370168, 1.0477199336502745, 0.7810984432687167,
      0.6294271763289558, 0.7270131747670767, 1.1000566452012224, 1.650646405556638, 2.2024049843687257,
      2.5847376585986233, 2.717910435196798, 2.6573213821763244, 2.5584870765563155};
  const std::vector<double> in = FilterInput();
  std::vector<double> y(in.size());
  GaussianSmooth(GaussianKernel(1.5), in.data(), y.data(), in.size());
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], g[i], 1e-13) << i;
  // A run shorter than the kernel mirrors again and again.
  const std::vector<double> g5 = {0.485281081141992, 0.5432359549480641, 0.6151359853688549, 0.6600022876609409,
                                  0.6742096249110785};
  GaussianSmooth(GaussianKernel(2.0), in.data(), y.data(), 5);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(y[i], g5[i], 1e-13) << i;

  // Runs not longer than the padding (3·3 samples for order 2) are left as they are.
  std::vector<double> shortRun(in.begin(), in.begin() + 9);
  FiltFilt(ButterLowpass(2, 0.3), shortRun.data(), shortRun.size(), scratch);
  EXPECT_EQ(shortRun, std::vector<double>(in.begin(), in.begin() + 9));
}

// Medians of many single-precision values (the selection by buckets) equal the median of
// the sorted values: odd and even counts, ties, negatives, the middle pair split across
// buckets.
TEST(VibrationMath, MedianOfManyFloatsIsExact) {
  std::vector<std::vector<float>> cases;
  std::vector<float> a;
  for (int i = 0; i < 100001; ++i) a.push_back(static_cast<float>(std::sin(i * 0.37) * 1000 + (i % 7 == 0 ? -3000 : 0)));
  cases.push_back(a);
  a.pop_back();
  cases.push_back(a);  // even
  std::vector<float> split(70000, -1.0f);
  split.resize(140000, 1.0e6f);  // lower middle −1, upper 10⁶: far apart
  cases.push_back(split);
  std::vector<float> ties(90000, 2.5f);
  ties[5] = -7;
  cases.push_back(ties);
  for (auto& c : cases) {
    std::vector<float> sorted = c;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t m = sorted.size() / 2;
    const double expected = sorted.size() % 2 ? sorted[m] : 0.5 * (static_cast<double>(sorted[m - 1]) + sorted[m]);
    std::vector<float> work = c;
    EXPECT_EQ(MedianInPlace(work), expected) << c.size();
  }
}

// The zero-phase filter is the Butterworth low-pass squared, |H|² = 1 / (1 + (tan(πf/2) /
// tan(πwn/2))^2N), at every order and cut-off the options allow: a sine deep in the run
// comes out scaled by it, a constant unchanged. High orders at low cut-offs included, where
// the polynomial coefficients no longer carry the filter (order 10 at 0.01 came out
// unstable, 10¹⁷ µm from a 900 µm input; order 9 at 0.01 with a gain of 1.45 at zero
// frequency) and the filter runs as sections; the runs side by side give the same.
TEST(VibrationMath, ForwardBackwardGainIsTheButterworthSquared) {
  struct Case {
    int order;
    double wn;
  };
  for (const Case c : {Case{2, 0.3}, Case{4, 0.12}, Case{3, 0.0005}, Case{6, 0.01}, Case{9, 0.01}, Case{10, 0.01},
                       Case{10, 0.002}, Case{10, 0.9}}) {
    const IirFilter f = ButterLowpass(c.order, c.wn);
    const double settle = 400 + 80 / c.wn;  // samples for the ends' transients to die out
    const auto n = static_cast<std::size_t>(4 * settle);
    std::vector<double> scratch;
    for (const double ratio : {0.5, 0.9, 1.0, 1.1}) {
      const double freq = c.wn * ratio;  // relative to Nyquist: radians per sample π·freq
      std::vector<float> lane(n);
      for (std::size_t i = 0; i < n; ++i) lane[i] = static_cast<float>(100 + 300 * std::sin(kPi * freq * static_cast<double>(i)));
      std::vector<double> x(lane.begin(), lane.end());
      FiltFilt(f, x.data(), n, scratch);
      const double gain = 1 / (1 + std::pow(std::tan(kPi * freq / 2) / std::tan(kPi * c.wn / 2), 2 * c.order));
      for (auto i = static_cast<std::size_t>(settle); i < n - static_cast<std::size_t>(settle); ++i)
        ASSERT_NEAR(x[i], 100 + 300 * gain * std::sin(kPi * freq * static_cast<double>(i)), 1e-3)
            << "order " << c.order << ", wn " << c.wn << ", f/wn " << ratio << ", sample " << i;
      ForwardBackwardRuns runs(f);
      runs.Add(lane.data(), lane.data(), n);
      runs.Flush();
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(lane[i], static_cast<float>(x[i])) << "order " << c.order << ", sample " << i;
    }
  }
}

// Near the Nyquist frequency a high order's poles crowd round z = −1 and the rounded
// coefficients of a no longer carry them: the forward-backward run of such a design runs
// away or is no longer the Butterworth filter, and the options check refuses it, naming
// the order and cut-off. Sound designs (the low cut-offs run as sections among them) pass
// and give the filter's gain.
TEST(VibrationMath, UnsoundButterworthDesignsAreRefused) {
  struct Case {
    int order;
    double wn;
    bool sound;
  };
  for (const Case c : {Case{2, 0.3, true}, Case{10, 0.9, true}, Case{10, 0.01, true}, Case{5, 0.99, true},
                       Case{9, 0.95, true}, Case{3, 0.995, true}, Case{10, 0.99, false}, Case{10, 0.999, false},
                       Case{10, 0.97, false}, Case{8, 0.995, false}, Case{6, 0.999, false}, Case{4, 0.9999, false}}) {
    const std::string what = "order " + std::to_string(c.order) + ", wn " + std::to_string(c.wn);
    EXPECT_EQ(ButterPoleShift(c.order, c.wn) <= kMaxButterPoleShift, c.sound) << what;
    VibrationOptions o;
    o.tachoChannel = 1;
    o.probes = {2};
    o.butterOrder = c.order;
    o.butterWn = c.wn;
    if (c.sound) {
      EXPECT_NO_THROW(CheckVibrationOptions(o)) << what;
    } else {
      std::ostringstream wn;
      wn << c.wn;
      EXPECT_TRUE(Throws<recording::RangeError>([&] { CheckVibrationOptions(o); },
                                                "фильтр Баттерворта порядка " + std::to_string(c.order) + " со срезом " +
                                                    wn.str() + " неустойчив в вычислениях: понизьте порядок или частоту среза"))
          << what;
    }
    // What the check stands for: a tone at half the cut-off comes through with the
    // Butterworth gain (squared, forward and backward) when sound; a refused design's (b, a)
    // form runs away, or misses the gain by ten thousand times more.
    const IirFilter f = ButterLowpass(c.order, c.wn);
    const double freq = c.wn / 2;
    const auto n = std::size_t{20000};
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = 300 * std::sin(kPi * freq * static_cast<double>(i));
    std::vector<double> scratch;
    FiltFilt(f, x.data(), n, scratch);
    const double gain = 1 / (1 + std::pow(std::tan(kPi * freq / 2) / std::tan(kPi * c.wn / 2), 2 * c.order));
    double worst = 0;
    for (std::size_t i = n / 4; i < 3 * n / 4; ++i)
      worst = std::max(worst, std::isfinite(x[i]) ? std::abs(x[i] - 300 * gain * std::sin(kPi * freq * static_cast<double>(i)))
                                                  : std::numeric_limits<double>::infinity());
    if (c.sound) EXPECT_LT(worst, 1e-3) << what;
    else EXPECT_GT(worst, 0.03) << what;
  }
}

// Should a filter ever give an infinite or NaN value (a recursion that runs away), the
// runs are refused rather than handed on: in the lanes of the low orders and through the
// one-run path of the higher ones alike.
TEST(VibrationMath, ARunawayFilterIsRefusedNotPassedOn) {
  for (const std::size_t order : {std::size_t{1}, std::size_t{5}}) {
    IirFilter f;
    f.b.assign(order + 1, 0.0);
    f.a.assign(order + 1, 0.0);
    f.b[0] = 1;
    f.a[0] = 1;
    f.a[1] = -1.5;  // a pole at 1.5
    // (A constant would start in the steady state and never stir the pole.)
    std::vector<float> run(3000), out(3000);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<float>(i % 7);
    ForwardBackwardRuns filter(f);
    filter.Add(run.data(), out.data(), run.size());
    EXPECT_TRUE(Throws<recording::RangeError>([&] { filter.Flush(); },
                                              "фильтр Баттерворта дал нечисловые значения (порядок " + std::to_string(order) +
                                                  "): понизьте порядок фильтра или частоту среза"))
        << "order " << order;
  }
}

// Runs filtered side by side give, bit for bit, what FiltFilt gives each alone (rounded to
// single): runs of unequal lengths in groups of four and of two (the common stretch, two
// lanes to a vector, and each one's rest), a run not longer than the padding (left as it
// is), a run filtered in place, more runs than one group holds, and every order (1-4 run
// in lanes, 5 through FiltFilt itself); with working memory lent to the filter too, which
// holds the short runs and not the long ones (those take the filter's own).
TEST(VibrationMath, RunsSideBySideMatchTheForwardBackwardFilter) {
  for (int order = 1; order <= 5; ++order)
    for (const bool lend : {false, true}) {
      const IirFilter f = ButterLowpass(order, 0.3);
      const std::size_t pad = FiltFiltPadLength(f);
      std::vector<std::vector<float>> runs;
      for (std::size_t len : {std::size_t{1000}, std::size_t{37}, pad, pad + 1, std::size_t{999}, std::size_t{64},
                              std::size_t{500}}) {
        std::vector<float> r(len);
        for (std::size_t i = 0; i < len; ++i) r[i] = static_cast<float>(30 * std::sin(0.21 * static_cast<double>(i) + len) + 0.5 * i);
        runs.push_back(r);
      }
      std::vector<std::vector<float>> out(runs.size());
      ForwardBackwardRuns filter(f);
      std::vector<double> lent(filter.LendSize(100), -7.0);
      if (lend) filter.Lend(lent.data(), lent.size());
      for (std::size_t k = 0; k < runs.size(); ++k) {
        if (k == 4) {
          out[k] = runs[k];
          filter.Add(out[k].data(), out[k].data(), out[k].size());  // in place
        } else {
          out[k].assign(runs[k].size(), -1.0f);
          filter.Add(runs[k].data(), out[k].data(), runs[k].size());
        }
      }
      filter.Flush();
      std::vector<double> scratch;
      for (std::size_t k = 0; k < runs.size(); ++k) {
        std::vector<double> alone(runs[k].begin(), runs[k].end());
        FiltFilt(f, alone.data(), alone.size(), scratch);
        for (std::size_t i = 0; i < alone.size(); ++i)
          ASSERT_EQ(out[k][i], static_cast<float>(alone[i]))
              << "order " << order << (lend ? ", lent" : "") << ", run " << k << ", sample " << i;
      }
    }
}

// The peak-to-peak across the probes equals the spread of the present values of each
// revolution when enough are present (two, or every probe), bit for bit: gaps in every lane of the four-revolution groups and in the
// revolutions after the last whole group, a revolution with a single present value (no
// spread: a gap) or none, ties of −0 and +0, and one probe (the magnitude, −0 giving +0).
TEST(VibrationMath, PeakToPeakIsTheSpreadOfThePresentValues) {
  const float gap = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t probes = 1; probes <= 5; ++probes)
    for (std::size_t n : {std::size_t{3}, std::size_t{8}, std::size_t{23}}) {
      std::vector<float> f(probes * n);
      for (std::size_t p = 0; p < probes; ++p)
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t k = p * n + i;
          f[k] = static_cast<float>(std::sin(1.3 * static_cast<double>(k)) * 40 - 3);
          if ((i + 2 * p) % 5 == 0) f[k] = gap;
          if (i == 6) f[k] = p % 2 ? -0.0f : 0.0f;  // the spread of ±0 is +0
        }
      if (n > 7)
        for (std::size_t p = 0; p < probes; ++p) f[p * n + 7] = p == 1 ? 12.5f : gap;  // one value present
      if (n > 4)
        for (std::size_t p = 0; p < probes; ++p) f[p * n + 4] = gap;  // none
      for (std::size_t need : {std::size_t{2}, probes}) {
      std::vector<float> pk(n, -1.0f);
      PeakToPeak(f.data(), probes, n, pk.data(), need);
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<float> present;
        for (std::size_t p = 0; p < probes; ++p)
          if (!std::isnan(f[p * n + i])) present.push_back(f[p * n + i]);
        const auto [lo, hi] = std::minmax_element(present.begin(), present.end());
        const std::string where = std::to_string(probes) + " probes, revolution " + std::to_string(i);
        if (probes == 1 && present.size() == 1) {
          EXPECT_EQ(pk[i], std::abs(present[0])) << where;
          EXPECT_FALSE(std::signbit(pk[i])) << where;
        } else if (probes > 1 && present.size() >= std::max<std::size_t>(need, 2)) {
          EXPECT_EQ(pk[i], *hi - *lo) << where;
          EXPECT_FALSE(std::signbit(pk[i])) << where;
        } else {
          EXPECT_TRUE(std::isnan(pk[i])) << where;
        }
      }
      }
    }
}

// The noise floor's robust σ of the steps equals RobustSigmaInPlace over the gathered steps,
// bit for bit: few steps (gathered), many with gaps (the sample's brackets), an odd and an
// even count, negative steps around runs of gaps of every length, and data whose every sampled step is the same value while the others are not
// (the brackets miss: the radix selection answers), and no steps at all; through the
// passes of four steps at a time and of sixteen (where the processor runs them).
TEST(VibrationMath, RobustSigmaOfStepsMatchesTheGatheredSteps) {
  const float gap = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::vector<float>> cases;
  std::vector<float> few(5000);
  for (std::size_t i = 0; i < few.size(); ++i) few[i] = static_cast<float>(std::sin(0.7 * i) * 12 + (i % 11 == 0 ? 40 : 0));
  cases.push_back(few);
  std::vector<float> many(300001);
  for (std::size_t i = 0; i < many.size(); ++i)
    many[i] = static_cast<float>(100 * std::sin(0.001 * i) + 3 * std::sin(1.7 * i) + (i % 13 == 0 ? 9 : 0));
  for (std::size_t i = 500; i < many.size(); i += 7919) many[i] = gap;
  cases.push_back(many);
  many.pop_back();
  cases.push_back(many);
  // The sample takes every (n − 1)/16384-th step: make exactly those steps 0 and the others
  // spread, so that the sample's brackets hold nothing of the middle.
  std::vector<float> hostile(16384 * 20 + 1);
  const std::size_t stride = (hostile.size() - 1) / 16384;
  float level = 0;
  for (std::size_t i = 1; i < hostile.size(); ++i) {
    if ((i - 1) % stride != 0) level += static_cast<float>(1 + (i * 7) % 5);
    hostile[i] = level;
  }
  cases.push_back(hostile);
  // Falling values (negative steps, a negative middle) with runs of gaps of every length
  // from 1 to 17, so that gaps meet the four- and sixteen-step groups at every offset.
  std::vector<float> falling(200003);
  for (std::size_t i = 0; i < falling.size(); ++i)
    falling[i] = static_cast<float>(-0.02 * static_cast<double>(i) + 5 * std::sin(2.3 * i));
  for (std::size_t i = 1000, len = 1; i + len < falling.size(); i += 3001, len = len % 17 + 1)
    std::fill(falling.begin() + static_cast<std::ptrdiff_t>(i), falling.begin() + static_cast<std::ptrdiff_t>(i + len), gap);
  cases.push_back(falling);
  cases.push_back(std::vector<float>(100000, gap));
  for (const auto& c : cases) {
    std::vector<float> steps;
    for (std::size_t i = 1; i < c.size(); ++i)
      if (!std::isnan(c[i]) && !std::isnan(c[i - 1])) steps.push_back(c[i] - c[i - 1]);
    const double expected = steps.empty() ? std::numeric_limits<double>::quiet_NaN() : RobustSigmaInPlace(steps);
    for (const int lanes : {4, WidestStepLanes()}) {
      std::vector<float> scratch;
      const double got = RobustSigmaOfSteps(c.data(), c.size(), scratch, lanes);
      if (std::isnan(expected)) EXPECT_TRUE(std::isnan(got)) << c.size() << ", " << lanes << " lanes";
      else EXPECT_EQ(got, expected) << c.size() << ", " << lanes << " lanes";
    }
  }
}

// Series for the running medians, of five kinds: many ties, a zigzag, a slow rise in tiny
// steps, outliers, one step.
std::vector<double> MedianSeries(std::mt19937& random, std::size_t n, int kind) {
  std::vector<double> p(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: p[i] = 1000.0 + static_cast<double>(random() % 7); break;
      case 1: p[i] = static_cast<double>(i % 2 ? i : n - i); break;
      case 2: p[i] = 1e6 + static_cast<double>(i) * 1e-7; break;
      case 3: p[i] = static_cast<double>(random()) * (random() % 5 == 0 ? 100.0 : 1.0); break;
      default: p[i] = i < n / 2 ? 3.0 : 1.0; break;
    }
  }
  return p;
}

// The running median against its definition (the window gathered and the middle picked):
// lengths around the window and its eleven-step round, the ends held at the nearest value,
// runs of equal values entering and leaving, and values that change by large and tiny
// amounts.
TEST(VibrationMath, RunningMedianOfElevenIsTheWindowsMedian) {
  std::mt19937 random(5);
  for (const std::size_t n : {1u, 2u, 5u, 10u, 11u, 12u, 21u, 22u, 23u, 1000u}) {
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE("length " + std::to_string(n) + ", series " + std::to_string(kind));
      const std::vector<double> p = MedianSeries(random, n, kind);
      const std::vector<double> got = RunningMedian11(p);
      ASSERT_EQ(got.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> window;
        for (long k = static_cast<long>(i) - 5; k <= static_cast<long>(i) + 5; ++k)
          window.push_back(p[static_cast<std::size_t>(std::clamp<long>(k, 0, static_cast<long>(n) - 1))]);
        std::nth_element(window.begin(), window.begin() + 5, window.end());
        ASSERT_EQ(got[i], window[5]) << "at " << i;
      }
    }
  }
  EXPECT_TRUE(RunningMedian11({}).empty());
}

// The running median of any width against its definition: both ways of keeping the window
// (a sorted window slid along up to 256 on each side, ranks in a Fenwick tree beyond), widths
// on both sides of that switch, series shorter than the window (every value the nearest end
// many times over), and the five kinds of series above.
TEST(VibrationMath, RunningMedianOfAnyWidthIsTheWindowsMedian) {
  std::mt19937 random(9);
  for (const std::int64_t h : {0, 1, 5, 60, 256, 257, 600, 1500}) {
    for (const std::size_t n : {1u, 2u, 7u, 700u, 2500u}) {
      for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE("half width " + std::to_string(h) + ", length " + std::to_string(n) + ", series " +
                     std::to_string(kind));
        const std::vector<double> p = MedianSeries(random, n, kind);
        const std::vector<double> got = RunningMedian(p, h);
        ASSERT_EQ(got.size(), n);
        std::vector<double> window;
        for (std::size_t i = 0; i < n; ++i) {
          window.clear();
          for (std::int64_t k = static_cast<std::int64_t>(i) - h; k <= static_cast<std::int64_t>(i) + h; ++k)
            window.push_back(p[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, static_cast<std::int64_t>(n) - 1))]);
          std::nth_element(window.begin(), window.begin() + h, window.end());
          ASSERT_EQ(got[i], window[static_cast<std::size_t>(h)]) << "at " << i;
        }
      }
    }
  }
  EXPECT_TRUE(RunningMedian({}, 600).empty());
}

// The wrapped angles are the library's remainder and fmod bit for bit (sign of zero
// included), on the fast path's edges (±π, ±2π, 4π, their neighbours) and on random
// angles within and beyond a turn.
TEST(VibrationMath, WrappedAnglesAreTheLibrarysBitForBit) {
  const auto wrapPi = [](double x) {
    x = std::remainder(x, kWrapTwoPi);
    return x <= -kWrapPi ? x + kWrapTwoPi : x;
  };
  const auto wrap2Pi = [](double x) {
    x = std::fmod(x, kWrapTwoPi);
    return x < 0 ? x + kWrapTwoPi : x;
  };
  std::vector<double> xs = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY, 1e300, -1e-300};
  for (const double edge : {kWrapPi, kWrapTwoPi, 2 * kWrapTwoPi, 3 * kWrapPi})
    for (const double sign : {1.0, -1.0})
      for (const double x : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2 * edge)}) xs.push_back(sign * x);
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> turn(-2 * kWrapTwoPi, 2 * kWrapTwoPi), far(-1e4, 1e4);
  for (int i = 0; i < 200000; ++i) xs.push_back(i % 10 ? turn(random) : far(random));
  const auto same = [](double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  for (const double x : xs) {
    ASSERT_TRUE(same(WrapPi(x), wrapPi(x))) << std::hexfloat << x;
    ASSERT_TRUE(same(Wrap2Pi(x), wrap2Pi(x))) << std::hexfloat << x;
  }
}

// A constant angular acceleration makes the shaft angle a parabola in time, which the
// not-a-knot spline reproduces exactly; the ends (two and three instants) too.
TEST(VibrationMath, ShaftSplineIsExactForConstantAcceleration) {
  for (int count : {2, 3, 4, 5, 40}) {
    const double w0 = 300, a = 4000;  // rad/s, rad/s²
    std::vector<double> t;
    for (int k = 0; k < count; ++k) t.push_back((-w0 + std::sqrt(w0 * w0 + 2 * a * kTwoPi * k)) / a * 1e6);  // µs
    ShaftAngleSpline s;
    s.Build(t);
    for (int k = 0; k + 1 < count; ++k)
      for (double f : {0.0, 0.1, 0.37, 0.5, 0.93}) {
        const double tt = t[static_cast<std::size_t>(k)] + f * (t[static_cast<std::size_t>(k) + 1] - t[static_cast<std::size_t>(k)]);
        const double sec = tt * 1e-6;
        const double truth = w0 * sec + 0.5 * a * sec * sec - kTwoPi * k;
        if (count == 2) {
          EXPECT_NEAR(s.Angle(static_cast<std::size_t>(k), tt), kTwoPi * f, 1e-12);  // a line through two
        } else {
          EXPECT_NEAR(s.Angle(static_cast<std::size_t>(k), tt), truth, 1e-9) << count << " instants, k " << k << " f " << f;
        }
      }
  }
}

// --- the chain on rotors of known truth ----------------------------------------------

// On a ramp the accel model is exact to the tick rounding; the constant-speed model is off
// by ½·ΔΩ·T·f(1 − f) (ΔΩ the speed gained over the revolution, f its fraction).
TEST(BladeVibration, AccelAoaIsExactAndLinearIsOffByTheRampTerm) {
  Rotor r;
  r.alpha = 200;  // rad/s²: 3000 rpm gains about 4 rad/s per revolution
  r.revs = 200;
  const auto rec = Build(r, Events(r));
  const double rounding = 2.0 * r.Omega(r.revs - 1) / r.tickHz;  // two ticks of shaft angle

  VibrationOptions o = Options(r);
  const auto accel = AnalyseBladeVibration(rec, o);
  EXPECT_EQ(accel.revolutions, r.revs);
  const auto ca = CompareAoa(r, accel, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
  EXPECT_EQ(ca.gaps, 0u);
  EXPECT_LT(ca.worst, rounding);

  o.aoa = AoaModel::Linear;
  const auto linear = AnalyseBladeVibration(rec, o);
  const auto cl = CompareAoa(r, linear, [&](int b, int p, int n) {
    const double t0 = r.TimeAt(kTwoPi * n), t1 = r.TimeAt(kTwoPi * (n + 1));
    const double f = r.TrueAoa(b, p, n) / kTwoPi;
    const double dOmega = r.alpha * (t1 - t0);
    return r.TrueAoa(b, p, n) + 0.5 * dOmega * (t1 - t0) * f * (1 - f);
  });
  EXPECT_LT(cl.worst, rounding);
  // The ramp term itself is far above the rounding, so the two checks tell the models apart.
  EXPECT_GT(0.5 * r.alpha * std::pow(r.TimeAt(kTwoPi) - r.TimeAt(0), 2) * 0.25, 100 * rounding);

  // Deflections: zero (no vibration) to the rounding, in µm at the tip radius.
  for (float v : accel.perRev.xUm)
    ASSERT_LT(std::abs(v), rounding * r.radiusMm * 1000 * 2);
}

// Irregular pitch, probes at arbitrary angles, a sinusoidal tip motion per blade: every
// physical blade keeps one number across the probes (stack-plot matching, or the given
// probe angles), the measured probe angles are the true ones and the deflections come back.
TEST(BladeVibration, AlignsProbesAndRecoversDeflections) {
  Rotor r;
  r.bladeDeg = {4, 27, 71, 122, 160, 203, 241, 300, 333};
  r.probeDeg = {0, 18.5, 101, 215};
  r.revs = 400;
  r.omega0 = kTwoPi * 5;  // 300 rpm: a tick of the clock is 0.3 µm of tip travel
  r.deflUm = [](int b, int p, int n) { return 80 * std::sin(0.05 * n + 0.7 * b + 0.3 * p); };
  const auto rec = Build(r, Events(r));
  for (bool angles : {false, true}) {
    VibrationOptions o = Options(r);
    if (angles) o.probeAnglesDeg = r.probeDeg;
    const auto res = AnalyseBladeVibration(rec, o);
    ASSERT_EQ(res.probes.size(), 4u);
    EXPECT_EQ(res.probes[0].alignment, Alignment::Reference);
    for (std::size_t p = 1; p < 4; ++p) {
      EXPECT_EQ(res.probes[p].alignment, angles ? Alignment::ProbeAngles : Alignment::StackPlot);
      EXPECT_NEAR(res.probes[p].measuredAngleDeg, r.probeDeg[p], 0.01) << "probe " << p;
      if (!angles) {
        EXPECT_LT(res.probes[p].secondBestRatio, 0.01);
      }
    }
    const auto map = BladeMap(r, res);
    const auto& t = res.perRev;
    double worst = 0;
    for (int b = 0; b < static_cast<int>(r.bladeDeg.size()); ++b) {
      const int k = map[static_cast<std::size_t>(b)];
      ASSERT_GE(k, 0);
      for (int p = 0; p < 4; ++p) {
        // The zero of each probe is the truth's mean over the run.
        double mean = 0;
        for (int n = 0; n < r.revs; ++n) mean += r.Defl(b, p, n) / r.revs;
        EXPECT_NEAR(std::remainder(res.blades[static_cast<std::size_t>(k)].zeroRad[static_cast<std::size_t>(p)] -
                                       (r.Nominal(b, p) - mean / (r.radiusMm * 1000)), kTwoPi),
                    0, 1e-6);
        for (int n = 0; n < r.revs; ++n)
          worst = std::max(worst, std::abs(t.xUm[t.Index(k, p, n)] - (r.Defl(b, p, n) - mean)));
      }
    }
    EXPECT_LT(worst, 1.0) << "µm";
  }
}

// Evenly pitched blades leave the stack plot nothing to match: its significance says so
// (the second-best shift fits about as well), and probe angles settle it.
TEST(BladeVibration, EvenPitchMakesTheStackPlotAmbiguous) {
  Rotor r;
  r.revs = 80;
  r.bladeDeg = {10, 130, 250};
  r.probeDeg = {0, 25};
  r.deflUm = [](int b, int p, int n) { return 20 * std::sin(1.3 * n + 2.1 * b + p); };  // a scatter of the tips
  VibrationOptions o = Options(r);
  const auto rec = Build(r, Events(r));
  EXPECT_GT(AnalyseBladeVibration(rec, o).probes[1].secondBestRatio, 0.1);
  o.probeAnglesDeg = {0, 25};
  const auto res = AnalyseBladeVibration(rec, o);
  EXPECT_NEAR(res.probes[1].measuredAngleDeg, 25, 1e-3);
  const auto c = CompareAoa(r, res, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
  EXPECT_LT(c.worst, 1e-5);
}

// The zero of each blade and probe: the mean over the run, or the median, which a few
// large excursions do not move.
TEST(BladeVibration, ZeroByMeanOrMedian) {
  Rotor r;
  r.revs = 100;
  r.omega0 = kTwoPi * 5;
  r.bladeDeg = {10, 122, 250};  // uneven, so that the stack plot can tell the blades apart
  r.probeDeg = {0, 25};
  r.deflUm = [](int, int, int n) { return n % 10 == 0 ? 500.0 : 0.0; };  // one revolution in ten, 0.5 mm ahead
  const auto rec = Build(r, Events(r));
  for (ZeroMode mode : {ZeroMode::Mean, ZeroMode::Median}) {
    VibrationOptions o = Options(r);
    o.zero = mode;
    const auto res = AnalyseBladeVibration(rec, o);
    const double shift = mode == ZeroMode::Mean ? 50.0 : 0.0;  // µm
    const auto map = BladeMap(r, res);
    const auto& t = res.perRev;
    for (int b = 0; b < 3; ++b)
      for (int p = 0; p < 2; ++p) {
        EXPECT_NEAR(std::remainder(res.blades[static_cast<std::size_t>(map[static_cast<std::size_t>(b)])].zeroRad[static_cast<std::size_t>(p)] -
                                       (r.Nominal(b, p) - shift / (r.radiusMm * 1000)), kTwoPi),
                    0, 2e-6)
            << Name(mode);
        for (int n : {0, 5}) EXPECT_NEAR(t.xUm[t.Index(map[static_cast<std::size_t>(b)], p, n)], r.Defl(b, p, n) - shift, 1.0) << Name(mode);
      }
  }
}

// A blade whose passage straddles the tacho instant (nominal angle 0.2 mrad, moving ±0.5
// mrad): passages just before the tacho mark stay in the row of their own passage.
TEST(BladeVibration, BladeStraddlingTheTachoKeepsItsRow) {
  Rotor r;
  r.bladeDeg = {0, 90, 180, 270};
  r.probeDeg = {0.0115};  // 0.2 mrad after the tacho
  r.revs = 200;
  r.deflUm = [&](int b, int, int n) { return b == 0 ? 200.0 * std::sin(0.3 * n) : 0.0; };  // ±0.5 mrad at R 400 mm
  const auto res = AnalyseBladeVibration(Build(r, Events(r)), Options(r));
  // The truth is unwrapped around the slot: slightly negative before the tacho instant.
  const auto c = CompareAoa(r, res, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
  EXPECT_EQ(c.gaps, 0u);
  EXPECT_LT(c.worst, 1e-5);
  for (const auto& s : res.probes[0].slots) {
    EXPECT_EQ(s.doubles, 0u);
    EXPECT_EQ(s.missing, 0u);
  }
}

// A missing passage is a gap in its own row; a second mark of one slot in one row is a
// double, and the mark nearest the slot's median deviation stays.
TEST(BladeVibration, MissingAndDoubleProbeMarks) {
  Rotor r;
  r.revs = 150;
  auto ev = Events(r);
  // Probe 2 (code 2) misses blade 3 in revolution 40; probe 1 (code 1) sees blade 5 twice
  // in revolution 77, the spurious mark 0.4° later.
  const auto at = [&](int b, int p, int n) { return r.Ticks(r.TimeAt(kTwoPi * n + r.TrueAoa(b, p, n))); };
  const std::int64_t missing = at(3, 1, 40);
  ev.erase(std::find_if(ev.begin(), ev.end(), [&](const Event& e) { return e.ch == 2 && e.ticks == missing; }));
  const std::int64_t spurious = at(5, 0, 77) + r.Ticks(0.4 * kPi / 180 / r.omega0);
  ev.push_back({spurious, 1});
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.ticks < b.ticks; });
  const auto res = AnalyseBladeVibration(Build(r, ev), Options(r));
  const auto map = BladeMap(r, res);
  const auto& t = res.perRev;
  EXPECT_TRUE(std::isnan(t.aoaRad[t.Index(map[3], 1, 40)]));
  std::uint64_t missingTotal = 0, doublesTotal = 0;
  for (const auto& p : res.probes)
    for (const auto& s : p.slots) {
      missingTotal += s.missing;
      doublesTotal += s.doubles;
    }
  EXPECT_EQ(missingTotal, 1u);
  EXPECT_EQ(doublesTotal, 1u);
  EXPECT_NEAR(t.aoaRad[t.Index(map[5], 0, 77)], r.TrueAoa(5, 0, 77), 1e-5);  // the true mark stayed
  // Every other cell is present.
  const auto c = CompareAoa(r, res, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
  EXPECT_EQ(c.gaps, 1u);
  EXPECT_LT(c.worst, 1e-5);
}

// Marks a hair either side of the edge between two slots' windows go to their own nearest
// slot, even where the edge cuts the fine bins the rounds gather the angles in: two blades
// whose windows meet at 130°, and in three revolutions a pair of stray marks 0.005° before
// and after that edge (the pairs pull the two means alike, so the edge stays put). Each
// slot gets one stray per pair, a double beside its blade's own mark.
TEST(BladeVibration, MarksBesideAWindowEdgeGoToTheirNearestSlot) {
  Rotor r;
  r.bladeDeg = {300, 160};  // nominal angles 60° and 200°
  r.probeDeg = {0};
  auto ev = Events(r);
  for (const int n : {50, 120, 200})
    for (const double d : {-0.005, 0.005}) ev.push_back({r.Ticks(r.TimeAt(kTwoPi * n + (130 + d) * kPi / 180)), 1});
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.ticks < b.ticks; });
  const auto res = AnalyseBladeVibration(Build(r, ev), Options(r));
  const auto& slots = res.probes[0].slots;
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].doubles, 3u);
  EXPECT_EQ(slots[1].doubles, 3u);
  EXPECT_NEAR(slots[0].nominalDeg + slots[1].nominalDeg, 260.0, 1e-3);  // symmetric about the edge
  EXPECT_NEAR(slots[0].gateRightDeg, 130.0, 1e-3);
  const auto c = CompareAoa(r, res, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
  EXPECT_EQ(c.gaps, 0u);
  EXPECT_LT(c.worst, 1e-5);  // the blades' own marks stayed
}

// Tacho faults: a bouncing pulse is dropped, a lost one is put back, and the revolutions
// keep their numbers; without the repair both stay and are counted as irregular.
TEST(BladeVibration, DoubleAndMissingTachoPulses) {
  Rotor r;
  r.revs = 200;
  auto ev = Events(r);
  const std::int64_t t50 = r.Ticks(r.TimeAt(kTwoPi * 50));
  const std::int64_t t120 = r.Ticks(r.TimeAt(kTwoPi * 120));
  ev.erase(std::find_if(ev.begin(), ev.end(), [&](const Event& e) { return e.ch == 0 && e.ticks == t120; }));
  ev.push_back({t50 + r.Ticks(0.1 / 50), 0});  // a tenth of a period after tacho mark 50
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.ticks < b.ticks; });
  const auto rec = Build(r, ev);

  VibrationOptions o = Options(r);
  const auto fixed = AnalyseBladeVibration(rec, o);
  EXPECT_EQ(fixed.revolutions, r.revs);
  EXPECT_EQ(fixed.tacho.marks, static_cast<std::uint64_t>(r.revs + 1));
  EXPECT_EQ(fixed.tacho.doubleRemoved, 1u);
  EXPECT_EQ(fixed.tacho.missingInserted, 1u);
  EXPECT_EQ(fixed.tacho.syntheticRevolutions, 2u);
  EXPECT_EQ(fixed.tacho.irregularPeriods, 0u);
  const auto c = CompareAoa(r, fixed, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
  EXPECT_EQ(c.gaps, 0u);
  EXPECT_LT(c.worst, 1e-5);

  o.tachoRepair = false;
  const auto raw = AnalyseBladeVibration(rec, o);
  EXPECT_EQ(raw.revolutions, r.revs);  // one more and one fewer
  EXPECT_EQ(raw.tacho.doubleRemoved, 0u);
  EXPECT_EQ(raw.tacho.missingInserted, 0u);
  EXPECT_EQ(raw.tacho.irregularPeriods, 2u);  // the tenth and the double period

  // A tacho record repeated (two marks at one instant): the repair drops it as a double
  // pulse; kept, it would be a revolution of no length, and is refused.
  auto repeated = Events(r);
  const auto mark80 = std::find_if(repeated.begin(), repeated.end(), [&](const Event& e) {
    return e.ch == 0 && e.ticks == r.Ticks(r.TimeAt(kTwoPi * 80));
  });
  repeated.insert(mark80, *mark80);
  const auto twice = Build(r, repeated);
  o.tachoRepair = true;
  const auto dropped = AnalyseBladeVibration(twice, o);
  EXPECT_EQ(dropped.revolutions, r.revs);
  EXPECT_EQ(dropped.tacho.doubleRemoved, 1u);
  o.tachoRepair = false;
  EXPECT_TRUE(Throws<recording::RangeError>([&] { AnalyseBladeVibration(twice, o); },
                                            "тахоканал 1: две отметки в одно время, оборот 80 нулевой длины"));
}

// Faults within five periods of either end: a window padded with its end's value is mostly
// the faulty period itself, so these are judged against the nearest whole window (a run of
// fewer than eleven periods: against all of them); before, one bounce after the first
// pulse gave a revolution more and four times the top speed, and a pulse lost at an end of
// ten periods was neither mended nor counted. A short period at an end has one neighbour:
// an echo just after the last pulse, or a stray pulse just before the first, is the mark
// that goes, not the true pulse beside it (which left the last revolution an echo late).
// A bounce and a stray pulse in one revolution (or two bounces): once the bounce is
// dropped, the stray pulse merges with the period that now runs from the true pulse, and
// the bounce is told from its pulse by the merge that ends a whole period once the stray
// pulse goes too (a true pulse was dropped instead, two revolutions off by the bounce's or
// the stray's part and every deflection millimetres off).
TEST(BladeVibration, TachoFaultsBesideTheEndsAreRepaired) {
  struct Extra {
    int at;           // an extra tacho mark beside this one
    double fraction;  // ... this part of a period after it (before it when negative)
  };
  struct Case {
    const char* what;
    int revs;
    std::vector<Extra> extras;
    int lost;  // tacho mark lost (-1: none)
  };
  const Case cases[] = {
      {"bounce after the first pulse", 200, {{0, 0.25}}, -1},
      {"bounce in the third revolution", 200, {{2, 0.25}}, -1},
      {"bounce in the last revolution", 200, {{199, 0.25}}, -1},
      {"echo just after the last pulse", 200, {{200, 0.0007}}, -1},
      {"stray pulse just before the first", 200, {{0, -0.0007}}, -1},
      {"second pulse lost", 200, {}, 1},
      {"last pulse but one lost", 200, {}, 199},
      {"bounce first, a pulse lost near the end", 200, {{0, 0.25}}, 196},
      {"ten revolutions, second pulse lost", 10, {}, 1},
      {"ten revolutions, last pulse but one lost", 10, {}, 9},
      {"four revolutions, last pulse but one lost", 4, {}, 3},
      {"ten revolutions, echo after the last pulse", 10, {{10, 0.0007}}, -1},
      {"bounce and stray pulse in revolution 100", 200, {{100, 0.03}, {101, -0.03}}, -1},
      {"bounce and stray pulse in the first revolution", 200, {{0, 0.03}, {1, -0.03}}, -1},
      {"bounce and stray pulse in the last revolution", 200, {{199, 0.03}, {200, -0.03}}, -1},
      {"stray pulse and bounce around pulse 100", 200, {{100, -0.03}, {100, 0.03}}, -1},
      {"bounce nearer its pulse than the stray pulse", 200, {{100, 0.01}, {101, -0.03}}, -1},
      {"bounce 0.2 % after its pulse, stray pulse", 200, {{100, 0.002}, {101, -0.03}}, -1},
      {"bounce, stray pulse at 90 %", 200, {{100, 0.03}, {101, -0.1}}, -1},
      {"bounce, stray pulse mid-revolution", 200, {{100, 0.03}, {100, 0.5}}, -1},
      {"two bounces after one pulse", 200, {{100, 0.02}, {100, 0.1}}, -1},
      {"bounce and stray pulse, a pulse lost two later", 200, {{60, 0.03}, {61, -0.03}}, 62},
      {"bounce, the next pulse lost", 200, {{60, 0.03}}, 61},
      {"stray pulse, the pulse before it lost", 200, {{61, -0.03}}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rotor r;
    r.revs = c.revs;
    r.start = 1'000'000;  // room for a stray pulse before the first
    auto ev = Events(r);
    const auto tachoAt = [&](int k) { return r.Ticks(r.TimeAt(kTwoPi * k)); };
    if (c.lost >= 0) {
      const std::int64_t t = tachoAt(c.lost);
      ev.erase(std::find_if(ev.begin(), ev.end(), [&](const Event& e) { return e.ch == 0 && e.ticks == t; }));
    }
    for (const Extra& e : c.extras)
      ev.push_back({tachoAt(e.at) + std::llround(e.fraction * static_cast<double>(tachoAt(1) - tachoAt(0))), 0});
    std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.ticks < b.ticks; });
    const auto res = AnalyseBladeVibration(Build(r, ev), Options(r));
    EXPECT_EQ(res.revolutions, r.revs);
    EXPECT_EQ(res.tacho.doubleRemoved, c.extras.size());
    EXPECT_EQ(res.tacho.missingInserted, c.lost >= 0 ? 1u : 0u);
    EXPECT_EQ(res.tacho.irregularPeriods, 0u);
    EXPECT_NEAR(res.rpmMax, 3000.0, 1e-3);  // the rotor turns at a steady 3000 rpm
    const auto check = CompareAoa(r, res, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
    EXPECT_EQ(check.gaps, 0u);
    EXPECT_LT(check.worst, 1e-5);
  }
}

// The blade count found from the marks counts the marks inside the revolutions only: a
// probe recording beyond the first and last tacho marks gave two revolutions 21 "blades"
// of a 7-blade rotor.
TEST(BladeVibration, AutomaticBladeCountTakesTheMarksInsideTheRevolutions) {
  Rotor r;
  r.revs = 6;
  auto ev = Events(r);
  const auto tachoAt = [&](int k) { return r.Ticks(r.TimeAt(kTwoPi * k)); };
  std::erase_if(ev, [&](const Event& e) { return e.ch == 0 && (e.ticks < tachoAt(2) || e.ticks > tachoAt(4)); });
  VibrationOptions o = Options(r);
  o.blades.reset();
  const auto res = AnalyseBladeVibration(Build(r, ev), o);
  EXPECT_EQ(res.revolutions, 2);
  EXPECT_EQ(res.blades.size(), r.bladeDeg.size());
  for (const auto& p : res.probes) EXPECT_EQ(p.outsideRevolutions, 4u * r.bladeDeg.size());
}

// The blade count found from the marks is the blades the reference probe saw, not its
// passages per revolution: a probe missing one passage in ten on a rotor of twelve gave 11
// slots, one adding a stray mark to one passage in five gave 14, and the marks of twelve
// blades were shared among them. Blades however unevenly spaced are counted, a blade whose
// angle scatters by degrees too; a mark at a fixed angle in some revolutions (crosstalk)
// is no blade. Two blades closer than the angles can tell apart stay counted by the marks.
TEST(BladeVibration, AutomaticBladeCountIsTheBladesTheProbeSaw) {
  enum class Rotor12 { Even, ClosePair, NearPair, Scattered, Crosstalk };
  struct Case {
    int blades;
    double lost;    // share of the reference probe's passages it misses
    double strays;  // stray marks per revolution on the reference probe, anywhere
    Rotor12 kind;
  };
  using enum Rotor12;
  for (const Case c : {Case{12, 0.1, 0, Even}, Case{12, 0.3, 0, Even}, Case{12, 0.45, 0, Even}, Case{7, 0.2, 0, Even},
                       Case{7, 0, 0.3, Even}, Case{12, 0, 2.4, Even}, Case{12, 0.1, 0.3, Even}, Case{60, 0.2, 6, Even},
                       Case{12, 0.1, 0, NearPair}, Case{12, 0, 1.2, NearPair}, Case{12, 0, 0, Scattered},
                       Case{12, 0.1, 0, Scattered}, Case{12, 0, 0, Crosstalk}, Case{5, 0, 0, ClosePair},
                       Case{5, 0.2, 0, ClosePair}}) {
    SCOPED_TRACE(::testing::Message() << c.blades << " blades, lost " << c.lost << ", strays " << c.strays << ", kind "
                                      << static_cast<int>(c.kind));
    Rotor r;
    r.revs = 400;
    r.bladeDeg.clear();
    for (int b = 0; b < c.blades; ++b) r.bladeDeg.push_back(b * 360.0 / c.blades + 0.7 * std::sin(b));
    if (c.kind == ClosePair) r.bladeDeg[1] = r.bladeDeg[0] + 0.05;
    if (c.kind == NearPair) r.bladeDeg[1] = r.bladeDeg[0] + 5;
    // Blade 0 scattering by some 4° from revolution to revolution (a tip deflection of R·4°).
    if (c.kind == Scattered)
      r.deflUm = [&r](int b, int, int n) { return b == 0 ? r.radiusMm * 1000 * 0.07 * std::sin(n * 2.3999) : 0.0; };
    auto ev = Events(r);
    std::uint32_t seed = 12345;
    const auto uniform = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) / 16777216.0;
    };
    std::size_t lost = 0;
    std::erase_if(ev, [&](const Event& e) { return e.ch == 1 && uniform() < c.lost && ++lost; });
    const auto strays = static_cast<int>(c.strays * r.revs);
    for (int k = 0; k < strays; ++k) ev.push_back({r.Ticks(r.TimeAt(kTwoPi * r.revs * uniform())), 1});
    // Crosstalk: a mark 15° after blade 0 in three revolutions of ten.
    for (int n = 0; c.kind == Crosstalk && n < r.revs; ++n)
      if (n % 10 < 3) ev.push_back({r.Ticks(r.TimeAt(kTwoPi * n + r.Nominal(0, 0) + 15 * kPi / 180)), 1});
    std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.ticks < b.ticks; });
    VibrationOptions o = Options(r);
    o.blades.reset();
    const auto res = AnalyseBladeVibration(Build(r, ev), o);
    // The close pair: the rounded marks per revolution (5 of 5, or 4 of 5 blades' marks).
    const auto expected =
        c.kind == ClosePair ? static_cast<std::size_t>(std::lround(c.blades * (1 - c.lost))) : r.bladeDeg.size();
    ASSERT_EQ(res.blades.size(), expected);
    // The missing passages, where the allocation's three rounds from an even start can
    // part the blades (not two blades 5° apart on a 30° pitch) and no stray fills a cell.
    if (c.kind != Even || c.strays > 0) continue;
    std::uint64_t missing = 0;
    for (const auto& s : res.probes[0].slots) missing += s.missing;
    EXPECT_EQ(missing, lost);
  }
}

// A probe whose signal comes only above some speed, as on many run-ups, is counted by the
// revolutions it saw anything in: the reference probe seeing twelve blades in the last
// quarter of the run made three blades, and --blades 12 was refused for "3 на оборот".
TEST(BladeVibration, AProbeBlindOverPartOfTheRunKeepsItsBlades) {
  Rotor r;
  r.revs = 400;
  r.bladeDeg.clear();
  for (int b = 0; b < 12; ++b) r.bladeDeg.push_back(b * 30.0 + 0.7 * std::sin(b));
  const auto tachoAt = [&](int k) { return r.Ticks(r.TimeAt(kTwoPi * k)); };
  for (const int blindUntil : {300, 372}) {
    SCOPED_TRACE(blindUntil);
    auto ev = Events(r);
    std::erase_if(ev, [&](const Event& e) { return e.ch == 1 && e.ticks < tachoAt(blindUntil); });
    for (const bool automatic : {true, false}) {
      VibrationOptions o = Options(r);
      if (automatic) o.blades.reset();
      const auto res = AnalyseBladeVibration(Build(r, ev), o);
      ASSERT_EQ(res.blades.size(), 12u);
      std::uint64_t present = 0, missing = 0;
      for (const auto& s : res.probes[0].slots) present += s.present, missing += s.missing;
      EXPECT_EQ(present, 12u * static_cast<std::uint64_t>(r.revs - blindUntil));
      EXPECT_EQ(missing, 12u * static_cast<std::uint64_t>(blindUntil));
    }
  }
}

// A tacho pause of a whole number of periods is put back as missing pulses only while the
// revolutions it adds stay within the larger of the tacho's marks and 65 536: a longer one
// (a paused recorder, or garbage; a million periods would take a million revolutions) is
// refused before any memory is taken, and runs as it is without the repair.
TEST(BladeVibration, APauseLongerThanTheTachoRecordedIsNoMissingPulse) {
  constexpr std::uint32_t kPeriod = 100;
  const auto recording = [&](std::uint32_t pausePeriods) {
    std::vector<tiprex::testing::M> marks;
    std::uint32_t t = 1000;
    for (int half = 0; half < 2; ++half) {
      for (int n = 0; n < 30; ++n, t += kPeriod) marks.push_back({0, t}), marks.push_back({1, t + 30});
      if (half == 0) t += kPeriod * (pausePeriods - 1);
    }
    marks.push_back({0, t});
    return tiprex::testing::MakeRecording(marks);
  };
  VibrationOptions o;
  o.tachoChannel = 1;
  o.probes = {2};
  o.blades = 1;
  const std::uint32_t most = (1u << 16) + 1;  // inserts exactly 65 536 instants
  const auto kept = AnalyseBladeVibration(recording(most), o);
  EXPECT_EQ(kept.tacho.missingInserted, 1u << 16);
  EXPECT_EQ(kept.revolutions, 60 + (1 << 16));
  EXPECT_TRUE(Throws<recording::RangeError>(
      [&] { AnalyseBladeVibration(recording(most + 1), o); },
      "тахоканал 1: восстановление пропущенных импульсов добавило бы 65537 оборотов к 61 отметкам; это не пропуски "
      "(--no-tacho-repair оставит периоды как есть)"));
  o.tachoRepair = false;
  const auto raw = AnalyseBladeVibration(recording(most + 1), o);
  EXPECT_EQ(raw.revolutions, 60);
  EXPECT_EQ(raw.tacho.irregularPeriods, 1u);
}

// The counter wraps during the run and a mark is dated before its predecessor: the time
// base takes both, and the results are those of the clean recording.
TEST(BladeVibration, CounterWrapsAndBackwardStepsChangeNothing) {
  Rotor r;
  r.revs = 120;
  r.omega0 = kTwoPi * 5;  // 300 rpm: 120 revolutions last 24 s, a fifth of the counter
  const auto ev = Events(r);
  VibrationOptions o = Options(r);
  o.keepPerRev = false;
  const auto clean = AnalyseBladeVibration(Build(r, ev), o);
  EXPECT_EQ(clean.counterWraps, 0u);

  Rotor wrapped = r;
  wrapped.start = 0xFFFFFFFFu - static_cast<std::uint32_t>(r.Ticks(10.0));  // wraps 10 s in
  auto swapped = ev;
  std::swap(swapped[500], swapped[501]);  // two marks of different probes, out of order
  ASSERT_NE(swapped[500].ch, swapped[501].ch);
  std::size_t later = 701;  // the same probe's next mark: the channel is sorted before use
  while (swapped[later].ch != swapped[700].ch) ++later;
  std::swap(swapped[700], swapped[later]);
  const auto res = AnalyseBladeVibration(Build(wrapped, swapped), o);
  EXPECT_EQ(res.counterWraps, 1u);
  EXPECT_EQ(res.backwardSteps, 3u);  // one for the first swap, two for the second
  auto a = nlohmann::json::parse(SummaryJson(clean));
  auto b = nlohmann::json::parse(SummaryJson(res));
  for (auto* j : {&a, &b}) {
    j->erase("counter_wraps");
    j->erase("backward_steps");
  }
  EXPECT_EQ(a, b);
}

// Only the channel code of a timed mark counts: the two flag bits of the channel byte,
// analog samples, records of unknown codes and marks of the other timed channels (the
// statistics channels) change nothing.
TEST(BladeVibration, FlagBitsAndOtherRecordsChangeNothing) {
  Rotor r;
  r.revs = 100;
  const auto ev = Events(r);
  VibrationOptions o = Options(r);
  const auto clean = AnalyseBladeVibration(Build(r, ev), o);
  std::vector<tiprex::testing::M> marks;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    std::uint8_t ch = ev[i].ch;
    if (i % 3 == 1) ch |= 0x40;
    if (i % 5 == 2) ch |= 0x80;
    const auto ticks = static_cast<std::uint32_t>(r.start + ev[i].ticks);
    marks.push_back({ch, ticks});
    // An analog record: input 40, a sample, input 41 and its sample in the ticks' place.
    if (i % 7 == 0) marks.push_back({40, 0x0BCD2900u | 41u, 0x12});
    if (i % 11 == 0) marks.push_back({static_cast<std::uint8_t>(32 + i % 2), ticks});  // channels 33 and 34
    if (i % 13 == 0) marks.push_back({static_cast<std::uint8_t>(50 + i % 14), 0xFFFFFFFFu});
  }
  const auto noisy = tiprex::testing::MakeRecording(marks);
  const auto res = AnalyseBladeVibration(noisy, o);
  EXPECT_EQ(nlohmann::json::parse(SummaryJson(res)), nlohmann::json::parse(SummaryJson(clean)));
  EXPECT_EQ(res.backwardSteps, 0u);
  ASSERT_EQ(res.perRev.revolutions, clean.perRev.revolutions);
  EXPECT_TRUE(std::equal(res.perRev.aoaRad.begin(), res.perRev.aoaRad.end(), clean.perRev.aoaRad.begin(),
                         clean.perRev.aoaRad.end(), [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }));
  EXPECT_TRUE(std::equal(res.perRev.xFilteredUm.begin(), res.perRev.xFilteredUm.end(), clean.perRev.xFilteredUm.begin(),
                         clean.perRev.xFilteredUm.end(), [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }));
}

// Detrending: a trend quadratic in the shaft speed is taken out by the polynomial, one
// linear on each stretch by the segments; gaps stay gaps.
TEST(BladeVibration, DetrendRemovesTrendsAndKeepsGaps) {
  Rotor r;
  r.omega0 = kTwoPi * 5;  // 300 to 950 rpm: tick rounding stays below half a µm of tip travel
  r.alpha = 3;
  r.revs = 240;
  r.probeDeg = {0, 40};
  r.bladeDeg = {5, 125, 245};
  const double w0 = r.Omega(0);
  std::vector<std::pair<DetrendMode, std::function<double(int, int, int)>>> cases = {
      {DetrendMode::Poly, [&](int b, int p, int n) { const double u = r.Omega(n) / w0 - 1; return 50 * b + 10 * p + 400 * u - 900 * u * u; }},
      {DetrendMode::Segments, [&](int b, int, int n) { return n < 100 ? 2.0 * n + b : 300.0 - 1.5 * (n - 100); }},
  };
  for (const auto& [mode, trend] : cases) {
    r.deflUm = trend;
    auto ev = Events(r);
    EraseProbeMark(ev, 400);  // one passage lost
    VibrationOptions o = Options(r);
    o.detrend = mode;
    o.polyOrder = 2;
    if (mode == DetrendMode::Segments) o.breakpoints = {100};
    const auto res = AnalyseBladeVibration(Build(r, ev), o);
    std::size_t gaps = 0;
    double worst = 0;
    for (std::size_t i = 0; i < res.perRev.xDetrendedUm.size(); ++i) {
      const float d = res.perRev.xDetrendedUm[i];
      EXPECT_EQ(std::isnan(d), std::isnan(res.perRev.xUm[i]));
      if (std::isnan(d)) ++gaps;
      else worst = std::max(worst, static_cast<double>(std::abs(d)));
    }
    EXPECT_EQ(gaps, 1u);
    EXPECT_LT(worst, 1.5) << "µm, mode " << Name(mode);
  }
}

// The filters work on each run of present values alone: the values before a gap are the
// forward-backward filter of that run, whatever follows the gap.
TEST(BladeVibration, FiltersRunBetweenGaps) {
  Rotor r;
  r.revs = 120;
  r.bladeDeg = {10, 190};
  r.probeDeg = {0};
  r.deflUm = [](int, int, int n) { return n < 60 ? 30 * std::sin(0.4 * n) : 500.0 + 50 * std::cos(n); };
  auto ev = Events(r);
  const std::int64_t lost = r.Ticks(r.TimeAt(kTwoPi * 60 + r.TrueAoa(0, 0, 60)));
  ev.erase(std::find_if(ev.begin(), ev.end(), [&](const Event& e) { return e.ch == 1 && e.ticks == lost; }));
  VibrationOptions o = Options(r);
  o.gaussSigma = 2;
  const auto res = AnalyseBladeVibration(Build(r, ev), o);
  const auto map = BladeMap(r, res);
  const auto& t = res.perRev;
  const std::size_t first = t.Index(map[0], 0, 0);
  std::vector<double> run(t.xDetrendedUm.begin() + static_cast<std::ptrdiff_t>(first),
                          t.xDetrendedUm.begin() + static_cast<std::ptrdiff_t>(first) + 60);
  std::vector<double> smooth(run.size()), scratch;
  GaussianSmooth(GaussianKernel(2), run.data(), smooth.data(), run.size());
  FiltFilt(ButterLowpass(2, 0.3), run.data(), run.size(), scratch);
  for (std::size_t n = 0; n < 60; ++n) {
    EXPECT_NEAR(t.xFilteredUm[first + n], run[n], 1e-3) << n;
    EXPECT_NEAR(t.xGaussUm[first + n], smooth[n], 1e-3) << n;
  }
  EXPECT_TRUE(std::isnan(t.xFilteredUm[first + 60]));
  EXPECT_TRUE(std::isnan(t.xGaussUm[first + 60]));
  // One probe: the peak-to-peak is the absolute filtered value.
  EXPECT_FLOAT_EQ(t.pkpkUm[static_cast<std::size_t>(map[0]) * 120 + 10], std::abs(t.xFilteredUm[first + 10]));
}

// The per-revolution peak-to-peak the window charts: the spread of the filtered values across
// the probes, a gap where any probe that saw the blade misses its value (a spread over fewer
// is smaller and would notch a crossing's peak). A row length that is not a multiple of
// four, so the revolutions taken four at a time and the last ones taken singly both count;
// rows with all three probes, two, one and none present for blade 1.
TEST(BladeVibration, PeakToPeakAcrossProbesWithGaps) {
  Rotor r;
  r.revs = 123;
  r.deflUm = [](int b, int p, int n) { return 20 * std::sin(0.3 * n + 1.7 * p) + 5.0 * b; };
  auto ev = Events(r);
  auto erase = [&](int p, int n) {
    const std::int64_t t = r.Ticks(r.TimeAt(kTwoPi * n + r.TrueAoa(0, p, n)));
    const auto it = std::find_if(ev.begin(), ev.end(), [&](const Event& e) { return e.ch == p + 1 && e.ticks == t; });
    ASSERT_NE(it, ev.end());
    ev.erase(it);
  };
  for (int n : {30, 61, 62, 121}) erase(1, n);      // two present
  for (int n : {61, 62, 90, 122}) erase(2, n);      // 61, 62: one present
  for (int n : {90, 122}) erase(0, n);              // 90, 122: one present
  erase(1, 90);                                      // 90: none present
  const auto res = AnalyseBladeVibration(Build(r, ev), Options(r));
  const auto& t = res.perRev;
  ASSERT_EQ(t.revolutions, 123);
  int gaps = 0;
  for (int b = 0; b < t.blades; ++b)
    for (std::int64_t n = 0; n < t.revolutions; ++n) {
      float lo = INFINITY, hi = -INFINITY;
      int present = 0;
      for (int p = 0; p < t.probes; ++p) {
        const float v = t.xFilteredUm[t.Index(b, p, n)];
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        ++present;
      }
      const float got = t.pkpkUm[static_cast<std::size_t>(b) * 123 + static_cast<std::size_t>(n)];
      if (present < t.probes) {
        EXPECT_TRUE(std::isnan(got)) << b << ' ' << n;
        ++gaps;
      } else {
        EXPECT_EQ(got, hi - lo) << b << ' ' << n;
      }
    }
  EXPECT_EQ(gaps, 6);  // 30, 61, 62, 90, 121, 122 of the blade the marks were taken from
}

// The file analysed while it is read gives what the loaded recording gives, on a recording
// larger than the read's pieces, with faults of every kind the simulator makes.
TEST(BladeVibration, FileAndRecordingAgree) {
  analysis::SimulatorParams p;
  p.seed = 11;
  p.blades = 9;
  p.sensors = 3;
  p.revolutions = 30000;  // about 900 000 marks, 5.4 MB
  p.faults.doubledTacho = 0.001;
  p.faults.missingBlade = 0.002;
  p.faults.spuriousBlade = 0.001;
  p.faults.inversions = 0.0005;
  p.analogRate = 2000;
  tiprex::testing::TempDir dir;
  const std::string file = dir.File("rotor.bld");
  analysis::WriteSimulatedRecording(file, p);
  const auto rec = analysis::SimulateRecording(p);

  VibrationOptions o;
  o.tachoChannel = 1;
  o.probes = {2, 3, 4};
  o.blades = 9;
  o.gaussSigma = 3;
  o.detrend = DetrendMode::Poly;
  o.keepPerRev = true;
  const auto a = AnalyseBladeVibration(rec, o);
  const auto b = AnalyseBladeVibrationFile(file, o);
  EXPECT_EQ(SummaryJson(a), SummaryJson(b));
  EXPECT_GT(a.backwardSteps, 0u);
  EXPECT_GT(a.tacho.doubleRemoved, 0);
  const auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
  };
  EXPECT_TRUE(same(a.perRev.xUm, b.perRev.xUm));
  EXPECT_TRUE(same(a.perRev.xFilteredUm, b.perRev.xFilteredUm));
  EXPECT_TRUE(same(a.perRev.xGaussUm, b.perRev.xGaussUm));
  EXPECT_TRUE(same(a.perRev.aoaRad, b.perRev.aoaRad));
  EXPECT_EQ(a.perRev.rpm, b.perRev.rpm);

  // On one core (as in a Dask worker: OMP_NUM_THREADS=1) the marks are read in one part,
  // not in two halves at once, and probes and blades run one after another: the same
  // results.
  ::setenv("OMP_NUM_THREADS", "1", 1);
  const auto one = AnalyseBladeVibrationFile(file, o);
  ::unsetenv("OMP_NUM_THREADS");
  EXPECT_EQ(SummaryJson(one), SummaryJson(b));
  EXPECT_TRUE(same(one.perRev.xFilteredUm, b.perRev.xFilteredUm));
}

// The counter rate the times are read at: a passport's board code names it (1200: 40 MHz,
// 1280: 80 MHz) whatever the options say; without one, the rate asked for, else 40 MHz for
// a file and the recording's own rate for a loaded one. Speeds scale with it, and the
// result says which rate was used. A partial mark at the file's end is skipped and counted.
TEST(BladeVibration, CounterRateFromTheBoardOrAsAsked) {
  struct Case {
    bool passport, clock80;
    std::optional<int> asked;
    double tickHz;
  };
  tiprex::testing::TempDir dir;
  for (const Case c : {Case{false, true, std::nullopt, 40e6}, Case{false, true, 80, 80e6}, Case{false, false, 40, 40e6},
                       Case{true, false, 80, 40e6}, Case{true, true, 40, 80e6}, Case{true, true, std::nullopt, 80e6}}) {
    analysis::SimulatorParams p;
    p.seed = 5;
    p.blades = 7;
    p.sensors = 2;
    p.revolutions = 300;
    p.passport = c.passport;
    p.clock80MHz = c.clock80;
    const std::string file = dir.File("rotor.bld");
    analysis::WriteSimulatedRecording(file, p);
    {
      std::ofstream(file, std::ios::binary | std::ios::app).write("abc", 3);
    }
    VibrationOptions o;
    o.tachoChannel = 1;
    o.probes = {2, 3};
    o.clockMHz = c.asked;
    const std::string what = std::string(c.passport ? "passport" : "no passport") + (c.clock80 ? ", 80 MHz" : ", 40 MHz") +
                             ", asked " + (c.asked ? std::to_string(*c.asked) : "nothing");
    const auto res = AnalyseBladeVibrationFile(file, o);
    EXPECT_EQ(res.tickHz, c.tickHz) << what;
    EXPECT_EQ(res.strayTailBytes, 3u) << what;
    // The sweep ends at 9000 rpm as recorded; read at another rate, in proportion.
    const double trueHz = c.clock80 ? 80e6 : 40e6;
    EXPECT_NEAR(res.rpmMax, p.rpmEnd * c.tickHz / trueHz, 0.01 * p.rpmEnd) << what;
    EXPECT_NE(SummaryJson(res).find("\"tick_hz\":" + std::to_string(static_cast<long long>(c.tickHz)) + ".0,"), std::string::npos)
        << what;
    recording::Recording rec;
    recording::OpenRecordingFile(rec, file, false);
    EXPECT_EQ(AnalyseBladeVibration(rec, o).tickHz, c.tickHz) << what;
  }
}

// A recording without a passport opened where an 80 MHz board's recording was keeps that
// board code and rate (the load carries them over): the board is not this recording's, so
// the rate asked for is taken, and without one the recording's own (carried) rate. A
// loaded recording's passport warns as its file does.
TEST(BladeVibration, LoadedRecordingTakesOnlyItsOwnPassportsBoard) {
  tiprex::testing::TempDir dir;
  const auto simulate = [&](const std::string& name, bool passport, bool clock80) {
    analysis::SimulatorParams p;
    p.seed = 9;
    p.blades = 5;
    p.sensors = 2;
    p.revolutions = 200;
    p.passport = passport;
    p.clock80MHz = clock80;
    const std::string file = dir.File(name);
    return std::pair{file, analysis::WriteSimulatedRecording(file, p)};
  };
  const std::string board80 = simulate("board80.bld", true, true).first;
  const std::string headerless = simulate("headerless.bld", false, false).first;
  VibrationOptions o;
  o.tachoChannel = 1;
  o.probes = {2, 3};

  recording::Recording rec;
  recording::OpenRecordingFile(rec, board80, false);
  recording::OpenRecordingFile(rec, headerless, false);
  ASSERT_EQ(rec.PassportLength, 0u);
  ASSERT_EQ(rec.BoardCode, 1280);  // carried over from the first file
  ASSERT_EQ(rec.TickFrequency, 80'000'000);
  EXPECT_EQ(recording::PassportTickFrequency(rec), std::nullopt);
  for (const auto& [asked, tickHz] : {std::pair<std::optional<int>, double>{40, 40e6}, {80, 80e6}, {std::nullopt, 80e6}}) {
    o.clockMHz = asked;
    const auto res = AnalyseBladeVibration(rec, o);
    EXPECT_EQ(res.tickHz, tickHz) << "asked " << asked.value_or(0);
    EXPECT_EQ(res.passportWarning, "");
  }
  // The same recording read as a file: the same rate when one is asked for.
  o.clockMHz = 40;
  EXPECT_EQ(SummaryJson(AnalyseBladeVibrationFile(headerless, o)), SummaryJson(AnalyseBladeVibration(rec, o)));

  // A 40 MHz board's passport whose trailer is not "DATA": its board still names the rate,
  // and the warning is the same from the loaded recording as from the file.
  const auto [odd, summary] = simulate("odd.bld", true, false);
  {
    std::fstream f(odd, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(summary.passportLength - 1);
    f.put('X');
  }
  o.clockMHz = 80;
  const auto fromFile = AnalyseBladeVibrationFile(odd, o);
  recording::OpenRecordingFile(rec, odd, false);
  EXPECT_EQ(recording::PassportTickFrequency(rec), 40'000'000);
  const auto loaded = AnalyseBladeVibration(rec, o);
  EXPECT_EQ(fromFile.passportWarning, "паспорт: перед первой отметкой нет окончания «DATA»; отметки читаются с байта " +
                                          std::to_string(summary.passportLength) +
                                          ", как указывает поле «длина паспорта»");
  EXPECT_EQ(loaded.passportWarning, fromFile.passportWarning);
  EXPECT_EQ(loaded.tickHz, 40e6);
  EXPECT_EQ(fromFile.tickHz, 40e6);
}

// With a gate file the gates of each probe channel are the allocation: a mark inside a
// permitting gate belongs to the gate's blade, whatever the slots would have been.
TEST(BladeVibration, GatesAllocateByTheirBladeNumbers) {
  Rotor r;
  r.revs = 60;
  r.bladeDeg = {20, 140, 250};
  r.probeDeg = {0, 30};
  const auto rec = Build(r, Events(r));
  // Blade numbers in the gates: physical blade b is gate blade giveN[b].
  const std::vector<int> given = {3, 1, 2};
  std::vector<recording::TAngleGate> gates;
  for (int p = 0; p < 2; ++p)
    for (int b = 0; b < 3; ++b) {
      const double f = r.Nominal(b, p) / kTwoPi;
      recording::TAngleGate g;
      g.Chan = static_cast<std::uint8_t>(p + 1);
      g.TachoChan = 0;
      g.Blade = static_cast<std::uint8_t>(given[static_cast<std::size_t>(b)]);
      g.demon = 1;
      g.lpillar = static_cast<float>(f - 0.02);
      g.rpillar = static_cast<float>(f + 0.02);
      gates.push_back(g);
    }
  tiprex::testing::TempDir dir;
  const std::string file = dir.Write("g.gts", recording::EncodeGateFile(true, "rotor.bld", "", gates));
  VibrationOptions o = Options(r);
  o.gatesFile = file;
  o.blades.reset();  // the gates number the blades
  const auto res = AnalyseBladeVibration(rec, o);
  ASSERT_EQ(res.blades.size(), 3u);
  for (int b = 0; b < 3; ++b)
    for (int p = 0; p < 2; ++p) {
      const auto& zero = res.blades[static_cast<std::size_t>(given[static_cast<std::size_t>(b)] - 1)].zeroRad;
      EXPECT_NEAR(zero[static_cast<std::size_t>(p)], r.Nominal(b, p), 1e-5) << "blade " << b << " probe " << p;
    }
  for (const auto& p : res.probes)
    for (const auto& s : p.slots) EXPECT_EQ(s.missing, 0u);
  // The gates bind the probes, not angles: the first probe stays the reference.
  EXPECT_EQ(res.probes[0].alignment, Alignment::Reference);
  EXPECT_EQ(res.probes[1].alignment, Alignment::Gates);
  EXPECT_STREQ(Name(res.probes[1].alignment), "gates");

  // A probe channel the gate file has no permitting gate for is refused.
  o.probes = {2, 3, 4};
  auto ev = Events(r);
  ev.push_back({10, 3});
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.ticks < b.ticks; });
  EXPECT_TRUE(Throws<recording::RangeError>([&] { AnalyseBladeVibration(Build(r, ev), o); },
                                            "в файле ворот нет разрешающих ворот для канала 4"));

  // A file whose header does not end in the gate file's marker (a recording given by
  // mistake) is refused as what it is, not for lacking gates.
  auto bytes = recording::EncodeGateFile(true, "rotor.bld", "", gates);
  const auto marker = std::search(bytes.begin(), bytes.end(), std::begin("tttt"), std::end("tttt") - 1);
  ASSERT_NE(marker, bytes.end());
  *marker = 'x';
  o.probes = {2, 3};
  o.gatesFile = dir.Write("not-gates.gts", bytes);
  o.blades.reset();  // the gates number the blades
  EXPECT_TRUE(Throws<recording::RangeError>([&] { AnalyseBladeVibration(rec, o); },
                                            "«" + o.gatesFile + "» не файл ворот: заголовок не кончается меткой «tttt»"));
}

// Gates made in the gate-list window carry no blade numbers, and a shifted gate that
// crosses the tacho instant is stored in two parts, [l, 1] first, then [0, r]. The blades
// are then the gates in list order, the two parts are one blade, and each passage keeps
// its row whichever side of the tacho it arrived on.
TEST(BladeVibration, UnnumberedGatesAndAGateSplitAtTheTacho) {
  Rotor r;
  r.revs = 120;
  r.bladeDeg = {20, 140, 250};
  r.probeDeg = {0, 20.5};  // blade 0 passes probe 1 half a degree after the tacho
  // ±1° of arc at R 400 mm: blade 0's marks at probe 1 fall on both sides of the tacho.
  r.deflUm = [](int b, int, int n) { return b == 0 ? 7000.0 * std::sin(0.4 * n) : 0.0; };
  std::vector<recording::TAngleGate> gates;
  const auto add = [&](int chan, double l, double rr) {
    recording::TAngleGate g;
    g.Chan = static_cast<std::uint8_t>(chan);
    g.TachoChan = 0;
    g.demon = 1;
    g.lpillar = static_cast<float>(l);
    g.rpillar = static_cast<float>(rr);
    gates.push_back(g);
  };
  for (int p = 0; p < 2; ++p)
    for (int b = 0; b < 3; ++b) {
      const double f = r.Nominal(b, p) / kTwoPi;
      if (f - 0.02 < 0) {
        add(p + 1, f - 0.02 + 1, 1);
        add(p + 1, 0, f + 0.02);
      } else {
        add(p + 1, f - 0.02, f + 0.02);
      }
    }
  ASSERT_EQ(gates.size(), 7u);
  tiprex::testing::TempDir dir;
  VibrationOptions o = Options(r);
  o.gatesFile = dir.Write("split.gts", recording::EncodeGateFile(true, "rotor.bld", "", gates));
  o.blades.reset();  // the gates number the blades
  const auto res = AnalyseBladeVibration(Build(r, Events(r)), o);
  ASSERT_EQ(res.blades.size(), 3u);
  for (int b = 0; b < 3; ++b)  // list order is blade order; the zero is the mean arrival angle
    for (int p = 0; p < 2; ++p) {
      double mean = 0;
      for (int n = 0; n < r.revs; ++n) mean += r.TrueAoa(b, p, n) / r.revs;
      EXPECT_NEAR(std::remainder(res.blades[static_cast<std::size_t>(b)].zeroRad[static_cast<std::size_t>(p)] - mean, kTwoPi),
                  0, 1e-5)
          << "blade " << b << " probe " << p;
    }
  // Every passage in its own row: no gap, no double, the arrival angle of the truth.
  const auto c = CompareAoa(r, res, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
  EXPECT_EQ(c.gaps, 0u);
  EXPECT_LT(c.worst, 1e-5);
  for (const auto& p : res.probes)
    for (const auto& sl : p.slots) EXPECT_EQ(sl.doubles, 0u);
  const auto& joined = res.probes[1].slots[0];
  EXPECT_NEAR(joined.gateLeftDeg, 360 * (r.Nominal(0, 1) / kTwoPi + 0.98), 1e-3);
  EXPECT_NEAR(joined.gateRightDeg, 360 * (r.Nominal(0, 1) / kTwoPi + 1.02), 1e-3);
  EXPECT_GT(joined.marginInStd, 1);
  EXPECT_NEAR(res.probes[1].measuredAngleDeg, 20.5, 1e-3);

  // The split gate's pieces apart in the list (as a list sorted by angle has them, first
  // and last) are still one blade, at the first piece's place: the same result.
  {
    std::vector<recording::TAngleGate> apart = gates;
    const auto split = std::find_if(apart.begin(), apart.end(), [](const auto& g) { return g.Chan == 2 && g.rpillar >= 1; });
    ASSERT_NE(split, apart.end());
    const recording::TAngleGate moved = *split;
    apart.erase(split);
    apart.push_back(moved);
    o.gatesFile = dir.Write("apart.gts", recording::EncodeGateFile(true, "rotor.bld", "", apart));
    const auto again = AnalyseBladeVibration(Build(r, Events(r)), o);
    EXPECT_EQ(SummaryJson(again), SummaryJson(res));
  }

  // Numbered gates that name one blade twice apart are refused, not half dropped.
  for (auto& g : gates) g.Blade = 1;
  o.gatesFile = dir.Write("twice.gts", recording::EncodeGateFile(true, "rotor.bld", "", gates));
  o.blades.reset();  // the gates number the blades
  EXPECT_TRUE(Throws<recording::RangeError>([&] { AnalyseBladeVibration(Build(r, Events(r)), o); },
                                            "в файле ворот у канала 2 несколько ворот лопатки 1"));

  // Numbered, the pieces of a blade's gate that meet are its one gate, whatever their
  // order in the list: each blade's gate cut in three touching pieces (blade 0's at
  // probe 1 across the tacho as well), listed last piece first, blade by blade in
  // reverse, gives the same passages and gate as the whole gates numbered in list order.
  std::vector<recording::TAngleGate> whole, cut;
  for (int p = 0; p < 2; ++p)
    for (int b = 0; b < 3; ++b) {
      const double f = r.Nominal(b, p) / kTwoPi;
      gates.clear();
      add(p + 1, f - 0.02, f + 0.02);
      gates[0].Blade = static_cast<std::uint8_t>(b + 1);
      whole.push_back(gates[0]);
    }
  for (auto& w : whole) {
    // Pieces in turns of the revolution, split where they pass the tacho instant.
    std::vector<std::pair<double, double>> pieces;
    const double l = w.lpillar, rr = w.rpillar, third = (rr - l) / 3;
    for (int k = 2; k >= 0; --k) {
      const double a = l + k * third, z = k == 2 ? rr : l + (k + 1) * third;
      if (a < 0 && z > 0) {
        pieces.emplace_back(0, z);
        pieces.emplace_back(a + 1, 1);
      } else {
        pieces.emplace_back(a < 0 ? a + 1 : a, a < 0 ? z + 1 : z);
      }
    }
    for (const auto& [a, z] : pieces) {
      recording::TAngleGate g = w;
      g.lpillar = static_cast<float>(a);
      g.rpillar = static_cast<float>(z);
      cut.insert(cut.begin(), g);
    }
  }
  for (auto& w : whole)  // the whole gates across the tacho as the window stores them
    if (w.lpillar < 0) {
      recording::TAngleGate after = w;
      after.lpillar = 0;
      w.lpillar += 1;
      w.rpillar = 1;
      whole.push_back(after);
      break;
    }
  o.gatesFile = dir.Write("whole.gts", recording::EncodeGateFile(true, "rotor.bld", "", whole));
  o.blades.reset();  // the gates number the blades
  const auto wholeRes = AnalyseBladeVibration(Build(r, Events(r)), o);
  o.gatesFile = dir.Write("cut.gts", recording::EncodeGateFile(true, "rotor.bld", "", cut));
  o.blades.reset();  // the gates number the blades
  const auto cutRes = AnalyseBladeVibration(Build(r, Events(r)), o);
  ASSERT_EQ(cutRes.blades.size(), 3u);
  const auto w = CompareAoa(r, wholeRes, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
  const auto c2 = CompareAoa(r, cutRes, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
  EXPECT_EQ(w.gaps, 0u);
  EXPECT_EQ(c2.gaps, 0u);
  EXPECT_LT(c2.worst, 1e-5);
  // (The slots come in the list order of each blade's first piece: matched by blade.)
  for (std::size_t p = 0; p < 2; ++p)
    for (const auto& e : wholeRes.probes[p].slots) {
      const auto& slots = cutRes.probes[p].slots;
      const auto a = std::find_if(slots.begin(), slots.end(), [&](const auto& sl) { return sl.blade == e.blade; });
      ASSERT_NE(a, slots.end()) << "probe " << p << " blade " << e.blade;
      EXPECT_EQ(a->present, e.present) << "probe " << p << " blade " << e.blade;
      EXPECT_NEAR(a->gateLeftDeg, e.gateLeftDeg, 1e-4) << "probe " << p << " blade " << e.blade;
      EXPECT_NEAR(a->gateRightDeg, e.gateRightDeg, 1e-4) << "probe " << p << " blade " << e.blade;
      EXPECT_NEAR(a->nominalDeg, e.nominalDeg, 1e-9) << "probe " << p << " blade " << e.blade;
    }

  // Drawn mostly before the tacho (its centre at 351.5°) while the blade passes about 0.5°:
  // each passage is still filed in its own row, the one its nominal angle (the marks'
  // mean) lies in, not the row before.
  gates.clear();
  for (int p = 0; p < 2; ++p)
    for (int b = 0; b < 3; ++b) {
      const double f = r.Nominal(b, p) / kTwoPi;
      if (f - 0.02 < 0) {
        add(p + 1, f - 0.06 + 1, 1);
        add(p + 1, 0, f + 0.01);
      } else {
        add(p + 1, f - 0.02, f + 0.02);
      }
    }
  o.gatesFile = dir.Write("lopsided.gts", recording::EncodeGateFile(true, "rotor.bld", "", gates));
  o.blades.reset();  // the gates number the blades
  const auto lopsided = AnalyseBladeVibration(Build(r, Events(r)), o);
  const auto l = CompareAoa(r, lopsided, [&](int b, int p, int n) { return r.TrueAoa(b, p, n); });
  EXPECT_EQ(l.gaps, 0u);
  EXPECT_LT(l.worst, 1e-5);
  EXPECT_EQ(lopsided.probes[1].outsideRevolutions, res.probes[1].outsideRevolutions);
}

// A stop asked for while the chain runs ends it with Cancelled, from the file as from the
// recording, and the progress only moves forward.
TEST(BladeVibration, StopsWhenAsked) {
  class StopAfter : public recording::ProgressSink {
   public:
    explicit StopAfter(int reports) : left_(reports) {}
    void Report(double fraction) override {
      EXPECT_GE(fraction, last_);
      last_ = fraction;
      --left_;
    }
    bool Cancelled() const override { return left_ <= 0; }

   private:
    int left_;
    double last_ = 0;
  };
  Rotor r;
  r.revs = 100;
  const auto rec = Build(r, Events(r));
  tiprex::testing::TempDir dir;
  std::vector<std::uint8_t> bytes(rec.Data(), rec.Data() + rec.Size());
  const std::string file = dir.Write("rotor.bldc", bytes);
  for (int reports : {1, 3, 6}) {
    StopAfter a(reports), b(reports);
    EXPECT_TRUE(Throws<recording::Cancelled>([&] { AnalyseBladeVibration(rec, Options(r), a); }, "операция прервана"));
    EXPECT_TRUE(Throws<recording::Cancelled>([&] { AnalyseBladeVibrationFile(file, Options(r), b); }, "операция прервана"));
  }
  // Without a stop the file without a passport gives what the recording gives.
  EXPECT_EQ(SummaryJson(AnalyseBladeVibrationFile(file, Options(r))), SummaryJson(AnalyseBladeVibration(rec, Options(r))));

  // A stop asked for while a blade's resonances are searched (the rig's one blade, nine
  // crossings, each fitted over twenty orders) ends the search between its peaks, not
  // after the blade: the blade's end (the report of the whole) never comes. It came, and
  // "Остановить" took 1.3-1.8 s on a 30-million-mark recording.
  class StopInBlades : public recording::ProgressSink {
   public:
    void Report(double fraction) override { last = fraction; }
    bool Cancelled() const override { return last >= 0.8 && ++polls >= 2; }
    double last = 0;
    mutable int polls = 0;
  };
  VibrationOptions rig;
  rig.tachoChannel = 1;
  rig.probes = {2, 3, 4};
  rig.blades = 1;
  rig.radiusMm = 164;
  rig.resonances = true;
  StopInBlades stop;
  EXPECT_THROW(AnalyseBladeVibrationFile(tiprex::testing::DataPath("ch6_3probes.bld"), rig, stop), recording::Cancelled);
  EXPECT_LT(stop.last, 1.0);
}

// Refusals, each with its reason.
// Long kernels go through transforms of the mirrored run: the same correlation as the sum
// over the run mirrored again and again (built here sample by sample), for runs longer
// and far shorter than the kernel (one block), over several blocks, and a run of one.
TEST(VibrationMath, LongGaussianKernelsGiveTheMirroredSum) {
  struct Case {
    double sigma;
    std::size_t n;
  };
  for (const Case c : {Case{40, 1000}, Case{40, 5000}, Case{40, 97}, Case{300, 5}, Case{64.5, 1}, Case{300, 2}, Case{1000, 4097}}) {
    std::vector<double> x(c.n);
    for (std::size_t i = 0; i < c.n; ++i) x[i] = std::sin(0.05 * i) * 30 + 0.01 * i + (i % 7 == 3 ? 4 : 0);
    const std::vector<double> kernel = GaussianKernel(c.sigma);
    ASSERT_GT(kernel.size(), 256u) << "a kernel summed directly tests nothing here";
    const auto radius = static_cast<std::ptrdiff_t>(kernel.size() / 2);
    // x mirrored about the half sample beyond each end, as far as the kernel reaches.
    std::vector<double> extended;
    std::ptrdiff_t first = 0;
    while (first > -radius) first -= static_cast<std::ptrdiff_t>(c.n);
    for (std::ptrdiff_t i = first; i < static_cast<std::ptrdiff_t>(c.n) + radius; ++i) {
      const auto period = static_cast<std::ptrdiff_t>(2 * c.n);
      std::ptrdiff_t j = ((i % period) + period) % period;
      if (j >= static_cast<std::ptrdiff_t>(c.n)) j = period - 1 - j;
      extended.push_back(x[static_cast<std::size_t>(j)]);
    }
    std::vector<double> y(c.n);
    GaussianSmooth(kernel, x.data(), y.data(), c.n);
    double largest = 0;
    for (double v : x) largest = std::max(largest, std::abs(v));
    for (std::size_t i = 0; i < c.n; ++i) {
      long double sum = 0;
      for (std::size_t k = 0; k < kernel.size(); ++k)
        sum += static_cast<long double>(kernel[k]) * extended[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - first - radius) + k];
      ASSERT_NEAR(y[i], static_cast<double>(sum), 1e-13 * largest) << "sigma " << c.sigma << ", n " << c.n << ", i " << i;
    }
  }
}

TEST(BladeVibration, RefusesWhatCannotRun) {
  Rotor r;
  r.revs = 20;
  const auto rec = Build(r, Events(r));
  struct Case {
    std::function<void(VibrationOptions&)> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](VibrationOptions& o) { o.probes = {2, 1}; }, "канал датчика 1 совпадает с тахоканалом"},
      {[](VibrationOptions& o) { o.probes = {2, 3, 2}; }, "канал датчика 2 задан дважды"},
      {[](VibrationOptions& o) { o.probes = {2, 33}; }, "канал датчика 33 вне диапазона 1..32"},
      {[](VibrationOptions& o) { o.probes.clear(); }, "не заданы каналы датчиков"},
      {[](VibrationOptions& o) { o.probeAnglesDeg = {0, 10}; }, "углов датчиков 2, а датчиков 3"},
      {[](VibrationOptions& o) { o.probeAnglesDeg = {5, 10, 20}; }, "угол первого датчика должен быть 0, задан 5"},
      {[](VibrationOptions& o) { o.blades = -1; }, "число лопаток -1 меньше 1"},
      {[](VibrationOptions& o) { o.radiusMm = 0; }, "радиус 0 мм должен быть положительным"},
      {[](VibrationOptions& o) { o.butterOrder = 0; }, "порядок фильтра Баттерворта 0 вне диапазона 1..10"},
      {[](VibrationOptions& o) { o.butterWn = 1; }, "частота среза 1 должна лежать между 1e-05 и 1 (доля частоты Найквиста)"},
      {[](VibrationOptions& o) { o.butterWn = 1e-10; }, "частота среза 1e-10 должна лежать между 1e-05 и 1 (доля частоты Найквиста)"},
      {[](VibrationOptions& o) { o.gaussSigma = std::numeric_limits<double>::quiet_NaN(); }, "ширина гауссова фильтра nan не число"},
      {[](VibrationOptions& o) { o.gaussSigma = -1; }, "ширина гауссова фильтра -1 не может быть отрицательной"},
      {[](VibrationOptions& o) { o.gaussSigma = 1e9; }, "ширина гауссова фильтра 1e+09 больше 10000 оборотов"},
      {[](VibrationOptions& o) { o.radiusMm = 1e308; }, "радиус 1e+308 мм больше 100000 мм"},
      {[](VibrationOptions& o) { o.eoMin = 5, o.eoMax = 2; }, "диапазон порядков 5:2 неверен"},
      {[](VibrationOptions& o) { o.eoMax = 501; }, "порядок возбуждения 501 больше 500"},
      {[](VibrationOptions& o) { o.eoMin = 100000, o.eoMax = 100000; }, "порядок возбуждения 100000 больше 500"},
      {[](VibrationOptions& o) { o.clockMHz = 50; }, "частота счётчика 50 МГц: возможны 40 и 80"},
      {[](VibrationOptions& o) { o.butterOrder = 10, o.butterWn = 0.99; },
       "фильтр Баттерворта порядка 10 со срезом 0.99 неустойчив в вычислениях: понизьте порядок или частоту среза"},
      {[](VibrationOptions& o) { o.gatesFile = "rotor.gts"; },
       "число лопаток задают ворота: --blades и --gates вместе не задаются"},
      {[](VibrationOptions& o) { o.blades.reset(), o.probeAnglesDeg = {0, 10, 20}, o.gatesFile = "rotor.gts"; },
       "положение лопаток у датчиков задают ворота: --probe-angles и --gates вместе не задаются"},
      {[](VibrationOptions& o) { o.medianRevs = 4; }, "окно медианы 4 оборотов: нужно нечётное число от 3 до 1000001"},
      {[](VibrationOptions& o) { o.detrend = DetrendMode::Segments; },
       "для вычитания тренда по участкам нужны точки разбиения (--breakpoints)"},
      {[](VibrationOptions& o) { o.probes = {2, 3}, o.probeAnglesDeg = {0, 1e300}; }, "угол датчика 1e+300° вне −360…360°"},
      {[](VibrationOptions& o) { o.probes = {2, 3}, o.probeAnglesDeg = {0, -360.5}; }, "угол датчика -360.5° вне −360…360°"},
      {[](VibrationOptions& o) { o.detrend = DetrendMode::Poly, o.breakpoints = {500}; },
       "точки разбиения (--breakpoints) действуют только при --detrend segments"},
      {[](VibrationOptions& o) { o.breakpoints = {500}; },
       "точки разбиения (--breakpoints) действуют только при --detrend segments"},
      {[](VibrationOptions& o) { o.probes = {2, 9}; }, "канал 9: нет отметок"},
      {[](VibrationOptions& o) { o.tachoChannel = 12; }, "тахоканал 12: нет отметок"},
      {[](VibrationOptions& o) { o.blades = 15; }, "лопаток 15 больше, чем позволяют отметки канала 2: 7 на оборот"},
  };
  for (const auto& c : cases) {
    VibrationOptions o = Options(r);
    c.edit(o);
    EXPECT_TRUE(Throws<recording::RangeError>([&] { AnalyseBladeVibration(rec, o); }, c.message)) << c.message;
  }
  // One tacho mark only.
  auto ev = Events(r);
  ev.erase(std::remove_if(ev.begin(), ev.end(), [](const Event& e) { return e.ch == 0; }), ev.end());
  ev.push_back({5, 0});
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.ticks < b.ticks; });
  EXPECT_TRUE(Throws<recording::RangeError>([&] { AnalyseBladeVibration(Build(r, ev), Options(r)); },
                                            "тахоканал 1: одна отметка, нужно не меньше двух"));

  // Two tacho marks round 2000 probe marks strewn between them: no count is given, and the
  // marks would make 2000 "blades" (200 000 took a minute and a summary of them all).
  std::vector<Event> strewn{{0, 0}, {4'000'000, 0}};
  for (int k = 0; k < 2000; ++k) strewn.push_back({1000 + k * 1999, 1});
  std::stable_sort(strewn.begin(), strewn.end(), [](const Event& a, const Event& b) { return a.ticks < b.ticks; });
  VibrationOptions automatic = Options(r);
  automatic.probes = {2};
  automatic.blades.reset();
  EXPECT_TRUE(Throws<recording::RangeError>([&] { AnalyseBladeVibration(Build(r, strewn), automatic); },
                                            "число лопаток по отметкам канала 2 — 2000 — больше 1024: задайте число лопаток"));
}

// A table holding an infinity, or a filtered value missing where the detrended one is
// present, is refused before any file is begun: nothing is written, in either format.
TEST(BladeVibration, PerRevolutionFilesRefuseANonNumber) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::function<void(PerRevTable&)> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&](PerRevTable& t) { t.xFilteredUm[t.Index(0, 1, 2)] = inf; },
       "таблица по оборотам: в столбце x_filtered_um нечисловое значение (оборот 2, лопатка 1, канал 5); файл не записан"},
      {[&](PerRevTable& t) { t.xFilteredUm[t.Index(1, 0, 0)] = nan; },
       "таблица по оборотам: в столбце x_filtered_um нечисловое значение (оборот 0, лопатка 2, канал 4); файл не записан"},
      {[&](PerRevTable& t) { t.xGaussUm[t.Index(0, 0, 1)] = -inf; },
       "таблица по оборотам: в столбце x_gauss_um нечисловое значение (оборот 1, лопатка 1, канал 4); файл не записан"},
  };
  tiprex::testing::TempDir dir;
  for (const auto& c : cases) {
    PerRevTable t;
    t.revolutions = 3;
    t.blades = 2;
    t.probes = 2;
    t.channels = {4, 5};
    t.rpm = {100, 110, 120};
    for (auto* col : {&t.aoaRad, &t.xUm, &t.xDetrendedUm, &t.xFilteredUm, &t.xGaussUm}) col->assign(12, 1.5f);
    t.xDetrendedUm[t.Index(1, 1, 1)] = t.xFilteredUm[t.Index(1, 1, 1)] = nan;  // a gap is no fault
    WritePerRevCsv(dir.File("sound.csv"), t);
    c.edit(t);
    for (const std::string name : {"t.csv", "t.npy"}) {
      const std::string file = dir.File(name);
      EXPECT_TRUE(Throws<recording::RangeError>(
          [&] { name.ends_with(".csv") ? WritePerRevCsv(file, t) : WritePerRevNpy(file, t); }, c.message))
          << name;
      EXPECT_FALSE(std::filesystem::exists(file)) << name;
    }
  }
}

// The per-revolution table as CSV (an empty cell for a gap) and as a NumPy structured
// array of the same rows.
TEST(BladeVibration, PerRevolutionFiles) {
  Rotor r;
  r.revs = 30;
  r.bladeDeg = {10, 190};
  r.probeDeg = {0, 20};
  auto ev = Events(r);
  EraseProbeMark(ev, 5);
  const auto res = AnalyseBladeVibration(Build(r, ev), Options(r));
  tiprex::testing::TempDir dir;
  WritePerRevCsv(dir.File("t.csv"), res.perRev);
  WritePerRevNpy(dir.File("t.npy"), res.perRev);

  const auto csvBytes = tiprex::testing::ReadBytes(dir.File("t.csv"));
  const std::string csv(csvBytes.begin(), csvBytes.end());
  std::vector<std::string> lines;
  for (std::size_t i = 0, j; i < csv.size(); i = j + 1) {
    j = csv.find('\n', i);
    lines.push_back(csv.substr(i, j - i));
  }
  ASSERT_EQ(lines.size(), 1u + 30 * 2 * 2);
  EXPECT_EQ(lines[0], "revolution,rpm,blade,channel,aoa_rad,x_um,x_detrended_um,x_filtered_um,x_gauss_um");
  EXPECT_EQ(lines[1].substr(0, 8), "0,3000,1");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(",,,,,") != std::string::npos; }), 1);
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with(",")) << "no Gaussian filter: empty last cell";

  const auto npy = tiprex::testing::ReadBytes(dir.File("t.npy"));
  ASSERT_GE(npy.size(), 10u);
  EXPECT_EQ(std::string(npy.begin(), npy.begin() + 6), "\x93NUMPY");
  const std::size_t headerLen = npy[8] | (npy[9] << 8);
  EXPECT_EQ((10 + headerLen) % 64, 0u);
  const std::string header(npy.begin() + 10, npy.begin() + 10 + static_cast<std::ptrdiff_t>(headerLen));
  EXPECT_NE(header.find("'shape': (120,)"), std::string::npos);
  EXPECT_NE(header.find("('x_gauss_um', '<f4')"), std::string::npos);
  ASSERT_EQ(npy.size(), 10 + headerLen + 120 * 44);
  // Row 3: revolution 0, blade 2, probe 2.
  const std::uint8_t* row = npy.data() + 10 + headerLen + 3 * 44;
  std::int64_t rev;
  std::int32_t blade, channel;
  float x;
  std::memcpy(&rev, row, 8);
  std::memcpy(&blade, row + 16, 4);
  std::memcpy(&channel, row + 20, 4);
  std::memcpy(&x, row + 28, 4);
  EXPECT_EQ(rev, 0);
  EXPECT_EQ(blade, 2);
  EXPECT_EQ(channel, 3);
  EXPECT_EQ(x, res.perRev.xUm[res.perRev.Index(1, 1, 0)]);
}

// The per-revolution file takes its format from its name, as --per-rev does; another
// name is refused and nothing is written.
TEST(BladeVibration, PerRevolutionFileByItsName) {
  Rotor r;
  r.revs = 12;
  r.bladeDeg = {10, 190};
  r.probeDeg = {0, 20};
  const auto res = AnalyseBladeVibration(Build(r, Events(r)), Options(r));
  tiprex::testing::TempDir dir;
  WritePerRevCsv(dir.File("direct.csv"), res.perRev);
  WritePerRevNpy(dir.File("direct.npy"), res.perRev);
  for (const char* ext : {".csv", ".npy"}) {
    WritePerRev(dir.File(std::string("named") + ext), res.perRev);
    EXPECT_EQ(tiprex::testing::ReadBytes(dir.File(std::string("named") + ext)),
              tiprex::testing::ReadBytes(dir.File(std::string("direct") + ext)))
        << ext;
  }
  for (const char* name : {"t.txt", "t.npy.txt", "npy", "t.npz"}) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(Throws<recording::RangeError>([&] { CheckPerRevPath(path); },
                                              "--per-rev «" + path + "»: ожидается файл .csv или .npy"));
    EXPECT_TRUE(Throws<recording::RangeError>([&] { WritePerRev(path, res.perRev); },
                                              "--per-rev «" + path + "»: ожидается файл .csv или .npy"));
    EXPECT_FALSE(std::filesystem::exists(path)) << name;
  }
}

// A stop asked for while the per-revolution table is written (Ctrl-C in Python) leaves
// the old file as it was and no temporary beside it.
TEST(BladeVibration, PerRevolutionFileStoppedKeepsTheOldOne) {
  struct Stop : recording::ProgressSink {
    mutable int polls = 0;
    bool Cancelled() const override { return ++polls > 0; }
  };
  Rotor r;
  r.revs = 8000;  // 32 000 rows: pieces of a megabyte and the last one
  r.bladeDeg = {10, 190};
  r.probeDeg = {0, 20};
  const auto res = AnalyseBladeVibration(Build(r, Events(r)), Options(r));
  tiprex::testing::TempDir dir;
  for (const char* name : {"old.csv", "old.npy"}) {
    const std::string path = dir.Write(name, {'o', 'l', 'd'});
    Stop stop;
    EXPECT_THROW(WritePerRev(path, res.perRev, stop), recording::Cancelled) << name;
    EXPECT_GT(stop.polls, 0) << name;
    EXPECT_EQ(tiprex::testing::ReadBytes(path), (std::vector<std::uint8_t>{'o', 'l', 'd'})) << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 2);
}

// --butter ORDER:WN and --eo MIN:MAX: two numbers around one colon and nothing else.
TEST(BladeVibration, NumberPairsAreReadWhole) {
  struct Case {
    const char* text;
    bool ok;
    int first;
    double second;
  };
  const Case butter[] = {
      {"2:0.3", true, 2, 0.3},   {"4:1e-2", true, 4, 0.01}, {"-1:5", true, -1, 5},  // numbers checked later
      {"3:", false, 0, 0},       {":0.3", false, 0, 0},     {"3", false, 0, 0},     {"", false, 0, 0},
      {"a:b", false, 0, 0},      {"2:0.3x", false, 0, 0},   {" 2:0.3", false, 0, 0}, {"2: 0.3", false, 0, 0},
      {"+2:0.3", false, 0, 0},   {"2.0:0.3", false, 0, 0},  {"2:0.3:1", false, 0, 0}, {"99999999999:0.3", false, 0, 0},
  };
  for (const Case& c : butter) {
    int order = -7;
    double wn = -7;
    if (c.ok) {
      ParseNumberPair(c.text, "--butter", order, wn);
      EXPECT_EQ(order, c.first) << c.text;
      EXPECT_EQ(wn, c.second) << c.text;
    } else {
      EXPECT_TRUE(Throws<recording::RangeError>([&] { ParseNumberPair(c.text, "--butter", order, wn); },
                                                std::string("--butter «") + c.text + "»: ожидается два числа через двоеточие"));
    }
  }
  const Case eo[] = {{"1:20", true, 1, 20}, {"3:3", true, 3, 3}, {"1.5:3", false, 0, 0}, {"1:2.5", false, 0, 0},
                     {"1:20 ", false, 0, 0}, {"3:", false, 0, 0}};
  for (const Case& c : eo) {
    int lo = -7, hi = -7;
    if (c.ok) {
      ParseNumberPair(c.text, "--eo", lo, hi);
      EXPECT_EQ(lo, c.first) << c.text;
      EXPECT_EQ(hi, static_cast<int>(c.second)) << c.text;
    } else {
      EXPECT_TRUE(Throws<recording::RangeError>([&] { ParseNumberPair(c.text, "--eo", lo, hi); },
                                                std::string("--eo «") + c.text + "»: ожидается два числа через двоеточие"));
    }
  }
}

}  // namespace
