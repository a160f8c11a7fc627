#include "analysis/vibration/Resonances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "ExpectThrow.h"
#include "TestData.h"
#include "analysis/Simulator.h"
#include "recording/Errors.h"

namespace tiprex::analysis::vibration {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kRadiusUm = 1055.5e3;
const float kGap = std::numeric_limits<float>::quiet_NaN();

// A blade crossing one resonance in steady state: what each probe sees is
// Re{Q·H(EO·Ω)·e^{i·EO·θ_p}} on top of its own offset and speed slope, with white noise
// and missing passages.
struct Truth {
  int eo = 5;
  double fnHz = 250;
  double zeta = 0.002;
  double deltaStUm = 0.3;
  double phase = 0.7;  // arg Q
};

struct Blade {
  std::vector<double> omega, rpm;
  std::vector<std::vector<float>> zeroed, aoa, filtered;
  std::vector<std::vector<double>> clean;  // zeroed without noise
  std::vector<float> pkpk;

  std::vector<double> probeTheta;  // each probe's angle θ_p, rad (the run's reference)

  // `withZero`: the view carries the run's reference angles, as the chain's does.
  BladeSeriesView View(bool withZero = false) const {
    BladeSeriesView v;
    if (withZero) v.zero = probeTheta;
    v.revolutions = static_cast<std::int64_t>(omega.size());
    v.omega = omega.data();
    v.rpm = rpm.data();
    for (std::size_t p = 0; p < zeroed.size(); ++p) {
      v.zeroed.push_back(zeroed[p].data());
      v.aoa.push_back(aoa[p].data());
      v.filtered.push_back(filtered[p].data());
    }
    v.pkpk = pkpk.data();
    return v;
  }
};

std::complex<double> Response(const Truth& t, double omega, double theta) {
  const double r = t.eo * omega / (kTwoPi * t.fnHz);
  const std::complex<double> h = 1.0 / std::complex<double>(1 - r * r, 2 * t.zeta * r);
  return std::polar(t.deltaStUm, t.phase) * h * std::polar(1.0, t.eo * theta);
}

// Speeds in rpm per revolution: a linear sweep, or several joined.
std::vector<double> Sweep(std::initializer_list<std::pair<double, int>> legs, double rpm0) {
  std::vector<double> rpm;
  double at = rpm0;
  for (auto [to, revs] : legs) {
    for (int i = 0; i < revs; ++i) rpm.push_back(at + (to - at) * i / revs);
    at = to;
  }
  return rpm;
}

// Zero-phase second-order Butterworth low-pass at 0.3 of the Nyquist frequency, forward and
// backward, as the chain smooths the deflections before the peak-to-peak.
std::vector<double> LowPass(std::vector<double> x) {
  const double k = std::tan(std::numbers::pi * 0.3 / 2), norm = 1 / (1 + std::sqrt(2.0) * k + k * k);
  const double b0 = k * k * norm, b1 = 2 * b0, b2 = b0;
  const double a1 = 2 * (k * k - 1) * norm, a2 = (1 - std::sqrt(2.0) * k + k * k) * norm;
  for (int pass = 0; pass < 2; ++pass) {
    double x1 = x.front(), x2 = x.front(), y1 = x.front(), y2 = x.front();
    for (double& v : x) {
      const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = v, y2 = y1, y1 = y;
      v = y;
    }
    std::reverse(x.begin(), x.end());
  }
  return x;
}

Blade Synthesize(const std::vector<double>& rpm, const std::vector<double>& probesDeg, const std::vector<Truth>& modes,
                 double noiseUm, double gapFraction, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, noiseUm);
  std::uniform_real_distribution<double> uni(0, 1);
  Blade b;
  const std::size_t n = rpm.size(), P = probesDeg.size();
  b.rpm = rpm;
  for (double r : rpm) b.omega.push_back(r * kTwoPi / 60);
  const double omega0 = b.omega[n / 2];
  b.zeroed.assign(P, std::vector<float>(n));
  b.aoa.assign(P, std::vector<float>(n));
  b.filtered.assign(P, std::vector<float>(n));
  b.clean.assign(P, std::vector<double>(n));
  b.pkpk.assign(n, kGap);
  for (std::size_t p = 0; p < P; ++p) {
    const double theta = 0.4 + probesDeg[p] * kTwoPi / 360;  // the blade's slot plus the probe's place
    b.probeTheta.push_back(theta);
    const double offset = 15.0 * static_cast<double>(p) - 10, slope = 0.05 * (static_cast<double>(p) + 1);
    std::vector<double> e(n);
    for (double& v : e) v = noise(rng);
    const std::vector<double> smooth = LowPass(e);
    for (std::size_t i = 0; i < n; ++i) {
      double vib = 0;
      for (const Truth& t : modes) vib += Response(t, b.omega[i], theta).real();
      b.clean[p][i] = vib + offset + slope * (b.omega[i] - omega0);
      const bool gap = uni(rng) < gapFraction;
      b.zeroed[p][i] = gap ? kGap : static_cast<float>(b.clean[p][i] + e[i]);
      // The filtered series is detrended (the static part is gone) and smoothed.
      b.filtered[p][i] = gap ? kGap : static_cast<float>(vib + smooth[i]);
      b.aoa[p][i] = gap ? kGap : static_cast<float>(theta - (vib + e[i]) / kRadiusUm);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    float lo = INFINITY, hi = -INFINITY;
    int present = 0;
    for (std::size_t p = 0; p < P; ++p)
      if (std::isfinite(b.filtered[p][i])) lo = std::min(lo, b.filtered[p][i]), hi = std::max(hi, b.filtered[p][i]), ++present;
    if (P == 1 && present == 1) b.pkpk[i] = std::abs(lo);
    else if (present >= 2) b.pkpk[i] = hi - lo;
  }
  return b;
}

const std::vector<double> kRunUp = Sweep({{4000, 3000}}, 2000);  // 3000 rpm at revolution 1500

TEST(Resonances, SdofCrossingRecoveredWithinItsStandardErrors) {
  // A crossing at 3000 rpm under 2 µm noise and 3 % gaps: EO 5 at 250 Hz with Q = 250
  // (amplitude 75 µm), and a sharp one, EO 9 at 450 Hz with Q = 1000 (300 µm). Some seeds raise
  // a second hump of the peak-to-peak just outside the first window: still one resonance.
  Truth sharp;
  sharp.eo = 9;
  sharp.fnHz = 450;
  sharp.zeta = 0.0005;
  struct Case {
    Truth truth;
    std::vector<double> probesDeg;
    std::vector<unsigned> seeds;
  };
  const Case cases[] = {{Truth{}, {0, 10, 20, 35}, {1, 2, 3, 4, 209, 227}}, {sharp, {0, 10, 20}, {5, 238, 248}}};
  for (const Case& c : cases) {
    const Truth& t = c.truth;
    for (unsigned seed : c.seeds) {
      SCOPED_TRACE(::testing::Message() << "EO " << t.eo << ", seed " << seed);
      const Blade b = Synthesize(kRunUp, c.probesDeg, {t}, 2.0, 0.03, seed);
      const auto found = FindResonances(b.View(), {});
      ASSERT_EQ(found.size(), 1u);
      const Resonance& r = found[0];
      EXPECT_NEAR(static_cast<double>(r.revPeak), 1500, 10);
      EXPECT_LT(r.revStart, r.revPeak - 10);
      EXPECT_GT(r.revEnd, r.revPeak + 10);
      EXPECT_NEAR(r.rpm, 3000, 5);
      EXPECT_EQ(r.direction, Direction::Up);
      EXPECT_FALSE(r.edge);
      EXPECT_GE(r.prominenceSigma, 6);
      EXPECT_EQ(r.eo, t.eo);
      EXPECT_EQ(r.eoMethod, EoMethod::Cff);
      EXPECT_LT(r.eoRatio, 0.3);
      // Within three standard errors, and the errors small enough to mean something.
      EXPECT_NEAR(r.fnHz, t.fnHz, 3 * r.fnSeHz);
      EXPECT_NEAR(r.zeta, t.zeta, 3 * r.zetaSe);
      EXPECT_NEAR(r.deltaStUm, t.deltaStUm, 3 * r.deltaStSeUm);
      EXPECT_LT(r.fnSeHz, 0.02);
      EXPECT_LT(r.zetaSe, 0.05 * t.zeta);
      EXPECT_LT(r.deltaStSeUm, 0.05 * t.deltaStUm);
      const double amplitude = t.deltaStUm / (2 * t.zeta);
      EXPECT_NEAR(r.amplitudeUm, amplitude, 0.05 * amplitude);
      EXPECT_NEAR(r.residualRmsUm, 2.0, 0.3);
      EXPECT_TRUE(std::isnan(r.resonanceRpm));
      // The model as the window draws it follows the noiseless deflections of every probe.
      ASSERT_EQ(r.probeTheta.size(), c.probesDeg.size());
      double worst = 0;
      for (std::size_t p = 0; p < c.probesDeg.size(); ++p)
        for (std::int64_t i = r.revStart; i <= r.revEnd; ++i)
          worst = std::max(worst, std::abs(EvaluateSdof(r, p, b.omega[i]) - b.clean[p][i]));
      EXPECT_LT(worst, 2.0);
    }
  }
}

// A strong crossing moves the arrival angles by a good part of a degree: the median angle of
// the window then carries the deflection, and the fit's θ_p with it, which pulled f_n, ζ and
// δ_st off by several of their standard errors. With the run's reference angles (as the
// chain gives them) every crossing comes back within its errors.
TEST(Resonances, StrongCrossingFittedOnTheRunsProbeAngles) {
  Truth strong;
  strong.eo = 12;
  strong.fnHz = 600;      // 3000 rpm
  strong.deltaStUm = 33;  // amplitude 8 250 µm: 0.45° at the tip radius
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    const Blade b = Synthesize(kRunUp, {0, 10, 20, 35}, {strong}, 2.0, 0.03, seed);
    const auto found = FindResonances(b.View(true), {});
    // The skirts of so strong a response stand out of the 121-revolution median too, as
    // humps whose fits the windows cannot resolve; the crossing is the strongest peak.
    ASSERT_FALSE(found.empty());
    const Resonance& r = *std::max_element(found.begin(), found.end(), [](const Resonance& x, const Resonance& y) { return x.pkpkUm < y.pkpkUm; });
    ASSERT_EQ(r.eo, strong.eo);
    EXPECT_NEAR(r.fnHz, strong.fnHz, 3 * r.fnSeHz);
    EXPECT_NEAR(r.zeta, strong.zeta, 3 * r.zetaSe);
    EXPECT_NEAR(r.deltaStUm, strong.deltaStUm, 3 * r.deltaStSeUm);
    EXPECT_EQ(r.probeTheta, b.probeTheta);
  }
}

