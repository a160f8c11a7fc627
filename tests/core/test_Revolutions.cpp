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

// Every pass over the marks reports by one cadence: at the first mark it visits and
// whenever it reaches another block of 65 536 marks, whether it visits every mark, skips
// (a revolution walk) or runs backward.
TEST(MarkProgress, ReportsOncePerBlockOf65536Marks) {
  struct Sink : recording::ProgressSink {
    std::vector<double> seen;
    void Report(double f) override { seen.push_back(f); }
  };
  const std::uint32_t n = 200'000;
  Sink forward, backward;
  recording::MarkProgress f(forward, n), b(backward, n);
  std::uint32_t due = 0;
  for (std::uint32_t i = 0; i < n; ++i) due += f.At(i) ? 1 : 0;
  for (std::uint32_t i = n; i-- > 0;) b.AtBackward(i);
  EXPECT_EQ(due, 4u);
  EXPECT_EQ(forward.seen, (std::vector<double>{0.0, 65536.0 / n, 131072.0 / n, 196608.0 / n}));
  ASSERT_EQ(backward.seen.size(), 4u);
  EXPECT_DOUBLE_EQ(backward.seen.front(), 1.0 - (n - 1.0) / n);
  EXPECT_DOUBLE_EQ(backward.seen.back(), 1.0 - 65535.0 / n);

  // The walk with progress: at the first revolution, then as its closing marks pass each
  // block; it visits exactly what the plain walk visits.
  Sink walk;
  std::vector<M> marks;
  for (std::uint32_t i = 0; i < n; ++i) marks.push_back({static_cast<std::uint8_t>(i % 10 == 0 ? 0 : 1), i});
  auto rec = MakeRecording(marks);
  std::uint32_t plain = ForEachRevolution(rec.MarkSpan(), 0, [](const Revolution&) {});
  EXPECT_EQ(ForEachRevolution(rec.MarkSpan(), 0, walk, [](const Revolution&) {}), plain);
  EXPECT_EQ(walk.seen, (std::vector<double>{10.0 / n, 65540.0 / n, 131080.0 / n, 196610.0 / n}));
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

// The five clock rules read the same pairs of counts, across a counter wrap and at the
// edges where they part: each command's choice of rule matters exactly there.
TEST(ClockRules, EachRuleAcrossACounterWrap) {
  struct Case {
    const char* what;
    std::uint32_t earlier, later;
    std::int64_t diff;        // Diff(later, earlier)
    std::uint32_t forward;    // ForwardDiff(later, earlier)
    bool inverted;
    std::uint32_t modular;    // ModularTicks(later, earlier)
    std::int64_t speed;       // SpeedPlotPeriod(earlier, later)
    bool speedWrapped;
    bool jitterWrap;          // RecorderJitterWrap(earlier, later)
  } cases[] = {
      {"1000 ticks across the wrap", 4294967000u, 704, 1000, 1000, false, 1000, 1000, true, true},
      {"10 ticks back", 1000, 990, -10, 0, true, 4294967286u, -10, false, false},
      {"10 ticks back across the wrap", 5, 4294967291u, -10, 4294967286u, false, 4294967286u, 4294967286LL, false,
       false},
      {"exactly 2^31 back", 2147483648u, 0, -2147483648LL, 0, true, 2147483648u, 2147483648LL, true, true},
      {"2^24 back: jitter", 20000000u, 3222784u, -16777216, 0, true, 4278190080u, -16777216, false, false},
      {"2^24 + 1 back: a wrap for the recorder", 20000000u, 3222783u, -16777217, 0, true, 4278190079u, -16777217,
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recording::Diff(c.later, c.earlier), c.diff);
    bool inverted = !c.inverted;
    EXPECT_EQ(recording::ForwardDiff(c.later, c.earlier, inverted), c.forward);
    EXPECT_EQ(inverted, c.inverted);
    EXPECT_EQ(ModularTicks(c.later, c.earlier), c.modular);
    bool wrapped = !c.speedWrapped;
    EXPECT_EQ(SpeedPlotPeriod(c.earlier, c.later, wrapped), c.speed);
    EXPECT_EQ(wrapped, c.speedWrapped);
    EXPECT_EQ(RecorderJitterWrap(c.earlier, c.later), c.jitterWrap);
    EXPECT_EQ(RecorderJitterCarry(c.earlier, c.later), c.jitterWrap ? 4294967296LL : 0);
  }
}

// The recorder's jitter rule on a time line: small backward steps stay on it, a larger
// drop adds one wrap.
TEST(ClockRules, JitterUnwrapperCountsOnlyRealWraps) {
  JitterUnwrapper u;
  EXPECT_EQ(u.Feed(4294967000u), 4294967000LL);
  EXPECT_EQ(u.Feed(4294966000u), 4294966000LL);  // jitter
  EXPECT_EQ(u.Feed(100), 4294967296LL + 100);    // a wrap
  EXPECT_EQ(u.Feed(50), 4294967296LL + 50);      // jitter after the wrap
  EXPECT_EQ(u.Wraps(), 1);
}

}  // namespace
}  // namespace tiprex::analysis
