/*
 * Checks the ring buffers: a fixed number of slots written in turn, each new value overwriting the
 * oldest, read either by age (GetX, GetRow) or by raw slot (RawSlot), with a completeness count
 * and statistics over the slots. One typed suite runs the ordering and completeness rules over
 * three ring types. Single tests cover the min/max/mean and spread, smoothing, the age positions
 * of the extremes and the pair ring TCiCardBuff.
 */
#include "recording/CBuff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tiprex::recording {
namespace {

template <typename Ring>
class RingOrder : public ::testing::Test {};
using RingTypes = ::testing::Types<TCDBuff, TCCardBuff, TCByteBuff>;
// Every RingOrder test runs once for each of the three ring types.
TYPED_TEST_SUITE(RingOrder, RingTypes);

// Capacity 3 after 1, 2, 3, 4: the fourth value overwrote the oldest.
TYPED_TEST(RingOrder, OverwritesOldestAndReadsInAgeOrder) {
  TypeParam ring(3);
  using T = decltype(ring.RawSlot(0));
  // The element type comes from RawSlot's return, so the same literals serve every ring type.
  const T values[] = {1, 2, 3, 4};
  ring.Add(values, 4);
  EXPECT_EQ(ring.RawSlot(0), T(4));
  EXPECT_EQ(ring.RawSlot(1), T(2));
  EXPECT_EQ(ring.RawSlot(2), T(3));
  // Four values into three slots: the write position has wrapped to slot 1, which now holds the
  // oldest value, 2.
  EXPECT_EQ(ring.NextSlot(), 1u);
  EXPECT_EQ(ring.GetX(0), T(2));
  EXPECT_EQ(ring.GetX(2), T(4));
  std::vector<T> row(3);
  ring.GetRow(row.data());
  EXPECT_EQ(row, (std::vector<T>{2, 3, 4}));
  // Age index 0 is the oldest value, so the write lands in raw slot 1, the slot after the newest.
  ring.SetX(0, 9);
  EXPECT_EQ(ring.RawSlot(1), T(9));
}

TYPED_TEST(RingOrder, CompletenessCountsWhileBelowCapacityAndFillRestartsIt) {
  TypeParam ring(3);
  using T = decltype(ring.RawSlot(0));
  const T values[] = {1, 2};
  ring.Add(values, 2);
  EXPECT_EQ(ring.completeness(), 2u);
  ring.Add(values, 2);
  EXPECT_EQ(ring.completeness(), 4u);  // passes Size by up to one Add's length less one
  // Once completeness has reached the capacity, a further Add leaves it at 4.
  ring.Add(values, 2);
  EXPECT_EQ(ring.completeness(), 4u);
  // Fill writes every slot and restarts the count, but keeps the write position.
  ring.Fill(7);
  EXPECT_EQ(ring.completeness(), 0u);
  EXPECT_EQ(ring.NextSlot(), 0u);  // 6 values into 3 slots: unchanged by Fill
  EXPECT_EQ(ring.GetX(1), T(7));
}

TEST(TCDBuff, MinMaxMeanThenSampleSpread) {
  TCDBuff ring(4);
  const double v[] = {1, 2, 3, 4};
  ring.Add(v, 4);
  EXPECT_EQ(ring.MinMaxMean(), (TMMM{1, 4, 2.5}));
  // The spread is taken about the mean with n − 1: deviations ±1.5 and ±0.5 give squares summing
  // to 5, 5 / 3 = 1.667, square root 1.29099.
  EXPECT_NEAR(ring.RMS(), 1.2909944487, 1e-9);
}

TEST(TCCardBuff, MinMaxMeanIsUnsignedAndPrecise) {
  TCCardBuff ring(4);
  // The values lie above the signed 32-bit range; the mean 4 000 000 000.5 needs double precision,
  // and the spread is √(4 · 0.25 / 3) = √(1/3).
  const std::uint32_t v[] = {4'000'000'000u, 4'000'000'001u, 4'000'000'000u, 4'000'000'001u};
  ring.Add(v, 4);
  const TMMM r = ring.MinMaxMean();
  EXPECT_EQ(ring.Minv, 4'000'000'000u);
  EXPECT_EQ(ring.Maxv, 4'000'000'001u);
  EXPECT_DOUBLE_EQ(r.Mean, 4'000'000'000.5);
  EXPECT_FLOAT_EQ(ring.RMS(), static_cast<float>(std::sqrt(1.0 / 3.0)));
}

TEST(TCDBuff, SingleAddSmoothsIntoMean) {
  TCDBuff ring(5);
  ring.Add(10.0);
  // Smooth moves a tenth of the way from 0 towards each value: 0.1 · 10 = 1, then 0.9 · 1 + 0.1 ·
  // 10 = 1.9.
  EXPECT_DOUBLE_EQ(ring.Smooth(), 1.0);
  ring.Add(10.0);
  EXPECT_DOUBLE_EQ(ring.Smooth(), 1.9);
  EXPECT_EQ(ring.completeness(), 2u);
  const double more[] = {0, 0};
  ring.Add(more, 2);  // the array form smooths each value too
  EXPECT_DOUBLE_EQ(ring.Smooth(), 1.9 * 0.9 * 0.9);
}

// Extremes keep their first occurrence in slot order; their position counts from the
// oldest value.
TEST(TCDBuff, ExtremesReportAgePosition) {
  TCDBuff ring(4);
  const double v[] = {5, 1, 3, 1, 7};  // slots 7, 1, 3, 1; oldest at slot 1
  ring.Add(v, 5);
  // Both 1s sit in slots 1 and 3; slot 1 comes first in slot order and is the oldest, age 0. The 7
  // in slot 0 is the newest, age 3.
  EXPECT_EQ(ring.Min(), 1.0);
  EXPECT_EQ(ring.IndOfMin, 0u);
  EXPECT_EQ(ring.Max(), 7.0);
  EXPECT_EQ(ring.IndOfMax, 3u);
}

TEST(TCiCardBuff, MovesPairsAndCountsOnePerAdd) {
  TCiCardBuff ring(3);
  const TiCardinal v[] = {{7, 3}, {8, 1}, {9, 2}};
  ring.Add(v, 3);
  // The pair ring counts one per Add call, not per value: three pairs give completeness 1.
  EXPECT_EQ(ring.completeness(), 1u);
  EXPECT_EQ(ring.Min(), (TiCardinal{7, 3}));
  EXPECT_EQ(ring.Max(), (TiCardinal{9, 2}));
  // Min and Max compare the first field; MinvI gives the second field of the minimum pair.
  EXPECT_EQ(ring.MinvI, 3);
  EXPECT_DOUBLE_EQ(ring.MinMaxMean().Mean, 8.0);
  // SortByIndex orders the slots by the second field: 1, 2, 3.
  ring.SortByIndex();
  EXPECT_EQ(ring.GetX(0), (TiCardinal{8, 1}));
  EXPECT_EQ(ring.GetX(1), (TiCardinal{9, 2}));
  EXPECT_EQ(ring.GetX(2), (TiCardinal{7, 3}));
  // After the sort, age position 1 is raw slot 1 here; SetX writes both fields of that slot, read
  // back separately through RawSlot and RawIndex.
  ring.SetX(1, {5, 9});
  EXPECT_EQ(ring.RawSlot(1), 5u);
  EXPECT_EQ(ring.RawIndex(1), 9);
  ring.Fill({4, 4});
  EXPECT_EQ(ring.GetX(2), (TiCardinal{4, 4}));
}

TEST(TMMM, EqualityComparesAllFields) {
  EXPECT_EQ((TMMM{1, 2, 3}), (TMMM{1, 2, 3}));
  EXPECT_NE((TMMM{1, 2, 3}), (TMMM{1, 2, 3.5}));
}

}  // namespace
}  // namespace tiprex::recording