TEST(Resonances, StandardErrorsMatchTheScatterOverSeeds) {
  // Errors in units of their standard errors have an rms near 1 over many noise draws: the
  // errors are neither too optimistic nor too cautious (a wrong residual variance or degrees
  // of freedom, or a covariance taken without the scaling, would show here).
  const Truth t;
  double fn = 0, zeta = 0, delta = 0;
  int runs = 0;
  for (unsigned seed = 300; seed < 324; ++seed) {
    const Blade b = Synthesize(kRunUp, {0, 10, 20}, {t}, 2.0, 0.03, seed);
    const auto found = FindResonances(b.View(), {});
    ASSERT_EQ(found.size(), 1u);
    const Resonance& r = found[0];
    fn += std::pow((r.fnHz - t.fnHz) / r.fnSeHz, 2);
    zeta += std::pow((r.zeta - t.zeta) / r.zetaSe, 2);
    delta += std::pow((r.deltaStUm - t.deltaStUm) / r.deltaStSeUm, 2);
    ++runs;
  }
  for (double sum : {fn, zeta, delta}) {
    const double rms = std::sqrt(sum / runs);
    EXPECT_GT(rms, 0.6);
    EXPECT_LT(rms, 1.5);
  }
}

TEST(Resonances, EngineOrderFromThreeProbesAndFromTwo) {
  // Three probes: circumferential Fourier fit; two: the best SDOF fit. Probes 10° apart
  // tell the orders 1..20 apart except 16..20 from 36 − EO; orders the circumferential fit
  // cannot tell apart go to the SDOF fit.
  struct Case {
    std::vector<double> probesDeg;
    int eo;
    EoMethod method;
  };
  const Case cases[] = {
      {{0, 10, 20}, 3, EoMethod::Cff},  {{0, 10, 20}, 8, EoMethod::Cff}, {{0, 10, 20}, 12, EoMethod::Cff},
      {{0, 10}, 3, EoMethod::Sdof},     {{0, 10}, 8, EoMethod::Sdof},    {{0, 25}, 12, EoMethod::Sdof},
      // Two pairs of probes half a turn apart see every even order alike (the circumferential
      // residuals tie): the SDOF fit ranks the tied orders.
      {{0, 101, 180, 281}, 6, EoMethod::Sdof}, {{0, 101, 180, 281}, 4, EoMethod::Sdof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.probesDeg.size() << " probes, EO " << c.eo);
    Truth t;
    t.eo = c.eo;
    t.fnHz = 50.0 * c.eo;  // always 3000 rpm
    const Blade b = Synthesize(kRunUp, c.probesDeg, {t}, 2.0, 0.03, 11);
    const auto found = FindResonances(b.View(), {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].eo, c.eo);
    EXPECT_EQ(found[0].eoMethod, c.method);
    EXPECT_LT(found[0].eoRatio, 0.8);
    EXPECT_NEAR(found[0].fnHz, t.fnHz, 3 * found[0].fnSeHz);
  }
}

