#include "analysis/Inversions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "EditFixtures.h"
#include "ReferenceEdits.h"
#include "SimulatedRecording.h"

using namespace tiprex;
using namespace tiprex::analysis;
namespace tt = tiprex::testing;
using tt::M;
using tt::MakeRecording;
using tt::MarksOf;

namespace {

std::vector<M> Ramp(std::uint32_t count, std::uint32_t step = 100) {
  std::vector<M> v;
  for (std::uint32_t i = 1; i <= count; ++i) v.push_back({3, i * step});
  return v;
}

TEST(RearrangeInversions, MovesEarlyMarksBackToTheirPlace) {
  struct Case {
    const char* name;
    std::vector<M> input;
    std::vector<M> expected;
    std::uint32_t moved;
  };
  auto swapped = Ramp(8);
  std::swap(swapped[4], swapped[5]);
  // Analog marks between the pair are stepped over looking for the successor and move up
  // with the block; the one in front of 400 is stepped over by the backward search too.
  std::vector<M> analog = {{3, 100}, {3, 200}, {3, 300}, {40, 1}, {3, 400}, {40, 2}, {41, 3}, {3, 390}, {3, 500}};
  std::vector<M> analogFixed = {{3, 100}, {3, 200}, {3, 300}, {3, 390}, {40, 1}, {3, 400}, {40, 2}, {41, 3}, {3, 500}};
  // An analog mark in the backward search neither stops nor decides it: 250 goes before 300.
  std::vector<M> inSearch = {{3, 100}, {3, 200}, {3, 300}, {40, 0xFFFF}, {3, 400}, {3, 250}, {3, 500}};
  std::vector<M> inSearchFixed = {{3, 100}, {3, 200}, {3, 250}, {3, 300}, {40, 0xFFFF}, {3, 400}, {3, 500}};
  // Samples after the last timed mark are no time: nothing is compared with them.
  std::vector<M> untimedTail = {{3, 100}, {3, 200}, {3, 300}, {3, 400}, {3, 500}, {40, 7}};
  auto flagged = swapped;
  flagged[5].ch = 0x83;
  auto flaggedFixed = Ramp(8);
  flaggedFixed[4].ch = 0x83;
  const std::vector<Case> cases = {
      {"adjacent pair", swapped, Ramp(8), 1},
      {"flag bits travel with the mark", flagged, flaggedFixed, 1},
      {"analog between the pair", analog, analogFixed, 1},
      {"analog in the search", inSearch, inSearchFixed, 1},
      {"untimed tail", untimedTail, untimedTail, 0},
      {"five marks stay", {{3, 500}, {3, 100}, {3, 200}, {3, 50}, {3, 10}}, {{3, 500}, {3, 100}, {3, 200}, {3, 50}, {3, 10}}, 0},
      {"wrap is no inversion", {{3, 4'294'967'000u}, {3, 100}, {3, 200}, {3, 300}, {3, 400}, {3, 500}},
       {{3, 4'294'967'000u}, {3, 100}, {3, 200}, {3, 300}, {3, 400}, {3, 500}}, 0},
  };
  for (const auto& c : cases) {
    auto rec = MakeRecording(c.input);
    EXPECT_EQ(RearrangeInversions(rec), c.moved) << c.name;
    EXPECT_EQ(MarksOf(rec), c.expected) << c.name;
  }
}

TEST(RearrangeInversions, DeepInversionTakesTwoRuns) {
  // Mark 45 belongs 40 places earlier: one run takes it 30 places back, the second home.
  auto marks = Ramp(60, 10);
  const M early{3, 55};  // between marks 4 (50) and 5 (60)
  marks.insert(marks.begin() + 45, early);
  auto rec = MakeRecording(marks);
  tt::Census(rec);
  EXPECT_EQ(rec.InversionCount, 1);
  RearrangeInversions(rec);
  EXPECT_EQ(std::uint32_t{rec.Marks()[44 - 30].Ticks}, 55u);
  tt::Census(rec);
  EXPECT_EQ(rec.InversionCount, 1);
  RearrangeInversions(rec);
  EXPECT_EQ(std::uint32_t{rec.Marks()[5].Ticks}, 55u);
  tt::Census(rec);
  EXPECT_EQ(rec.InversionCount, 0);
}

// Layouts where every repair carries a growing run of analog samples along (timed marks
// all out of order between samples, runs of samples of random length, samples at the
// end, deep and shallow inversions across a counter wrap): the marks must end exactly
// where the one-rotation-per-repair description puts them.
TEST(RearrangeInversions, CarriedRunsOfSamplesEndWhereTheRotationsPutThem) {
  struct Case {
    const char* name;
    std::function<std::vector<M>()> build;
  };
  const std::uint32_t count = 3000;
  auto descending = [&](std::uint32_t maxRun, std::uint64_t seed) {
    tt::SplitMix rng(seed);
    std::vector<M> v;
    for (std::uint32_t i = 0; i < count; ++i) {
      v.push_back({static_cast<std::uint8_t>(i % 5), 50'000'000u - 100u * i});
      const std::uint32_t run = maxRun == 1 ? 1 : rng.Below(maxRun + 1);
      for (std::uint32_t r = 0; r < run; ++r) v.push_back({static_cast<std::uint8_t>(40 + r % 4), i * 7 + r});
    }
    return v;
  };
  auto mixed = [&](std::uint64_t seed) {
    tt::SplitMix rng(seed);
    std::vector<M> v;
    std::uint32_t t = 4'294'900'000u;  // wraps a few hundred marks in
    for (std::uint32_t i = 0; i < count; ++i) {
      t += 300;
      std::uint32_t ticks = t;
      if (rng.Chance(12000)) ticks -= 300 * (1 + rng.Below(45));  // back by up to 45 places
      if (rng.Below(4) == 0) {  // a stretch running backwards
        for (std::uint32_t b = 0; b < 8; ++b) {
          v.push_back({3, ticks - 37 * b});
          v.push_back({41, b});
        }
      }
      v.push_back({static_cast<std::uint8_t>(rng.Below(34)), ticks});
      while (rng.Chance(20000)) v.push_back({static_cast<std::uint8_t>(40 + rng.Below(4)), rng.Below(1u << 24)});
    }
    for (int r = 0; r < 5; ++r) v.push_back({42, 9});
    return v;
  };
  const std::vector<Case> cases = {
      {"descending, one sample between", [&] { return descending(1, 1); }},
      {"descending, runs of 0..4 samples", [&] { return descending(4, 2); }},
      {"descending, runs of 0..40 samples", [&] { return descending(40, 3); }},
      {"mixed 1", [&] { return mixed(4); }},
      {"mixed 2", [&] { return mixed(5); }},
  };
  for (const auto& c : cases) {
    const auto marks = c.build();
    auto rec = MakeRecording(marks);
    auto expected = MakeRecording(marks);
    RearrangeInversions(rec);
    reference::RearrangeInversions(expected);
    // A second run starts from a layout the first one left: compare that too.
    const bool same = MarksOf(rec) == MarksOf(expected);
    EXPECT_TRUE(same) << c.name;
    if (!same) continue;
    RearrangeInversions(rec);
    reference::RearrangeInversions(expected);
    EXPECT_TRUE(MarksOf(rec) == MarksOf(expected)) << c.name << ", second run";
  }
}

TEST(RelativeToTacho, OffsetsFromTheTachoMarkBefore) {
  auto rec = MakeRecording({{3, 50}, {0, 10'000}, {3, 11'000}, {40, 0x29'0102}, {0x85, 12'000}, {0, 4'294'967'000u},
                            {3, 704}});
  EXPECT_FALSE(IsRelativeToTacho(rec));
  EXPECT_TRUE(MakeRelativeToTacho(rec));
  EXPECT_EQ(MarksOf(rec), (std::vector<M>{{3, 50},  // before the first tacho mark: kept
                                          {0, 10'000},
                                          {3, 1'000},
                                          {40, 0x29'0102},  // samples stay samples
                                          {0x85, 2'000},
                                          {0, 4'294'967'000u},
                                          {3, 1'000}}));  // across the wrap
  EXPECT_TRUE(IsRelativeToTacho(rec));
  // The second run finds the recording relative and changes nothing.
  EXPECT_FALSE(MakeRelativeToTacho(rec));
  EXPECT_EQ(std::uint32_t{rec.Marks()[2].Ticks}, 1'000u);

  EXPECT_TRUE(IsRelativeToTacho(MakeRecording({})));
  EXPECT_TRUE(IsRelativeToTacho(MakeRecording({{0, 5}})));
}

// Analog samples are stepped over: their Ticks bytes are sample data. A sample after every
// tacho mark (analog inputs at 8 kHz or more) used to make every recording "relative".
TEST(RelativeToTacho, ComparesWithTheNextTimedMark) {
  struct Case {
    const char* name;
    std::vector<M> marks;
    bool relative;
  };
  const Case cases[] = {
      {"sample with small data after each tacho mark", {{0, 5'000}, {40, 0x10}, {3, 6'000}, {0, 9'000}, {41, 0}, {3, 9'500}}, false},
      {"sample with large data in a relative recording", {{0, 5'000}, {40, 0xFFFF'FFFFu}, {3, 100}, {0, 9'000}, {3, 200}}, true},
      {"only samples after the tacho mark", {{0, 5}, {40, 0x100}}, true},
      {"samples then a later blade mark", {{0, 5}, {40, 0x1}, {40, 0x2}, {41, 0x3}, {3, 100}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRelativeToTacho(MakeRecording(c.marks)), c.relative) << c.name;
}


// Every tacho mark dated a little late puts a blade mark with a lower Ticks after each of
// them, as the tacho-relative form does; such a recording still holds times (one dating
// inversion per revolution), and the edits that need times must not take it for offsets.
// The mark after a tacho mark then lies between that tacho time and the one before it; an
// offset lies below both except right after a counter wrap.
TEST(RelativeToTacho, LateDatedTachoMarksHoldTimesNotOffsets) {
  struct Case {
    const char* name;
    std::vector<M> marks;
    bool relative;  // IsRelativeToTacho
    bool offsets;   // HoldsTachoOffsets
  };
  const Case cases[] = {
      {"every tacho mark 10 ticks late",
       {{0, 1'000'000}, {3, 999'990}, {3, 1'300'000}, {0, 2'000'000}, {3, 1'999'990}, {3, 2'300'000},
        {0, 3'000'000}, {3, 2'999'990}},
       true, false},
      {"offsets",
       {{0, 1'000'000}, {3, 10}, {3, 300'000}, {0, 2'000'000}, {3, 10}, {3, 300'000}, {0, 3'000'000}, {3, 10}},
       true, true},
      // The first offset after the wrap lies above the tacho time before it: one of three.
      {"offsets right after a counter wrap",
       {{0, 100}, {3, 50}, {0, 1'000'100}, {3, 500}, {0, 2'000'100}, {3, 500}, {0, 3'000'100}, {3, 500}},
       true, true},
      {"times in order", {{0, 1'000'000}, {3, 1'000'010}, {0, 2'000'000}, {3, 2'000'010}}, false, false},
      {"one tacho mark", {{0, 1'000'000}, {3, 10}}, true, true},
  };
  for (const auto& c : cases) {
    const auto rec = MakeRecording(c.marks);
    EXPECT_EQ(IsRelativeToTacho(rec), c.relative) << c.name;
    EXPECT_EQ(HoldsTachoOffsets(rec), c.offsets) << c.name;
  }
}

}  // namespace
