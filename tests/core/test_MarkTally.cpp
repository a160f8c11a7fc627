#include "recording/MarkTally.h"

#include <gtest/gtest.h>

#include "SimulatedRecording.h"
#include "analysis/Census.h"

using namespace tiprex;
using recording::MarkTally;
using recording::TIndex;

namespace {

// The same marks fed whole or cut anywhere give the same census and the same tacho
// times: inversions are found across the cuts, and nothing is counted twice.
TEST(MarkTally, PiecesGiveTheCensusOfTheWhole) {
  tiprex::testing::SimulationOptions o;
  o.seed = 3;
  o.marks = 5000;
  recording::Recording rec = tiprex::testing::SimulateRecording(o);
  analysis::CountMarks(rec);
  ASSERT_GT(rec.InversionCount, 0);
  ASSERT_GT(rec.ChannelCounts[40], 0u);  // analog marks among the timed ones

  std::vector<std::uint32_t> tacho;
  for (const TIndex& m : rec.MarkSpan())
    if (m.RCh() == o.tacho) tacho.push_back(m.Ticks);

  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000},
                                  std::size_t{rec.MarkCount}}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    MarkTally t(1 << 20, rec.PassportLength);
    for (std::size_t i = 0; i < rec.MarkCount; i += piece)
      t.Feed(rec.Marks() + i, std::min<std::size_t>(piece, rec.MarkCount - i));
    EXPECT_EQ(t.Fed(), rec.MarkCount);
    EXPECT_EQ(t.Counts(), rec.ChannelCounts);
    EXPECT_EQ(t.Inversions(), rec.InversionCount);
    ASSERT_NE(t.TicksOf(o.tacho), nullptr);
    EXPECT_EQ(*t.TicksOf(o.tacho), tacho);
  }
}

// Fewer than two marks count nothing; fewer than seven count no inversion.
TEST(MarkTally, ShortRecordingsFollowTheCensusRules) {
  const TIndex marks[7] = {{0, 0, 50}, {1, 0, 40}, {0, 0, 30}, {1, 0, 20}, {0, 0, 10}, {1, 0, 5}, {0, 0, 1}};
  struct Case {
    std::size_t n;
    std::uint32_t count0;
    std::int32_t inversions;
  };
  const Case cases[] = {{1, 0, 0}, {2, 1, 0}, {6, 3, 0}, {7, 4, 6}};
  for (const auto& c : cases) {
    MarkTally t;
    t.Feed(marks, c.n);
    EXPECT_EQ(t.Counts()[0], c.count0) << c.n;
    EXPECT_EQ(t.Inversions(), c.inversions) << c.n;
  }
}

// Over the budget the longest lists go first; the fewest-mark channel (the tacho the
// automatic choice takes) keeps its list, and a dropped list stays dropped.
TEST(MarkTally, BudgetDropsTheLongestListsFirst) {
  std::vector<TIndex> marks;
  for (std::uint32_t k = 0; k < 4000; ++k) {
    marks.push_back({1, 0, 10 * k});
    marks.push_back({2, 0, 10 * k + 1});
    if (k % 2 == 0) marks.push_back({3, 0, 10 * k + 2});
    if (k % 40 == 0) marks.push_back({0, 0, 10 * k + 3});
  }
  MarkTally t(4 * 2048, 0);  // room for about 2000 times
  for (std::size_t i = 0; i < marks.size(); i += 500) t.Feed(marks.data() + i, std::min<std::size_t>(500, marks.size() - i));
  ASSERT_NE(t.TicksOf(0), nullptr);
  EXPECT_EQ(t.TicksOf(0)->size(), 100u);
  EXPECT_EQ(t.TicksOf(1), nullptr);
  EXPECT_EQ(t.TicksOf(2), nullptr);
  EXPECT_EQ(t.TicksOf(3), nullptr);
  EXPECT_EQ(t.Counts()[1], 4000u);  // the census itself never depends on the budget
  t.KeepOnly(0);
  EXPECT_NE(t.TicksOf(0), nullptr);
  EXPECT_EQ(t.TicksOf(32), nullptr);  // not a sensor channel
}

}  // namespace