TEST(Resonances, OneProbeFitsTheOrderDomainAndGivesTheResonanceSpeed) {
  Truth t;
  t.eo = 7;
  t.fnHz = 350;
  const double trueRpm = 60 * t.fnHz / t.eo;
  for (unsigned seed : {5u, 6u, 7u}) {
    SCOPED_TRACE(seed);
    const Blade b = Synthesize(kRunUp, {0}, {t}, 2.0, 0.03, seed);
    const auto found = FindResonances(b.View(), {});
    ASSERT_EQ(found.size(), 1u);
    const Resonance& r = found[0];
    EXPECT_EQ(r.eo, 0);
    EXPECT_EQ(r.eoMethod, EoMethod::None);
    EXPECT_TRUE(std::isnan(r.fnHz));
    EXPECT_NEAR(r.resonanceRpm, trueRpm, 3 * r.resonanceRpmSe);
    EXPECT_LT(r.resonanceRpmSe, 0.5);
    EXPECT_NEAR(r.zeta, t.zeta, 3 * r.zetaSe);
    EXPECT_NEAR(r.deltaStUm, t.deltaStUm, 3 * r.deltaStSeUm);
    double worst = 0;
    for (std::int64_t i = r.revStart; i <= r.revEnd; ++i)
      worst = std::max(worst, std::abs(EvaluateSdof(r, 0, b.omega[i]) - b.clean[0][i]));
    EXPECT_LT(worst, 3.0);
  }
}

