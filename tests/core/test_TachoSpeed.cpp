/*
 * Checks the tacho speed plot built from the tacho channel's marks. It gives one point per
 * revolution after the first, with x either a revolution number or seconds from a time origin, rpm
 * from the tick interval, and a count of slow points. The rows use 40 MHz ticks, so 40 000 000
 * ticks is one second and a revolution of that length is 60 rpm. TachoTimeOrigin must give the
 * same origin as a full pass, and RevolutionScale turns a revolution into degrees or a length.
 */
#include "analysis/TachoSpeed.h"

#include <gtest/gtest.h>

#include "RecordingBuilder.h"
#include "analysis/Census.h"

using namespace tiprex;
using namespace tiprex::analysis;
using tiprex::testing::Channel;
using tiprex::testing::M;
using tiprex::testing::MakeRecording;

namespace {

struct Point {
  double x, rpm;
};

// Pairs the plot's parallel x and rpm arrays into points, so rows can be compared whole.
std::vector<Point> Points(const TachoSpeedPlot& p) {
  std::vector<Point> v;
  for (std::size_t i = 0; i < p.size(); ++i) v.push_back({p.x[i], p.rpm[i]});
  return v;
}

TEST(ComputeTachoSpeed, PointsPerRevolution) {
  struct Case {
    const char* name;
    std::vector<M> marks;
    bool timeAxis;
    std::vector<Point> points;
    std::size_t slow;
  };
  // Four tacho marks one second apart give only two points: the first interval yields none. In
  // revolution-number mode the first point is numbered 2.
  const std::vector<Case> cases = {
      {"revolution numbers start at 2", Channel(0, {0, 40'000'000, 80'000'000, 120'000'000}), false,
       {{2, 60}, {3, 60}}, 2},
      {"time from tacho mark 1", Channel(0, {0, 40'000'000, 80'000'000, 120'000'000}), true, {{1, 60}, {2, 60}}, 2},
      {"fewer than three tacho marks", Channel(0, {0, 2'000'000}), false, {}, 0},
      {"a wrap between two tacho marks", Channel(0, {4'290'000'000u, 4'292'000'000u, 4'294'000'000u, 1'032'704}),
       false, {{2, 1200}, {3, 1200}}, 0},
      {"800 rpm beeps", Channel(0, {0, 2'000'000, 5'000'000, 7'000'000}), false, {{2, 800}, {3, 1200}}, 1},
      {"equal ticks give no point", Channel(0, {0, 2'000'000, 2'000'000, 4'000'000}), false, {{3, 1200}}, 0},
      {"other channels are ignored", {{0, 0}, {3, 1}, {0, 2'000'000}, {3, 5}, {0, 4'000'000}}, false, {{2, 1200}}, 0},
  };
  for (const auto& c : cases) {
    auto rec = MakeRecording(c.marks);
    // Code 0 is named as the tacho channel, so in the "other channels" row the code-3 marks are
    // left out of the intervals.
    rec.TachoChannel = 0;
    CountMarks(rec);
    // Worked row "800 rpm beeps": the intervals are 2 000 000, 3 000 000 and 2 000 000 ticks. The
    // first gives no point; 3 000 000 ticks, 0.075 s, is 800 rpm at revolution 2; the last is 1200
    // rpm at 3. Only the 800 rpm point counts as slow. In "equal ticks" the zero interval is
    // skipped, leaving revolution 3 alone.
    const auto plot = ComputeTachoSpeed(rec, c.timeAxis);
    const auto got = Points(plot);
    ASSERT_EQ(got.size(), c.points.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_DOUBLE_EQ(got[i].x, c.points[i].x) << c.name << " point " << i;
      EXPECT_DOUBLE_EQ(got[i].rpm, c.points[i].rpm) << c.name << " point " << i;
    }
    EXPECT_EQ(plot.slowPoints, c.slow) << c.name;
  }
}

TEST(ComputeTachoSpeed, TimeAxisAddsTheWrapsBack) {
  // Tacho mark 1 at 4 292 000 000 sets the origin; the mark after the wrap lies one
  // period (2 000 000 ticks = 0.05 s) later, not 107 s earlier.
  auto rec = MakeRecording(Channel(0, {4'290'000'000u, 4'292'000'000u, 4'294'000'000u, 1'032'704, 3'032'704}));
  const auto plot = ComputeTachoSpeed(rec, true);
  EXPECT_DOUBLE_EQ(plot.TimeOrigin, 4'292'000'000.0 / 40e6);
  ASSERT_EQ(plot.size(), 3u);
  // 4 294 000 000 is 2 000 000 ticks past the origin, 0.05 s. 1 032 704 follows it by 2 000 000
  // ticks modulo 2^32, hence 0.10 s.
  EXPECT_NEAR(plot.x[0], 0.05, 1e-9);
  EXPECT_NEAR(plot.x[1], 0.10, 1e-9);
  EXPECT_NEAR(plot.x[2], 0.15, 1e-9);
  EXPECT_DOUBLE_EQ(plot.rpm[1], 1200);
}

TEST(ComputeTachoSpeed, TimeOriginStaysWithoutTachoMarks) {
  auto rec = MakeRecording(Channel(3, {0, 10, 20}));
  rec.TachoChannel = 0;
  // With no tacho marks, the previous origin passed in comes back unchanged.
  EXPECT_EQ(ComputeTachoSpeed(rec, true, 12.5).TimeOrigin, 12.5);
  auto one = MakeRecording(Channel(0, {80'000'000}));
  EXPECT_EQ(ComputeTachoSpeed(one, true, 12.5).TimeOrigin, 12.5);  // fewer than two marks: no pass
}

// The origin alone, from the first two tacho marks, is the one the whole pass sets: with
// none, one, two or many tacho marks, other channels' marks between them, and fewer
// than two marks in the recording.
TEST(TachoTimeOrigin, IsTheOriginOfTheSpeedPoints) {
  struct Case {
    const char* name;
    std::vector<M> marks;
  };
  auto mixed = Channel(0, {400, 4'000'000, 8'000'000, 12'000'000});
  // The other channels' marks go in after the first tacho mark, so the second tacho mark is no
  // longer the second mark of the recording.
  mixed.insert(mixed.begin() + 1, {{3, 500}, {4, 600}, {3, 700}});
  const Case cases[] = {
      {"no tacho marks", Channel(3, {0, 10, 20})},
      {"one tacho mark", {{3, 5}, {0, 80'000'000}, {3, 90'000'000}}},
      {"two tacho marks", Channel(0, {40'000'000, 120'000'000})},
      {"many, other channels between", mixed},
      {"one mark in all", Channel(0, {80'000'000})},
  };
  for (const auto& c : cases) {
    auto rec = MakeRecording(c.marks);
    rec.TachoChannel = 0;
    // Both a zero and a non-zero previous origin are tried, so rows that keep the previous value
    // are told apart from rows that set zero.
    for (const double previous : {0.0, 12.5}) {
      EXPECT_EQ(TachoTimeOrigin(rec, previous), ComputeTachoSpeed(rec, false, previous).TimeOrigin)
          << c.name << ", previous " << previous;
    }
  }
  auto two = MakeRecording(Channel(0, {40'000'000, 120'000'000}));
  EXPECT_EQ(TachoTimeOrigin(two, 12.5), 3.0);  // the second tacho mark's time
}

TEST(RevolutionScale, DegreesOrCircumference) {
  EXPECT_EQ(RevolutionScale(true, 500), 360.0);
  // With true the scale is a full circle of 360 degrees; with false it is the given value times
  // pi.
  EXPECT_DOUBLE_EQ(RevolutionScale(false, 500), 500 * 3.141592653589793);
}

}  // namespace
