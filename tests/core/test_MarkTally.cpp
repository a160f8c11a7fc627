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

// Shares of the marks tallied apart (each by its own thread in a mapped load) and then
// appended give the tally of the whole: the inversion across each border is counted once,
// wherever it falls (between two timed marks, after analog marks, in a share with no
// timed mark at all), and the tick lists join in order.
TEST(MarkTally, AppendedSharesGiveTheCensusOfTheWhole) {
  tiprex::testing::SimulationOptions o;
  o.seed = 11;
  o.marks = 4000;
  o.analog = 20000;  // runs of analog marks: some shares hold no timed mark
  recording::Recording rec = tiprex::testing::SimulateRecording(o);
  const TIndex* m = rec.Marks();
  const std::uint32_t n = rec.MarkCount;
  MarkTally whole(1 << 20, 0);
  whole.Feed(m, n);
  ASSERT_GT(whole.Inversions(), 0);

  // Cut points: every border from the first 60 marks (analog runs among them) and a few
  // far ones; with three shares, the middle one of a single analog mark.
  std::vector<std::vector<std::uint32_t>> cuts;
  for (std::uint32_t k = 0; k <= 60; ++k) cuts.push_back({k});
  cuts.push_back({n / 2});
  cuts.push_back({n});
  std::uint32_t analog = 1;
  while (analog + 1 < n && (m[analog].RCh() < recording::kFirstAnalogCode || m[analog + 1].RCh() >= recording::kFirstAnalogCode))
    ++analog;
  ASSERT_LT(analog + 1, n);
  cuts.push_back({analog, analog + 1});
  cuts.push_back({n / 3, 2 * n / 3});
  std::uint32_t bordersWithInversion = 0;
  for (const auto& cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut.front()) + (cut.size() > 1 ? " and " + std::to_string(cut.back()) : ""));
    std::vector<std::uint32_t> bounds = {0};
    bounds.insert(bounds.end(), cut.begin(), cut.end());
    bounds.push_back(n);
    MarkTally joined(1 << 19, 0);
    joined.Feed(m, bounds[1]);
    for (std::size_t s = 1; s + 1 < bounds.size(); ++s) {
      MarkTally share(1 << 19, 0);
      share.Feed(m + bounds[s], bounds[s + 1] - bounds[s]);
      joined.Append(std::move(share));
    }
    EXPECT_EQ(joined.Fed(), n);
    EXPECT_EQ(joined.Counts(), whole.Counts());
    EXPECT_EQ(joined.Inversions(), whole.Inversions());
    for (std::uint8_t c = 0; c < recording::kSensorChannels; ++c) {
      ASSERT_EQ(joined.TicksOf(c) != nullptr, whole.TicksOf(c) != nullptr) << int{c};
      if (whole.TicksOf(c)) {
        EXPECT_EQ(*joined.TicksOf(c), *whole.TicksOf(c)) << int{c};
      }
    }
    // Whether this cut separates an inverted pair of timed marks.
    std::int64_t before = -1, after = -1;
    for (std::uint32_t i = cut.front(); i-- > 0;)
      if (m[i].RCh() < recording::kFirstAnalogCode) {
        before = i;
        break;
      }
    for (std::uint32_t i = cut.front(); i < n; ++i)
      if (m[i].RCh() < recording::kFirstAnalogCode) {
        after = i;
        break;
      }
    bordersWithInversion += before >= 0 && after >= 0 && recording::Diff(m[after].Ticks, m[before].Ticks) < 0;
  }
  // A list one share dropped is dropped in the whole: the other share's times alone
  // would leave a gap.
  MarkTally keeps(1 << 20, 0), drops(1 << 20, 0, 0u);
  keeps.Feed(m, n / 2);
  drops.Feed(m + n / 2, n - n / 2);
  keeps.Append(std::move(drops));
  EXPECT_EQ(keeps.TicksOf(o.tacho), nullptr);
  EXPECT_EQ(keeps.Counts(), whole.Counts());
  EXPECT_GT(bordersWithInversion, 0u);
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