TEST(Resonances, RunUpAndRunDownCrossingsPairUp) {
  // Up from 2000 to 4000 rpm and back down: the same mode is crossed twice.
  const std::vector<double> rpm = Sweep({{4000, 3000}, {2000, 3000}}, 2000);
  const Truth t;
  const Blade b = Synthesize(rpm, {0, 10, 20}, {t}, 2.0, 0.03, 21);
  std::vector<BladeReport> blades(1);
  blades[0].blade = 3;
  blades[0].resonances = FindResonances(b.View(), {});
  ASSERT_EQ(blades[0].resonances.size(), 2u);
  EXPECT_EQ(blades[0].resonances[0].direction, Direction::Up);
  EXPECT_EQ(blades[0].resonances[1].direction, Direction::Down);
  const auto pairs = PairCrossings(blades);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].blade, 3);
  EXPECT_EQ(pairs[0].eo, 5);
  EXPECT_NEAR(pairs[0].rpmUp, 3000, 5);
  EXPECT_NEAR(pairs[0].rpmDown, 3000, 5);
  EXPECT_NEAR(pairs[0].fnUpHz, 250, 0.1);
  EXPECT_NEAR(pairs[0].fnDownHz, 250, 0.1);
  const auto campbell = CampbellList(blades);
  ASSERT_EQ(campbell.size(), 2u);
  EXPECT_EQ(campbell[1].blade, 3);
  EXPECT_EQ(campbell[1].eo, 5);
  EXPECT_EQ(campbell[1].direction, Direction::Down);
  EXPECT_NEAR(campbell[1].amplitudeUm, 75, 5);
}

