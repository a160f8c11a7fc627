#include "analysis/vibration/MarkKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis/vibration/SeriesMath.h"

using namespace tiprex::analysis::vibration;

namespace {

constexpr double kTwoPi = ShaftAngleSpline::kTwoPi;

// The widths to hold against one lane: two, and four where this processor runs them.
std::vector<int> WideLanes() {
  std::vector<int> lanes{2};
  if (WidestLanes() >= 4) lanes.push_back(4);
  return lanes;
}

std::uint64_t Bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace

// Stretches of every length from none to past two vectors of four, so that each width
// has full vectors, a tail, and stretches shorter than one vector; each angle must equal
// the one-lane (scalar) expression to the bit, under both shaft models.
TEST(VibrationMath, StretchAnglesGiveTheScalarNumbersAtEveryWidth) {
  // An accelerating shaft with an uneven turn, so that the spline's curvature terms count.
  std::vector<double> instants{0};
  for (int k = 1; k <= 12; ++k) instants.push_back(instants.back() + 40000.0 - 1500.0 * k + (k % 3) * 77.0);
  ShaftAngleSpline spline;
  spline.Build(instants);

  std::vector<AngleStretch> stretches;
  std::vector<double> x;
  std::size_t out = 0;
  for (std::size_t length = 0; length <= 9; ++length) {
    const std::size_t k = length % (instants.size() - 1);
    AngleStretch s;
    s.from = x.size();
    s.to = x.size() + length;
    s.out = out;
    s.rev = spline.At(k);
    s.start = instants[k];
    s.length = instants[k + 1] - instants[k];
    // Times across the revolution, its first instant included.
    for (std::size_t i = 0; i < length; ++i) x.push_back(instants[k] + s.length * static_cast<double>(i) / 9.3);
    out += length;
    stretches.push_back(s);
  }
  for (const bool accel : {true, false}) {
    std::vector<double> one(out, -1.0);
    StretchAngles(1, accel, stretches.data(), stretches.size(), x.data(), one.data());
    for (std::size_t i = 0; i < out; ++i) ASSERT_TRUE(std::isfinite(one[i]));
    for (const int lanes : WideLanes()) {
      std::vector<double> wide(out, -1.0);
      StretchAngles(lanes, accel, stretches.data(), stretches.size(), x.data(), wide.data());
      for (std::size_t i = 0; i < out; ++i)
        EXPECT_EQ(Bits(wide[i]), Bits(one[i])) << (accel ? "accel" : "linear") << ", " << lanes << " lanes, angle " << i;
    }
  }
}

// Angles on the edges that the vector code holds differently from the scalar code (before
// the truncation rather than after it, by max and min rather than by comparisons): below
// 0, on bin edges, on the last bin and past 2π, fractions on a half (ties to even), on
// 2^32 − 1 and past it. Every count up to nine, so that each lies in a full vector and in
// the tail.
TEST(VibrationMath, BinsAndFractionsGiveTheScalarNumbersAtEveryWidth) {
  constexpr std::int32_t kBins = 4096;
  const BinGeometry g{kBins / kTwoPi, kTwoPi / kBins, kBins - 1};
  const double scale = 1024.0;  // a power of two: the halves below are halves exactly
  const std::vector<double> edges{
      0.0, -0.0, -1e-12, -3.0, 1e-300, g.width, 2 * g.width, 2 * g.width - 1e-15, 1.0, kTwoPi - 1e-13,
      kTwoPi, kTwoPi + 1e-9, 7.5, 1000.0, 0.5 / scale, 2.5 / scale, 3.5 / scale, 4294967295.0 / scale,
      4294967295.5 / scale, 4294967296.0 / scale, 123456789.5 / scale,
      // Angles thrown far off the turn (the shaft spline over unmended tacho faults): held
      // before any conversion to an integer.
      3.85e20, -1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t count = 0; count <= 9; ++count) {
    for (std::size_t at = 0; at < edges.size(); ++at) {
      // The edge angles in turn at every place of the count.
      std::vector<double> theta(count);
      for (std::size_t k = 0; k < count; ++k) theta[k] = edges[(at + k) % edges.size()];
      std::vector<std::int32_t> bin1(count, -1);
      std::vector<double> offset1(count, -1.0);
      std::vector<std::uint32_t> fraction1(count, 7u);
      const bool off1 = BinsAndFractions(1, theta.data(), count, g, scale, bin1.data(), offset1.data(), fraction1.data());
      // Off the turn: a fraction rounded below 0 or to 2^32 and past it (held either way).
      // (No edge lies within a fraction below 0, where the caller looks again anyway.)
      bool offWanted = false;
      for (const double t : theta) offWanted = offWanted || t * scale <= -1.0 || t * scale >= 4294967295.5;
      EXPECT_EQ(off1, offWanted) << count << " angles from edge " << at;
      for (const int lanes : WideLanes()) {
        std::vector<std::int32_t> bin(count, -1);
        std::vector<double> offset(count, -1.0);
        std::vector<std::uint32_t> fraction(count, 7u);
        EXPECT_EQ(BinsAndFractions(lanes, theta.data(), count, g, scale, bin.data(), offset.data(), fraction.data()), off1)
            << lanes << " lanes, " << count << " angles from edge " << at;
        for (std::size_t k = 0; k < count; ++k) {
          const std::string where = std::to_string(lanes) + " lanes, " + std::to_string(count) + " angles, θ = " +
                                    std::to_string(theta[k]);
          EXPECT_EQ(bin[k], bin1[k]) << where;
          EXPECT_EQ(Bits(offset[k]), Bits(offset1[k])) << where;
          EXPECT_EQ(fraction[k], fraction1[k]) << where;
        }
      }
    }
  }
  // The scalar expressions themselves on the edges that matter downstream.
  std::int32_t bin[9];
  double offset[9];
  std::uint32_t fraction[9];
  const double probe[9] = {-1e-12, kTwoPi + 1e-9, 2.5 / scale, 3.5 / scale, 4294967295.5 / scale, 0.0,
                           3.85e20, -1e300, std::numeric_limits<double>::quiet_NaN()};
  BinsAndFractions(1, probe, 9, g, scale, bin, offset, fraction);
  EXPECT_EQ(bin[0], 0);
  EXPECT_EQ(fraction[0], 0u);
  EXPECT_EQ(bin[1], kBins - 1);
  EXPECT_EQ(fraction[2], 2u);  // a half goes to the even neighbour
  EXPECT_EQ(fraction[3], 4u);
  EXPECT_EQ(fraction[4], 4294967295u);
  EXPECT_EQ(bin[5], 0);
  EXPECT_EQ(offset[5], -0.5 * g.width);
  EXPECT_EQ(bin[6], kBins - 1);
  EXPECT_EQ(fraction[6], 4294967295u);
  EXPECT_EQ(bin[7], 0);
  EXPECT_EQ(fraction[7], 0u);
  EXPECT_EQ(bin[8], 0);
  EXPECT_EQ(fraction[8], 0u);
}

// A full revolution's check and deviations: every count up to nine, and for each a row
// that passes, then one mark at a time pushed out of its slot's range (either side) or
// beyond ±π of its nominal angle (or onto its range's edge, which passes): every width
// answers as one lane does, and gives the same deviations when it passes.
TEST(VibrationMath, FullRowAnswersAsOneLaneAtEveryWidth) {
  const double scale = 4294967296.0 / kTwoPi;
  for (std::size_t count = 0; count <= 9; ++count) {
    // Slot j around nominal angle c[j], its range ±2^20 fractions around it.
    std::vector<double> c(count);
    std::vector<std::int32_t> lo(count), hi(count);
    std::vector<std::uint32_t> fraction(count);
    for (std::size_t j = 0; j < count; ++j) {
      c[j] = kTwoPi * (static_cast<double>(j) + 0.5) / 10.0;
      const auto centre = static_cast<std::uint32_t>(c[j] * scale);
      lo[j] = static_cast<std::int32_t>((centre - (1u << 20)) ^ 0x80000000u);
      hi[j] = static_cast<std::int32_t>((centre + (1u << 20)) ^ 0x80000000u);
      fraction[j] = centre + static_cast<std::uint32_t>(j * 997) - 3000u;
    }
    struct Case {
      const char* what;
      int place;  // the mark changed (−1: none)
      std::uint32_t fraction;
      double nominal;
    };
    std::vector<Case> cases{{"a common row", -1, 0, 0}};
    for (int j = 0; j < static_cast<int>(count); ++j) {
      const auto u = static_cast<std::size_t>(j);
      cases.push_back({"below its range", j, static_cast<std::uint32_t>(lo[u] ^ 0x80000000) - 1u, c[u]});
      cases.push_back({"above its range", j, static_cast<std::uint32_t>(hi[u] ^ 0x80000000) + 1u, c[u]});
      cases.push_back({"on its range's edge", j, static_cast<std::uint32_t>(hi[u] ^ 0x80000000), c[u]});
      cases.push_back({"more than π past its nominal angle", j, fraction[u], fraction[u] / scale - 3.2});
      cases.push_back({"more than π before its nominal angle", j, fraction[u], fraction[u] / scale + 3.2});
    }
    for (const Case& k : cases) {
      std::vector<std::uint32_t> f = fraction;
      std::vector<double> nominal = c;
      if (k.place >= 0) {
        f[static_cast<std::size_t>(k.place)] = k.fraction;
        nominal[static_cast<std::size_t>(k.place)] = k.nominal;
      }
      std::vector<float> one(count, -1.0f);
      const bool pass = FullRow(1, f.data(), lo.data(), hi.data(), nominal.data(), count, scale, one.data());
      if (k.place < 0 || std::string(k.what) == "on its range's edge") EXPECT_TRUE(pass) << k.what << ", " << count;
      else EXPECT_FALSE(pass) << k.what << ", mark " << k.place << " of " << count;
      for (const int lanes : WideLanes()) {
        std::vector<float> wide(count, -1.0f);
        EXPECT_EQ(FullRow(lanes, f.data(), lo.data(), hi.data(), nominal.data(), count, scale, wide.data()), pass)
            << k.what << ", mark " << k.place << " of " << count << ", " << lanes << " lanes";
        if (pass) {
          for (std::size_t j = 0; j < count; ++j) EXPECT_EQ(wide[j], one[j]) << k.what << ", " << lanes << " lanes";
        }
      }
    }
  }
}

// The slot reports' sums of squares: columns of every length up to nine with gaps here and
// there (a whole column of gaps among them) give at every width the sums of one column at a
// time, to the bit.
TEST(VibrationMath, SquaredDeviationsAddAsOneColumnAtATime) {
  const float gap = std::numeric_limits<float>::quiet_NaN();
  for (std::int64_t rows = 0; rows <= 9; ++rows) {
    std::vector<float> data(static_cast<std::size_t>(4 * rows));
    for (std::int64_t n = 0; n < rows; ++n)
      for (int j = 0; j < 4; ++j) {
        const bool isGap = j == 3 || (n + j) % 4 == 1;
        data[static_cast<std::size_t>(j * rows + n)] = isGap ? gap : 0.1f * static_cast<float>(n * n + 3 * j) - 0.7f;
      }
    const float* col[4];
    for (int j = 0; j < 4; ++j) col[j] = data.data() + j * rows;
    const double mean[4] = {0.3, -0.123456789, 1.0 / 3.0, 0.0};
    double one[4];
    SquaredDeviations4(1, col, rows, mean, one);
    EXPECT_EQ(Bits(one[3]), Bits(0.0)) << "a column of gaps adds to +0";
    for (const int lanes : WideLanes()) {
      double wide[4];
      SquaredDeviations4(lanes, col, rows, mean, wide);
      for (int j = 0; j < 4; ++j) EXPECT_EQ(Bits(wide[j]), Bits(one[j])) << rows << " rows, column " << j << ", " << lanes << " lanes";
    }
  }
}
