#include "analysis/AnalogView.h"

#include <gtest/gtest.h>

#include "RecordingBuilder.h"

namespace tiprex::analysis {
namespace {

using testing::M;
constexpr auto Analog = testing::AnalogMark;
using testing::MakeRecording;


using P = std::vector<std::pair<double, double>>;

// Times are sums of sample intervals: compared to a picosecond.
void ExpectPoints(const std::vector<PlotPoint>& got, const P& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].first, 1e-12) << "point " << i;
    EXPECT_DOUBLE_EQ(got[i].y, want[i].second) << "point " << i;
  }
}

TEST(AnalogView, SamplesAtOddIntervalsFromTheAnchorAndTachoPulsesByTheirTicks) {
  // Reference 1000 ticks; 1 kHz sampling; the second tacho mark 1 ms (40 000 ticks) later.
  auto rec = MakeRecording({{0, 1000},
                            Analog(40, 100, 41, 200),
                            {5, 20000},  // another channel: no time step
                            Analog(40, 300, 40, 3984),
                            {0, 41000},
                            {0, 81000}});  // the last mark: never shown
  rec.AnalogSampleRate = 1000;
  rec.TachoChannel = 0;
  const auto w = PlotAnalogWindow(rec, 0);
  ASSERT_EQ(w.status, AnalogViewStatus::Plotted);
  EXPECT_EQ(w.windowEnd, 4);
  EXPECT_DOUBLE_EQ(w.t0, 0.0);
  ExpectPoints(w.series[0], P{{0.001, 100}, {0.003, 300}, {0.003, 3984}});
  ExpectPoints(w.series[1], P{{0.001, 200}});
  EXPECT_TRUE(w.series[2].empty());
  EXPECT_TRUE(w.series[3].empty());
  // Range 100..3984: pulses from 10 % to 90 % of it, two sample intervals wide.
  const double lo = 100 + 0.1 * 3884, hi = 3984 - 0.1 * 3884;
  ASSERT_EQ(w.series[4].size(), 6u);
  EXPECT_DOUBLE_EQ(w.series[4][0].x, 0.0);
  EXPECT_DOUBLE_EQ(w.series[4][0].y, lo);
  EXPECT_DOUBLE_EQ(w.series[4][1].y, hi);
  EXPECT_NEAR(w.series[4].back().x, 0.003, 1e-12);
  EXPECT_DOUBLE_EQ(w.series[4].back().y, lo);
}

TEST(AnalogView, TimeZeroIsTheFirstTimedMarkAcrossACounterWrap) {
  // The anchor of the second window lies past a counter wrap: 2^32 - 40 000 -> 40 000 is
  // 80 000 ticks, 2 ms at the view's 40 MHz base.
  std::vector<M> marks{Analog(40, 1, 40, 2), {0, 4294927296u}};
  for (int i = 0; i < 600; ++i) marks.push_back(Analog(41, 7, 41, 9));
  marks.push_back({0, 40000});
  marks.push_back(Analog(41, 7, 41, 9));
  marks.push_back({0, 80000});
  auto rec = MakeRecording(marks);
  rec.AnalogSampleRate = 500;
  const auto w = PlotAnalogWindow(rec, 600);
  EXPECT_EQ(w.referenceTicks, 4294927296u);
  EXPECT_EQ(w.anchorTicks, 40000u);
  EXPECT_NEAR(w.t0, 0.002, 1e-12);
  // Marks 600, 601 are analog, 602 is the anchor, 603 analog: three analog marks.
  ASSERT_EQ(w.series[1].size(), 6u);
  EXPECT_NEAR(w.series[1][0].x, 0.002 + 0.002, 1e-12);
  EXPECT_NEAR(w.series[1][4].x, 0.002 + 5 * 0.002, 1e-12);
}