TEST(Resonances, PairingTakesTheNearestOfTheSameBladeAndOrderWithinSixPercent) {
  auto crossing = [](double rpm, Direction d, int eo, bool edge = false) {
    Resonance r;
    r.rpm = rpm;
    r.direction = d;
    r.eo = eo;
    r.fnHz = rpm / 60 * eo;
    r.edge = edge;
    return r;
  };
  const auto up = Direction::Up, down = Direction::Down;
  struct Case {
    const char* what;
    std::vector<Resonance> resonances;
    std::vector<std::pair<double, double>> pairs;  // rpm up, rpm down
  };
  const Case cases[] = {
      {"within 6 %", {crossing(3000, up, 5), crossing(3150, down, 5)}, {{3000, 3150}}},
      {"beyond 6 %", {crossing(3000, up, 5), crossing(3200, down, 5)}, {}},
      {"nearest of two", {crossing(3000, up, 5), crossing(3150, down, 5), crossing(2990, down, 5)}, {{3000, 2990}}},
      {"each crossing once", {crossing(3000, up, 5), crossing(3010, up, 5), crossing(3005, down, 5)}, {{3010, 3005}}},
      {"another order", {crossing(3000, up, 5), crossing(3000, down, 6)}, {}},
      {"same direction", {crossing(3000, up, 5), crossing(3000, up, 5)}, {}},
      {"an edge crossing", {crossing(3000, up, 5), crossing(3000, down, 5, true)}, {}},
      {"two orders", {crossing(3000, up, 5), crossing(2000, up, 7), crossing(2050, down, 7), crossing(3010, down, 5)},
       {{3000, 3010}, {2000, 2050}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BladeReport> blades(1);
    blades[0].blade = 2;
    blades[0].resonances = c.resonances;
    const auto pairs = PairCrossings(blades);
    ASSERT_EQ(pairs.size(), c.pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].blade, 2);
      EXPECT_EQ(pairs[i].rpmUp, c.pairs[i].first);
      EXPECT_EQ(pairs[i].rpmDown, c.pairs[i].second);
    }
  }
  // Crossings of two blades never pair with each other.
  std::vector<BladeReport> two(2);
  two[0].blade = 1;
  two[0].resonances = {crossing(3000, up, 5)};
  two[1].blade = 2;
  two[1].resonances = {crossing(3000, down, 5)};
  EXPECT_TRUE(PairCrossings(two).empty());
}

TEST(Resonances, PeakNearTheEndIsReportedNotFitted) {
  // The run starts 8 revolutions before the crossing, and another crossing is well inside.
  Truth first, second;
  first.fnHz = 5 * (2000 + 8 * 2000.0 / 3000) / 60;
  second.eo = 6;
  second.fnHz = 6 * 3500 / 60.0;
  const Blade b = Synthesize(kRunUp, {0, 10, 20}, {first, second}, 2.0, 0.0, 31);
  const auto found = FindResonances(b.View(), {});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].edge);
  EXPECT_LE(found[0].revPeak, 15);
  EXPECT_EQ(found[0].eo, 0);
  EXPECT_TRUE(std::isnan(found[0].fnHz));
  EXPECT_TRUE(std::isnan(found[0].amplitudeUm));
  EXPECT_EQ(found[0].revStart, 0);
  EXPECT_FALSE(found[1].edge);
  EXPECT_EQ(found[1].eo, 6);
  std::vector<BladeReport> blades(1);
  blades[0].resonances = found;
  const auto campbell = CampbellList(blades);
  ASSERT_EQ(campbell.size(), 1u);
  EXPECT_EQ(campbell[0].eo, 6);
}

