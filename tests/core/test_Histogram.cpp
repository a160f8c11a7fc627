/*
 * Checks the binning histogram: equal bins between two bounds given in either order, a running
 * count, overruns, and sums taken about an origin that give the mean and deviation. Bin indices
 * wrap once in each direction. Bin counts and sums merged from outside must match direct adds.
 * Values outside the range still enter the count and the sums; only the bins skip them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/Histogram.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

namespace tiprex::analysis {
namespace {

TEST(Histogram, FourBinsFromZeroToEight) {
  // Reversed bounds must give the same ascending bin edges.
  for (auto [mn, mx] : {std::pair{0.0, 8.0}, std::pair{8.0, 0.0}}) {
    THistogramm h(4, mn, mx);
    EXPECT_EQ(std::vector<double>(h.bounds().begin(), h.bounds().end()), (std::vector<double>{0, 2, 4, 6, 8}));
    // SumOrigin is the middle of the range, and the sums are taken about it.
    EXPECT_EQ(h.SumOrigin(), 4.0);
    EXPECT_EQ(h.Step(), 2.0);
    h.Add(7.9);
    EXPECT_EQ(h.readonestick(3), 1u);
    EXPECT_EQ(h.stmax(), 1u);
    // The upper bound is outside: no bin, but FCount and the sums take it.
    h.Add(8.0);
    EXPECT_EQ(h.Count(), 2u);
    EXPECT_EQ(h.Overruns(), 1u);
    EXPECT_EQ(h.readonestick(0) + h.readonestick(1) + h.readonestick(2) + h.readonestick(3), 1u);
    EXPECT_DOUBLE_EQ(h.GetMV(), (7.9 + 8.0) / 2);
    // The lower bound is inclusive: a value just below it is an overrun, while 0.0 lands in bin 0.
    h.Add(-0.0001);
    EXPECT_EQ(h.Overruns(), 2u);
    h.Add(0.0);
    EXPECT_EQ(h.readonestick(0), 1u);
  }
}

TEST(Histogram, MeanAndDeviation) {
  THistogramm h(4, 0, 8);
  EXPECT_EQ(h.GetMV(), 0.0);
  EXPECT_EQ(h.GetRMSV(), 0.0);
  h.Add(2);
  h.Add(6);
  EXPECT_EQ(h.GetMV(), 4.0);
  EXPECT_EQ(h.GetRMSV(), 2.0);
  // The sums are about the origin 4: (2-4)+(6-4)=0 and 4+4=8, so the RMS is sqrt(8/2 - 0*0)=2.
  EXPECT_EQ(h.summaXm(), 0.0);
  EXPECT_EQ(h.summaXXm(), 8.0);
  // Clear keeps the bins, forgets the values.
  h.Clear();
  EXPECT_EQ(h.Count(), 0u);
  EXPECT_EQ(h.stmax(), 0u);
  EXPECT_EQ(h.readonestick(1), 0u);
  EXPECT_EQ(h.bounds().back(), 8.0);
}

TEST(Histogram, VarianceRoundingBelowZeroReadsZero) {
  // The same value added three times: the two sums round so that the variance comes out
  // as a tiny negative number for some values; its square root must not be NaN.
  int negative = 0;
  for (int k = 1; k < 2000; ++k) {
    THistogramm h(16, 0, 8);
    const double s = 4 + k * 0.0013;
    for (int i = 0; i < 3; ++i) h.Add(s);
    const double m = h.summaXm() / 3;
    if (h.summaXXm() / 3 - m * m < 0) ++negative;
    EXPECT_FALSE(std::isnan(h.GetRMSV())) << s;
    EXPECT_LT(h.GetRMSV(), 1e-6) << s;
  }
  // Guards that the sweep really reaches the negative-variance case rather than passing vacuously.
  EXPECT_GT(negative, 0) << "no value of the sweep exercises the rounding";
}

TEST(Histogram, ReadWithOneWrap) {
  THistogramm h(8, 0, 8);
  for (double s : {0.5, 7.5, 7.25, 3.5}) h.Add(s);
  struct Case {
    int index;
    std::uint32_t count;
  };
  // Valid indices run from -8 to 15: -1 reads bin 7 (7.5 and 7.25), 11 reads bin 3 (3.5), 8 reads
  // bin 0.
  for (const Case& c : {Case{-1, 2}, Case{-8, 1}, Case{0, 1}, Case{7, 2}, Case{8, 1}, Case{11, 1}, Case{15, 2}}) {
    EXPECT_EQ(h.readonestick(c.index), c.count) << c.index;
  }
  // The message reports the index after one wrap, so 16 shows as 8 and -9 as -1.
  EXPECT_TRUE(Throws<recording::RangeError>([&] { h.readonestick(16); }, "гистограмма: интервал 8 вне диапазона"));
  EXPECT_TRUE(Throws<recording::RangeError>([&] { h.readonestick(-9); }, "гистограмма: интервал -1 вне диапазона"));
  // Density: count / FCount / Step.
  EXPECT_FLOAT_EQ(h.readdens(-1), 2.0f / 4 / 1);
  THistogramm few(8, 0, 8);
  few.Add(1);
  few.Add(1);
  EXPECT_EQ(few.readdens(1), 0.0f);  // fewer than three values
}

TEST(Histogram, ZeroRangeTakesNothing) {
  // When min equals max, Add counts nothing, neither as a value nor as an overrun.
  THistogramm h(4, 5, 5);
  h.Add(5);
  h.Add(1);
  EXPECT_EQ(h.Count(), 0u);
  EXPECT_EQ(h.Overruns(), 0u);
  EXPECT_EQ(h.readdens(0), 0.0f);
  EXPECT_TRUE(Throws<recording::RangeError>([&] { THistogramm(0, 0, 1); }, "гистограмма: число интервалов 0 меньше 1"));
}

TEST(Histogram, MergedPartsEqualDirectAdds) {
  THistogramm direct(8, 0, 8), merged(8, 0, 8);
  std::vector<std::uint32_t> part(8, 0);
  for (double s : {1.0, 1.5, 6.0, 9.0, 1.2}) {
    direct.Add(s);
    // Bin gives a negative index for a value outside the range (here 9.0), so the parts skip it.
    const int k = merged.Binner().Bin(s);
    if (k >= 0) ++part[static_cast<std::size_t>(k)];
  }
  merged.MergeCounts(part);
  // MergeCounts brings only bin counts; the sums, count and overruns come separately.
  merged.MergeSums(direct.summaXm(), direct.summaXXm(), direct.Count(), direct.Overruns());
  EXPECT_EQ(std::vector<std::uint32_t>(merged.stick().begin(), merged.stick().end()),
            std::vector<std::uint32_t>(direct.stick().begin(), direct.stick().end()));
  // stmax follows the merged bins: bin 1 holds 1.0, 1.5 and 1.2.
  EXPECT_EQ(merged.stmax(), 3u);
  EXPECT_EQ(merged.stmax(), direct.stmax());
  EXPECT_EQ(merged.Overruns(), 1u);
  EXPECT_EQ(merged.GetMV(), direct.GetMV());
}

TEST(Histogram, OverrunMessage) {
  EXPECT_STREQ(kOverrunCaption, "histogramm");
  EXPECT_EQ(OverrunMessage(12).rfind("Overrunning", 0), 0u);
  EXPECT_NE(OverrunMessage(12).find("12"), std::string::npos);
}

}  // namespace
}  // namespace tiprex::analysis
