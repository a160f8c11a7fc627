#include "analysis/Revolutions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "RecordingBuilder.h"

namespace tiprex::analysis {
namespace {

using testing::M;
using testing::MakeRecording;

TEST(RevolutionWalker, OpensAndClosesEachRevolutionAtTachoMarks) {
  // Tacho on code 5; marks before the first and after the last tacho mark belong to no revolution.
  auto rec = MakeRecording({{1, 5}, {5, 100}, {1, 150}, {2, 160}, {5, 300}, {5, 300}, {1, 310}, {5, 4294967200u},
                            {5, 96}, {1, 120}});
  std::vector<Revolution> seen;
  const auto n = ForEachRevolution(rec.MarkSpan(), 5, [&](const Revolution& r) { seen.push_back(r); });
  ASSERT_EQ(n, 4u);
  struct Case {
    std::uint32_t open, close, number, period;
    bool inverted;
  };
  const Case want[] = {
      {1, 4, 1, 200, false},
      {4, 5, 2, 0, false},                     // coincident tacho marks: a period of 0
      {5, 7, 3, 4294966900u, false},           // a large forward span is never folded
      {7, 8, 4, 192, false},                   // a counter wrap between the two tacho marks
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].open, want[i].open);
    EXPECT_EQ(seen[i].close, want[i].close);
    EXPECT_EQ(seen[i].number, want[i].number);
    EXPECT_EQ(seen[i].period, want[i].period);
    EXPECT_EQ(seen[i].inverted, want[i].inverted);
  }
}

TEST(RevolutionWalker, InvertedClosingMarkHasPeriodZero) {
  auto rec = MakeRecording({{0, 1000}, {0, 900}});
  Revolution r;
  RevolutionWalker w(rec.MarkSpan(), 0);
  ASSERT_TRUE(w.Next(r));
  EXPECT_TRUE(r.inverted);
  EXPECT_EQ(r.period, 0u);
  EXPECT_FALSE(w.Next(r));
}

TEST(RevolutionWalker, FewerThanTwoTachoMarksGiveNoRevolution) {
  auto one = MakeRecording({{1, 5}, {0, 10}, {1, 20}});
  EXPECT_EQ(ForEachRevolution(one.MarkSpan(), 0, [](const Revolution&) {}), 0u);
  auto none = MakeRecording({{1, 5}});
  RevolutionWalker w(none.MarkSpan(), 0);
  EXPECT_EQ(w.FirstTacho(), 1u);
}

TEST(RevolutionWalker, StopsWhenTheCallbackSaysSo) {
  auto rec = MakeRecording({{0, 0}, {0, 10}, {0, 20}, {0, 30}});
  std::uint32_t calls = 0;
  EXPECT_EQ(ForEachRevolution(rec.MarkSpan(), 0, [&](const Revolution&) { return ++calls < 2; }), 2u);
}

TEST(TachoMarks, FirstLastAndEachInOrder) {
  auto rec = MakeRecording({{1, 5}, {0, 10}, {1, 15}, {0, 20}, {0, 30}, {1, 35}});
  EXPECT_EQ(FirstTachoMark(rec.MarkSpan(), 0), 1u);
  EXPECT_EQ(LastTachoMark(rec.MarkSpan(), 0), 4u);
  EXPECT_EQ(FirstTachoMark(rec.MarkSpan(), 7), 6u);  // none: the end
  EXPECT_EQ(LastTachoMark(rec.MarkSpan(), 7), 6u);
  std::vector<std::uint32_t> seen;
  ForEachTachoMark(rec.MarkSpan(), 0, recording::NullProgress(), [&](std::uint32_t i) { seen.push_back(i); });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3, 4}));
  seen.clear();
  ForEachTachoMark(rec.MarkSpan(), 0, recording::NullProgress(), [&](std::uint32_t i) {
    seen.push_back(i);
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3}));
}

// The walk with progress reports as its revolutions pass each 65 536 marks, in order,
// and visits exactly what the plain walk visits.
TEST(RevolutionWalker, ProgressFollowsTheClosingMarks) {
  struct Sink : recording::ProgressSink {
    std::vector<double> seen;
    void Report(double f) override { seen.push_back(f); }
  } sink;
  std::vector<M> marks;
  for (std::uint32_t i = 0; i < 200'000; ++i) marks.push_back({static_cast<std::uint8_t>(i % 10 == 0 ? 0 : 1), i});
  auto rec = MakeRecording(marks);
  std::uint32_t plain = ForEachRevolution(rec.MarkSpan(), 0, [](const Revolution&) {});
  EXPECT_EQ(ForEachRevolution(rec.MarkSpan(), 0, sink, [](const Revolution&) {}), plain);
  ASSERT_EQ(sink.seen.size(), 3u);  // past 65 536, 131 072 and 196 608 marks
  EXPECT_TRUE(std::is_sorted(sink.seen.begin(), sink.seen.end()));
  EXPECT_GT(sink.seen.front(), 0.3);
  EXPECT_LE(sink.seen.back(), 1.0);
}

TEST(OffsetInRevolution, FoldsOnceAtTheClosingTimeAndReadsRelativeForm) {
  Revolution r;
  r.openTicks = 4294967000u;  // the counter wraps inside this revolution
  r.period = 1000;
  struct Case {
    std::uint32_t ticks;
    bool relative;
    std::uint32_t offset;
  } cases[] = {
      {4294967000u, false, 0},   // on the opening mark
      {500, false, 796},         // past the wrap
      {704, false, 0},           // exactly on the closing time: t = T folds to 0
      {1704, false, 1000},       // t = 2T folds once only
      {4294966990u, false, 0},   // dated before the opening: an inversion reads as 0
      {250, true, 250},          // tacho-relative form: Ticks is the offset
      {1200, true, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(OffsetInRevolution(r, c.ticks, c.relative), c.offset);
  }
  EXPECT_DOUBLE_EQ(PositionInRevolution(250, 1000, 360.0), 90.0);
  EXPECT_DOUBLE_EQ(PositionInRevolution(250, 0, 360.0), 0.0);
}

TEST(ClockRules, SpeedPlotAndRecorderJitterWrapsDifferFromDiff) {
  bool wrapped = false;
  // A drop of exactly 2^31 is a wrap for the speed plot, where Diff would not fold it.
  EXPECT_EQ(SpeedPlotPeriod(2147483648LL, 0, wrapped), 2147483648LL);
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(recording::Diff(0, 2147483648u), -2147483648LL);
  EXPECT_EQ(SpeedPlotPeriod(4294000000LL, 1032704, wrapped), 2000000);
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(SpeedPlotPeriod(10, 5, wrapped), -5);
  EXPECT_FALSE(wrapped);

  // Jitter: a backward step of up to 2^24 ticks is not a wrap.
  EXPECT_FALSE(RecorderJitterWrap(20000000u, 20000000u - 16777216u));
  EXPECT_TRUE(RecorderJitterWrap(20000000u, 20000000u - 16777217u));
  JitterUnwrapper u;
  EXPECT_EQ(u.Feed(4294967000u), 4294967000LL);
  EXPECT_EQ(u.Feed(4294966000u), 4294966000LL);  // jitter
  EXPECT_EQ(u.Feed(100), 4294967296LL + 100);    // a wrap
  EXPECT_EQ(u.Wraps(), 1);
  EXPECT_EQ(RecorderJitterCarry(4294967000u, 100), 4294967296LL);
  EXPECT_EQ(RecorderJitterCarry(4294967000u, 4294966000u), 0);
}

}  // namespace
}  // namespace tiprex::analysis