TEST(Resonances, CloseCrossingsOfTwoModesStaySeparate) {
  // EO 5 at revolution 1500 and EO 6 of another mode 60 revolutions later: the two windows
  // overlap, yet neither crossing explains the other.
  Truth first, second;
  second.eo = 6;
  second.fnHz = 6 * (2000 + 1560 * 2000.0 / 3000) / 60;
  second.phase = 2.0;
  const Blade b = Synthesize(kRunUp, {0, 10, 20}, {first, second}, 2.0, 0.03, 61);
  const auto found = FindResonances(b.View(), {});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_LT(found[1].revStart, found[0].revEnd);
  EXPECT_EQ(found[0].eo, 5);
  EXPECT_EQ(found[1].eo, 6);
  // Each fit carries the other mode's tail unmodelled: close, not within its standard error.
  EXPECT_NEAR(found[0].fnHz, first.fnHz, 0.1);
  EXPECT_NEAR(found[1].fnHz, second.fnHz, 0.3);
}

TEST(Resonances, AWeakerCrossingBesideAStrongerOneIsFittedOnItsOwn) {
  // A strong EO 5 crossing at revolution 1500 and a weaker mode crossed by EO 6 some dozens
  // of revolutions later, inside the stronger one's window: the weaker was dropped before
  // any fit, or taken for the stronger's echo. Its window now ends halfway to the stronger
  // peak, an echo is what the stronger fit puts into the peak-to-peak, and both are found
  // with their own orders and frequencies.
  for (const int apart : {30, 36, 42, 48}) {
    SCOPED_TRACE(apart);
    Truth strong, weak;
    strong.deltaStUm = 1.0;
    weak.eo = 6;
    weak.fnHz = 6 * (2000 + (1500 + apart) * 2000.0 / 3000) / 60;
    weak.deltaStUm = 0.5;
    weak.phase = 2.0;
    const Blade b = Synthesize(kRunUp, {0, 10, 20}, {strong, weak}, 1.0, 0.03, 62);
    const auto found = FindResonances(b.View(true), {});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(static_cast<double>(found[1].revPeak), 1500.0 + apart, 8);
    EXPECT_EQ(found[0].eo, 5);
    EXPECT_EQ(found[1].eo, 6);
    // The stronger fit carries the weaker mode's tail unmodelled: close, not within its error.
    EXPECT_NEAR(found[0].fnHz, strong.fnHz, 0.3);
    EXPECT_NEAR(found[1].fnHz, weak.fnHz, 0.3);
    EXPECT_GT(found[1].revStart, found[0].revPeak);
  }
}

TEST(Resonances, OneProbeReportsEachCrossingOnceAndFitted) {
  // A single probe's |x| peaks near both half-power speeds of one crossing. The higher hump
  // was left "unresolved" (its model's resonance just past the window's speeds) beside the
  // fitted lower one: one crossing twice, the stronger entry without numbers. An unfitted
  // peak that a fitted crossing beside it explains is now its hump and goes.
  analysis::SimulatorParams p;
  p.seed = 8;
  p.blades = 5;
  p.sensors = 1;
  p.sensorAngles = {30};
  p.revolutions = 3000;
  p.rpmStart = 3000;
  p.rpmEnd = 6000;
  p.engineOrder = 6;
  p.resonanceRpm = 4500;
  p.dampingRatio = 0.01;
  p.staticDeflectionMm = 0.05;
  const auto rec = analysis::SimulateRecording(p);
  VibrationOptions o;
  o.tachoChannel = 1;
  o.probes = {2};
  o.blades = 5;
  o.radiusMm = 400;
  o.resonances = true;
  const auto res = AnalyseBladeVibration(rec, o);
  ASSERT_EQ(res.blades.size(), 5u);
  for (const BladeReport& b : res.blades) {
    SCOPED_TRACE(b.blade);
    ASSERT_EQ(b.resonances.size(), 1u);
    const Resonance& r = b.resonances[0];
    EXPECT_TRUE(r.fit == FitState::Ok);
    EXPECT_NEAR(r.resonanceRpm, 4500, 4500 * 0.02);  // mistuned blades scatter about it
  }
}

