/*
 * Tests the region edit commands (delete, move to 33 or 34, merge back from them) and the clearing
 * of channel 33, on small hand-built recordings and on simulated ones. ReferenceRegionEdit walks
 * the marks one revolution at a time; MatchStepByStepScan checks that RunRegionEdit gives exactly
 * its result, and Same compares the two by raw bytes, channel counts and tacho count. WithCensus
 * builds each small recording with tacho channel 0 and recounted channels, so the counts that the
 * edits keep up can be checked against a fresh census.
 */
#include "analysis/RegionEdits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EditFixtures.h"
#include "RecordingBuilder.h"
#include "ReferenceEdits.h"
#include "SimulatedRecording.h"
#include "analysis/Inversions.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

namespace tiprex::analysis {
namespace {

using recording::Recording;
using testing::M;

// The region scan exactly as described: find D, walk the marks between C and D, on a
// hit delete the mark (one DeleteMarks block move; the walk stays on the place and D
// goes down by one) or re-code it; then C := D.
void ReferenceRegionEdit(Recording& rec, const RegionEdit& e) {
  // examined is the code the scan tests and target the code a hit is given; the move commands keep
  // examined at e.code and write 32 or 33, the merge commands read 32 or 33 and write back e.code.
  std::uint8_t examined = e.code, target = e.code;
  if (e.command == RegionCommand::MoveTo33) target = 32;
  if (e.command == RegionCommand::MoveTo34) target = 33;
  if (e.command == RegionCommand::MergeFrom33) examined = 32;
  if (e.command == RegionCommand::MergeFrom34) examined = 33;
  const bool relative = reference::IsRelativeToTacho(rec);
  // With fewer than two tacho marks there is no closed revolution, so the recording stays as it
  // was.
  if (rec.TachoCount() < 2) return;
  const std::uint8_t tacho = rec.TachoChannel;
  std::uint32_t c = 0;
  while (c < rec.MarkCount && rec.Marks()[c].RCh() != tacho) ++c;
  // Each pass covers the span from one tacho mark c to the next d, so n tacho marks give n-1
  // passes.
  const std::uint32_t revolutions = rec.TachoCount() - 1;
  for (std::uint32_t r = 0; r < revolutions; ++r) {
    std::uint32_t d = c + 1;
    while (d < rec.MarkCount && rec.Marks()[d].RCh() != tacho) ++d;
    // A revolution with no closing tacho mark ends the scan.
    if (d >= rec.MarkCount) break;
    std::int64_t p = std::int64_t{rec.Marks()[d].Ticks} - rec.Marks()[c].Ticks;
    if (p < -2147483648LL) p += 4294967296LL;
    if (p < 0) p = 0;
    std::uint32_t i = c + 1;
    while (i < d) {
      recording::TIndex& x = rec.Marks()[i];
      if (x.RCh() == examined && p != 0) {
        // Tacho-relative recordings already store ticks since the opening tacho mark; absolute
        // ones take the wrapped difference from it.
        const std::uint32_t dt = relative ? x.Ticks : static_cast<std::uint32_t>((x.Ticks + 4294967296ULL - rec.Marks()[c].Ticks) % 4294967296ULL);
        // The angle scales the fraction of the period: a mark at 1250 in a 1000..2000 revolution
        // with scale 360 gives 250/1000*360 = 90.
        const double v = static_cast<double>(dt) / static_cast<double>(p) * static_cast<double>(e.scale);
        if (e.command == RegionCommand::Delete) {
          // Delete takes a closed interval, the re-coding branch an open one, so marks exactly at
          // min or max are deleted but never moved.
          if (e.min <= v && v <= e.max) {
            reference::DeleteMarks(rec, i, 1);
            // The deleted slot now holds the next mark, so i stays put and the closing tacho mark
            // is one place lower.
            --d;
            continue;
          }
        } else if (e.min < v && v < e.max) {
          x.WCh(target);
          // Counts follow each re-coded mark so they match a fresh census.
          rec.ChannelCounts[examined] -= 1;
          rec.ChannelCounts[target] += 1;
        }
      }
      ++i;
    }
    // The closing tacho mark opens the next revolution.
    c = d;
  }
}

::testing::AssertionResult Same(const Recording& a, const Recording& b) {
  if (a.Size() != b.Size() || std::memcmp(a.Data(), b.Data(), a.Size()) != 0)
    return ::testing::AssertionFailure() << "marks differ: " << a.MarkCount << " vs " << b.MarkCount << " marks";
  if (a.ChannelCounts != b.ChannelCounts) return ::testing::AssertionFailure() << "ChannelCounts differ";
  if (a.TachoCount() != b.TachoCount())
    return ::testing::AssertionFailure() << "TachoCount " << a.TachoCount() << " vs " << b.TachoCount();
  return ::testing::AssertionSuccess();
}

// Census recounts the channels after the tacho channel is fixed at 0.
Recording WithCensus(const std::vector<M>& marks) {
  auto rec = testing::MakeRecording(marks);
  rec.TachoChannel = 0;
  testing::Census(rec);
  return rec;
}

TEST(RegionEdits, RegionEnds) {
  // Period 1000 ticks, S = 360: marks of code 1 at 90, 135 and 180 degrees, one of code 2
  // at 135; the region is [90, 180].
  const std::vector<M> marks = {{1, 100}, {0, 1000}, {1, 1250}, {1, 1375}, {2, 1375}, {1, 1500}, {0, 2000}, {1, 2250}};
  struct Case {
    RegionCommand command;
    std::vector<M> after;
    std::uint32_t touched;
  };
  // Delete removes the code 1 marks at 90, 135 and 180 degrees (three), while the moves re-code
  // only the one at 135 because the open interval leaves out both ends; the code 2 mark is never
  // touched.
  const Case cases[] = {
      {RegionCommand::Delete, {{1, 100}, {0, 1000}, {2, 1375}, {0, 2000}, {1, 2250}}, 3},
      {RegionCommand::MoveTo33,
       {{1, 100}, {0, 1000}, {1, 1250}, {32, 1375}, {2, 1375}, {1, 1500}, {0, 2000}, {1, 2250}}, 1},
      {RegionCommand::MoveTo34,
       {{1, 100}, {0, 1000}, {1, 1250}, {33, 1375}, {2, 1375}, {1, 1500}, {0, 2000}, {1, 2250}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    auto rec = WithCensus(marks);
    const auto effect = RunRegionEdit(rec, {c.command, 1, 90.0, 180.0, 360.0f});
    EXPECT_EQ(testing::MarksOf(rec), c.after) << testing::Describe(testing::MarksOf(rec));
    EXPECT_EQ(effect.marks, c.touched);
    EXPECT_TRUE(effect.marksChanged);
    EXPECT_TRUE(effect.channels.test(1));
    EXPECT_FALSE(effect.tachoChanged);
    // The counts kept by the edit must equal a census of the edited marks.
    auto census = rec.Clone();
    testing::Census(census);
    EXPECT_EQ(rec.ChannelCounts, census.ChannelCounts);
  }
}

TEST(RegionEdits, PeriodZeroAndOutsideRevolutionsAreUntouched) {
  // The second revolution's closing tacho mark is dated at its opening one.
  auto rec = WithCensus({{1, 10}, {0, 1000}, {1, 1500}, {0, 2000}, {1, 2500}, {0, 2000}, {0, 3000}, {1, 3500}});
  // Only 1500 goes: the first revolution is 1000..2000, the second has period 0, the third
  // 2000..3000 holds no code 1 mark, and the marks at 10 and 3500 lie outside every revolution.
  const auto effect = RunRegionEdit(rec, {RegionCommand::Delete, 1, 0.0, 360.0, 360.0f});
  EXPECT_EQ(testing::MarksOf(rec),
            (std::vector<M>{{1, 10}, {0, 1000}, {0, 2000}, {1, 2500}, {0, 2000}, {0, 3000}, {1, 3500}}));
  EXPECT_EQ(effect.marks, 1u);
  // Fewer than two tacho marks: nothing at all.
  auto one = WithCensus({{0, 1000}, {1, 1500}});
  EXPECT_FALSE(RunRegionEdit(one, {RegionCommand::Delete, 1, 0.0, 360.0, 360.0f}).marksChanged);
  EXPECT_EQ(one.MarkCount, 2u);
  // An empty code is still refused even though this recording has a single tacho mark.
  EXPECT_TRUE(Throws<recording::RangeError>([&] { RunRegionEdit(one, {RegionCommand::Delete, 40, 0.0, 360.0, 360.0f}); },
      "канал 40 не содержит отметок времени"));
}

TEST(RegionEdits, MoveThenMergeRestoresExactly) {
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    testing::SimulationOptions o;
    o.seed = seed;
    o.statChannel = 0;  // no marks of 33 or 34 of their own in the region
    auto rec = testing::SimulateRecording(o);
    testing::Census(rec);
    const auto original = rec.Clone();
    const float S = 3.14159265f * 700;
    for (auto [move, merge] : {std::pair{RegionCommand::MoveTo33, RegionCommand::MergeFrom33},
                               std::pair{RegionCommand::MoveTo34, RegionCommand::MergeFrom34}}) {
      // Moving and then merging over the same window must touch the same number of marks and bring
      // back the original bytes and counts.
      const auto moved = RunRegionEdit(rec, {move, 2, 300.0, 900.0, S});
      EXPECT_GT(moved.marks, 10u);
      const auto merged = RunRegionEdit(rec, {merge, 2, 300.0, 900.0, S});
      EXPECT_EQ(merged.marks, moved.marks);
      EXPECT_TRUE(Same(rec, original)) << "seed " << seed;
    }
  }
}

// Every command on simulated recordings with faults (extra and doubled tacho marks,
// inversions, analog marks, flag bits, counter wraps, marks in 33 and 34 already),
// absolute and tacho-relative, against the step-by-step scan: same bytes and counters.
TEST(RegionEdits, MatchStepByStepScan) {
  const RegionCommand commands[] = {RegionCommand::Delete, RegionCommand::MoveTo33, RegionCommand::MoveTo34,
                                    RegionCommand::MergeFrom33, RegionCommand::MergeFrom34};
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    testing::SplitMix rng(seed * 31);
    testing::SimulationOptions o;
    o.seed = seed;
    o.marks = 500 + rng.Below(3000);
    o.channels = 1 + static_cast<int>(rng.Below(4));
    o.tacho = static_cast<std::uint8_t>(rng.Below(2));
    o.period = 100'000 + rng.Below(2'000'000);
    auto base = testing::SimulateRecording(o);
    testing::Census(base);
    for (bool relative : {false, true}) {
      // Recordings that cannot be made tacho-relative skip that pass; a successful call converts
      // base in place, so every command that follows starts from the relative form.
      if (relative && !MakeRelativeToTacho(base)) continue;
      for (RegionCommand command : commands) {
        // The window may run past the scale of 360, up to 558.
        const double a = rng.Below(360), b = a + rng.Below(200);
        const std::uint8_t code = static_cast<std::uint8_t>(rng.Below(static_cast<std::uint32_t>(o.channels) + 1));
        const RegionEdit e{command, code, a, b, 360.0f};
        auto linear = base.Clone(), literal = base.Clone();
        RunRegionEdit(linear, e);
        ReferenceRegionEdit(literal, e);
        EXPECT_TRUE(Same(linear, literal)) << "seed " << seed << " relative " << relative << " command "
                                           << static_cast<int>(command) << " code " << int(code) << " " << a << ".." << b;
      }
    }
  }
}

TEST(RegionEdits, ClearChannel33) {
  // The 0x80 flag bit does not keep the mark at 1300 out of code 32, so both marks go while the
  // code 33 mark stays.
  auto rec = WithCensus({{0, 1000}, {32, 1100}, {1, 1200}, {32 | 0x80, 1300}, {33, 1400}, {0, 2000}});
  const auto effect = ClearStatisticsChannel33(rec);
  EXPECT_EQ(effect.marks, 2u);
  EXPECT_TRUE(effect.channels.test(32));
  EXPECT_EQ(testing::MarksOf(rec), (std::vector<M>{{0, 1000}, {1, 1200}, {33, 1400}, {0, 2000}}));
  EXPECT_EQ(rec.ChannelCounts[32], 0u);
  // Once the channel is empty, a second clear reports no change.
  EXPECT_FALSE(ClearStatisticsChannel33(rec).marksChanged);
}

}  // namespace
}  // namespace tiprex::analysis
