#include "analysis/vibration/MarkKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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
      4294967295.5 / scale, 4294967296.0 / scale, 123456789.5 / scale};
  for (std::size_t count = 0; count <= 9; ++count) {
    for (std::size_t at = 0; at < edges.size(); ++at) {
      // The edge angles in turn at every place of the count.
      std::vector<double> theta(count);
      for (std::size_t k = 0; k < count; ++k) theta[k] = edges[(at + k) % edges.size()];
      std::vector<std::int32_t> bin1(count, -1);
      std::vector<double> offset1(count, -1.0);
      std::vector<std::uint32_t> fraction1(count, 7u);
      BinsAndFractions(1, theta.data(), count, g, scale, bin1.data(), offset1.data(), fraction1.data());
      for (const int lanes : WideLanes()) {
        std::vector<std::int32_t> bin(count, -1);
        std::vector<double> offset(count, -1.0);
        std::vector<std::uint32_t> fraction(count, 7u);
        BinsAndFractions(lanes, theta.data(), count, g, scale, bin.data(), offset.data(), fraction.data());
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
  std::int32_t bin[6];
  double offset[6];
  std::uint32_t fraction[6];
  const double probe[6] = {-1e-12, kTwoPi + 1e-9, 2.5 / scale, 3.5 / scale, 4294967295.5 / scale, 0.0};
  BinsAndFractions(1, probe, 6, g, scale, bin, offset, fraction);
  EXPECT_EQ(bin[0], 0);
  EXPECT_EQ(fraction[0], 0u);
  EXPECT_EQ(bin[1], kBins - 1);
  EXPECT_EQ(fraction[2], 2u);  // a half goes to the even neighbour
  EXPECT_EQ(fraction[3], 4u);
  EXPECT_EQ(fraction[4], 4294967295u);
  EXPECT_EQ(bin[5], 0);
  EXPECT_EQ(offset[5], -0.5 * g.width);
}