TEST(Resonances, FlatNoisyRunHasNoResonance) {
  // The spread of three or more probes. (With one or two the peak-to-peak of noise is
  // half-normal, its six robust sigmas only about four sigmas of the noise: one false peak in
  // some 30 000–80 000 revolutions of smoothed noise.)
  const std::vector<double> rpm = Sweep({{3100, 20000}}, 2900);
  for (unsigned seed : {41u, 42u, 43u}) {
    SCOPED_TRACE(seed);
    for (const std::vector<double>& probes : {std::vector<double>{0, 10, 20}, std::vector<double>{0, 10, 20, 35}}) {
      const Blade b = Synthesize(rpm, probes, {}, 2.0, 0.05, seed);
      EXPECT_TRUE(FindResonances(b.View(), {}).empty());
    }
  }
}

TEST(Resonances, NoiseHumpsAreUncertainAndStayOffTheCampbellList) {
  // A rotor that does not vibrate: the timing noise grows with the speed, and with one or
  // two probes its peak-to-peak makes a false peak now and then. The SDOF fit explains such
  // a hump as a needle, ζ near the search's floor with an error as large as ζ (it once
  // stood in the Campbell list as a 770 µm resonance). Those fits keep their numbers but are
  // uncertain, and make no Campbell point.
  analysis::SimulatorParams p;
  p.tachoChannel = 0;
  p.staticDeflectionMm = 0;
  int uncertain = 0;
  for (unsigned seed : {1u, 2u, 3u}) {
    p.seed = seed;
    const auto rec = analysis::SimulateRecording(p);
    for (const std::vector<int>& probes : {std::vector<int>{2}, std::vector<int>{2, 3}}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << probes.size() << " probe(s)");
      VibrationOptions o;
      o.tachoChannel = 1;
      o.probes = probes;
      o.blades = 12;
      o.radiusMm = 400;
      o.resonances = true;
      const auto result = AnalyseBladeVibration(rec, o);
      for (const BladeReport& blade : result.blades)
        for (const Resonance& r : blade.resonances) {
          EXPECT_NE(r.fit, FitState::Ok) << "blade " << blade.blade << ", ζ " << r.zeta << " ± " << r.zetaSe;
          if (r.fit != FitState::Uncertain) continue;
          ++uncertain;
          EXPECT_TRUE(std::isfinite(r.amplitudeUm) && std::isfinite(r.zetaSe));
          EXPECT_GE(3 * r.zetaSe, r.zeta);
        }
      EXPECT_TRUE(result.campbell.empty());
    }
  }
  EXPECT_GE(uncertain, 2);  // the case is made: humps were found and fitted
}

TEST(Resonances, GapsAreBridgedAndEmptySeriesGiveNothing) {
  // A crossing with a stretch of 12 missing revolutions just before its peak is still found and fitted.
  const Truth t;
  Blade b = Synthesize(kRunUp, {0, 10, 20}, {t}, 2.0, 0.0, 51);
  for (auto* series : {&b.zeroed, &b.filtered, &b.aoa})
    for (auto& s : *series) std::fill(s.begin() + 1480, s.begin() + 1492, kGap);
  std::fill(b.pkpk.begin() + 1480, b.pkpk.begin() + 1492, kGap);
  const auto found = FindResonances(b.View(), {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].eo, 5);
  EXPECT_NEAR(found[0].fnHz, t.fnHz, 3 * found[0].fnSeHz);

  // Without any value, or without revolutions, nothing is found.
  std::fill(b.pkpk.begin(), b.pkpk.end(), kGap);
  EXPECT_TRUE(FindResonances(b.View(), {}).empty());
  BladeSeriesView none;
  EXPECT_TRUE(FindResonances(none, {}).empty());
}