TEST(AnalogView, WindowBoundsAndStepping) {
  struct Case {
    std::uint32_t marks;
    std::int32_t start;
    std::int32_t expectStart, expectEnd;  // end = start - 1: empty window
  };
  const Case cases[] = {
      {0, 0, 0, -1},        // no marks at all
      {1, 0, 0, -1},        // a single mark is the last one, never shown
      {2, 0, 0, 0},         // the window is mark 0 alone
      {600, 0, 0, 512},     // 513 marks
      {600, 512, 512, 598}, // clamped at n - 2
      {600, 598, 598, 598}, // "--->" at the end leaves the single mark n - 2
      {600, 599, 599, 598}, // beyond the end (a shorter recording loaded): empty
      {600, 100000, 100000, 99999},
      {600, -7, 0, 512},
  };
  for (const auto& c : cases) {
    std::vector<M> marks;
    for (std::uint32_t i = 0; i < c.marks; ++i) marks.push_back({0, 1000 * i});
    auto rec = MakeRecording(marks);
    rec.AnalogSampleRate = 1000;
    const auto w = PlotAnalogWindow(rec, c.start);
    SCOPED_TRACE(::testing::Message() << c.marks << " marks from " << c.start);
    EXPECT_EQ(w.windowStart, c.expectStart);
    EXPECT_EQ(w.windowEnd, c.expectEnd);
    if (c.expectEnd < c.expectStart) {
      EXPECT_EQ(w.status, AnalogViewStatus::EmptyWindow);
      for (const auto& s : w.series) EXPECT_TRUE(s.empty());
      EXPECT_EQ(NextAnalogWindowStart(w), w.windowStart);
    } else {
      EXPECT_EQ(NextAnalogWindowStart(w), c.expectEnd);
    }
  }
  EXPECT_EQ(PreviousAnalogWindowStart(0), 0);
  EXPECT_EQ(PreviousAnalogWindowStart(512), 0);
  EXPECT_EQ(PreviousAnalogWindowStart(513), 1);
  EXPECT_EQ(PreviousAnalogWindowStart(100000), 99488);
}

TEST(AnalogView, DegenerateRecordingsPlotWhatThereIs) {
  {
    // Every mark analog: no time zero and no anchor; the samples start at 0.
    auto rec = MakeRecording({Analog(40, 5, 40, 6), Analog(40, 7, 40, 8), Analog(40, 9, 40, 10)});
    rec.AnalogSampleRate = 1000;
    const auto w = PlotAnalogWindow(rec, 0);
    EXPECT_FALSE(w.referenceFound);
    EXPECT_FALSE(w.anchorFound);
    ExpectPoints(w.series[0], P{{0.001, 5}, {0.001, 6}, {0.003, 7}, {0.003, 8}});
  }
  {
    // No timed mark from WindowStart on: the last one before it anchors the window.
    std::vector<M> marks{{0, 0}, {0, 400000}};
    for (int i = 0; i < 10; ++i) marks.push_back(Analog(42, 1, 43, 2));
    auto rec = MakeRecording(marks);
    rec.AnalogSampleRate = 1000;
    const auto w = PlotAnalogWindow(rec, 3);
    EXPECT_TRUE(w.anchorFound);
    EXPECT_EQ(w.anchorTicks, 400000u);
    EXPECT_NEAR(w.t0, 0.01, 1e-12);
    EXPECT_EQ(w.series[2].size(), 8u);  // marks 3..10
    EXPECT_EQ(w.series[3].size(), 8u);
  }
  {
    // No analog sampling frequency (no passport): a status, not infinite times.
    auto rec = MakeRecording({{0, 0}, Analog(40, 5, 40, 6), {0, 100}});
    rec.AnalogSampleRate = 0;
    const auto w = PlotAnalogWindow(rec, 0);
    EXPECT_EQ(w.status, AnalogViewStatus::NoSampleRate);
    for (const auto& s : w.series) EXPECT_TRUE(s.empty());
    EXPECT_EQ(w.windowEnd, 1);
  }
}

TEST(AnalogView, OnlyInputCodes40To43HaveSeriesAndAWindowWithoutSamplesIsFlat) {
  {
    // Byte 0 with bit 6 set names input 40 to the census but is no input code; byte 3
    // of 44 names none: neither sample is drawn, but the mark still takes its time.
    auto rec = MakeRecording({{0, 0}, Analog(40 | 0x40, 5, 41, 6), Analog(42, 7, 44, 8), Analog(43, 9, 40, 10),
                              {0, 100}});
    rec.AnalogSampleRate = 1000;
    const auto w = PlotAnalogWindow(rec, 0);
    ExpectPoints(w.series[0], P{{0.005, 10}});
    ExpectPoints(w.series[1], P{{0.001, 6}});
    ExpectPoints(w.series[2], P{{0.003, 7}});
    ExpectPoints(w.series[3], P{{0.005, 9}});
  }
  {
    auto rec = MakeRecording({{0, 0}, {1, 20}, {0, 40000}, {0, 80000}});
    rec.AnalogSampleRate = 1000;
    rec.TachoChannel = 0;
    const auto w = PlotAnalogWindow(rec, 0);
    ExpectPoints(w.series[4], P{{0, 0}, {0.001, 0}, {0.001, 0}, {0.002, 0}, {0.002, 0}, {0.003, 0}});
  }
}

}  // namespace
}  // namespace tiprex::analysis