TEST(Resonances, RefusesAnEmptyOrderRange) {
  const Blade b = Synthesize(Sweep({{3100, 200}}, 2900), {0, 10, 20}, {}, 2.0, 0.0, 1);
  EXPECT_TRUE(tiprex::testing::Throws<recording::RangeError>([&] { FindResonances(b.View(), {7, 3}); },
                                                     "порядки возбуждения заданы неверно: 7:3"));
  EXPECT_TRUE(tiprex::testing::Throws<recording::RangeError>([&] { FindResonances(b.View(), {0, 3}); },
                                                     "порядки возбуждения заданы неверно: 0:3"));
}

TEST(Resonances, RigRecordingsShowOneModeCrossedByNeighbouringOrders) {
  // The rig's blade has a mode near 125 Hz. Three probes about 10° apart tell EO 7 and 8 on
  // the way up and down by the circumferential fit; orders near 12, whose phase steps are
  // near 120°, they cannot tell apart, and the SDOF fit ranks those: the crossings at 573
  // and 581 rpm come out as EO 13 of the same mode. The single probe of the other run sees
  // two crossings whose speeds stand as 7 to 6.
  VibrationOptions o;
  o.tachoChannel = 1;
  o.probes = {2, 3, 4};
  o.blades = 1;
  o.radiusMm = 164;
  o.resonances = true;
  const auto three = AnalyseBladeVibrationFile(tiprex::testing::DataPath("ch6_3probes.bld"), o);
  ASSERT_EQ(three.blades.size(), 1u);
  int clear = 0, tied = 0;
  for (const Resonance& r : three.blades[0].resonances) {
    SCOPED_TRACE(r.revPeak);
    ASSERT_TRUE(r.eoMethod == EoMethod::Cff || r.eoMethod == EoMethod::Sdof);
    // Every crossing is of the one mode: the EO 12 run-up crossing 35 revolutions after the
    // stronger EO 13 one was once fitted over that one's flank at 117 Hz.
    EXPECT_NEAR(r.fnHz, 125, 3);
    if (r.eoMethod == EoMethod::Sdof && r.eo == 13) ++tied;
    if (r.eoMethod != EoMethod::Cff || !(r.eoRatio < 0.75)) continue;
    ++clear;
    EXPECT_NEAR(r.fnHz, 125, 3);
    EXPECT_GT(r.zeta, 0.001);
    EXPECT_LT(r.zeta, 0.01);
    EXPECT_LT(r.fnSeHz, 0.2);
  }
  EXPECT_GE(clear, 4);
  EXPECT_EQ(tied, 2);
  std::vector<int> paired;
  for (const ResonancePair& p : three.pairs) {
    if (p.eo != 7 && p.eo != 8) continue;
    paired.push_back(p.eo);
    EXPECT_NEAR(p.fnUpHz, p.fnDownHz, 3);
    EXPECT_NEAR(p.rpmUp, 60 * p.fnUpHz / p.eo, 5);
  }
  std::sort(paired.begin(), paired.end());
  EXPECT_EQ(paired, (std::vector<int>{7, 8}));

  o.probes = {2};
  const auto one = AnalyseBladeVibrationFile(tiprex::testing::DataPath("ch3_probe1.bld"), o);
  ASSERT_EQ(one.pairs.size(), 2u);
  for (const Resonance& r : one.blades[0].resonances) {
    EXPECT_EQ(r.eo, 0);
    EXPECT_NEAR(r.resonanceRpm, r.rpm, 15);
  }
  const double low = std::min(one.pairs[0].rpmUp, one.pairs[1].rpmUp);
  const double high = std::max(one.pairs[0].rpmUp, one.pairs[1].rpmUp);
  EXPECT_NEAR(high / low, 7.0 / 6.0, 0.01);
}

}  // namespace
}  // namespace tiprex::analysis::vibration
