/*
 * Checks the recording edits on tacho and blade marks. These are: cutting the partial revolutions
 * before the first and after the last tacho mark; thinning a channel by moving all but every D-th
 * mark to code 32; shifting tacho marks, or one channel's marks, by a share of their revolution;
 * the ratio check behind those shifts; and raw tick shifts at a position. Each edit is checked for
 * the marks it leaves and the count it returns, and removals and recodings also for the channel
 * and tacho counters.
 */
#include "analysis/ThinShift.h"

#include <gtest/gtest.h>

#include "EditFixtures.h"
#include "analysis/TachoSpeed.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

using namespace tiprex;
using namespace tiprex::analysis;
namespace tt = tiprex::testing;
using tt::M;
using tt::MakeRecording;
using tt::MarksOf;

namespace {

constexpr std::uint32_t P = 1'000'000;

TEST(RemoveTails, CutsTheIncompleteRevolutionsAtBothEnds) {
  struct Case {
    const char* name;
    std::vector<M> input;
    std::vector<M> expected;
    TailsResult result;
  };
  // core begins and ends with a code-0 tacho mark, so RemoveTails must leave it untouched.
  const std::vector<M> core = {{0, P}, {3, P + 10}, {0x80, 2 * P}, {3, 2 * P + 10}, {0, 3 * P}};
  auto with = [&](std::vector<M> head, std::vector<M> tail) {
    head.insert(head.end(), core.begin(), core.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // head counts the marks before the first tacho mark, and tail the marks after the last. With one
  // tacho mark only it stays; with none nothing is removed and tachoFound is false.
  const std::vector<Case> cases = {
      {"three before, two after", with({{3, 1}, {4, 2}, {40, 41u << 8}}, {{3, 3 * P + 5}, {5, 3 * P + 6}}), core,
       {true, 3, 2}},
      {"already trimmed", core, core, {true, 0, 0}},
      {"a single tacho mark", {{3, 1}, {0, 5}, {3, 9}}, {{0, 5}}, {true, 1, 1}},
      {"no tacho mark", tt::Channel(3, {1, 2, 3}), tt::Channel(3, {1, 2, 3}), {false, 0, 0}},
      {"empty", {}, {}, {false, 0, 0}},
  };
  for (const auto& c : cases) {
    auto rec = MakeRecording(c.input);
    tt::Census(rec);
    const TailsResult r = RemoveTails(rec);
    EXPECT_EQ(r.tachoFound, c.result.tachoFound) << c.name;
    EXPECT_EQ(r.head, c.result.head) << c.name;
    EXPECT_EQ(r.tail, c.result.tail) << c.name;
    EXPECT_EQ(MarksOf(rec), c.expected) << c.name;
    // The counters follow the removals as a fresh census would count them.
    auto recount = MakeRecording(c.expected);
    tt::Census(recount);
    // Only results of two marks or more are compared with a fresh census, since the census counts
    // nothing in a one-mark recording.
    if (c.expected.size() >= 2) {
      EXPECT_EQ(rec.ChannelCounts, recount.ChannelCounts) << c.name;
      EXPECT_EQ(rec.TachoCount(), recount.TachoCount()) << c.name;
    }
  }
  EXPECT_EQ(NoTachoMarksMessage(0), "В записи нет ни одной отметки тахоканала 1: хвосты не удалены");
}

TEST(ThinChannel, KeepsEveryDthMarkAndMovesTheRestTo33) {
  // Ten marks of channel 3 (code 2), some flagged, between tacho marks.
  std::vector<M> input;
  for (std::uint32_t i = 0; i < 10; ++i) {
    input.push_back({0, i * P});
    // i == 4 puts the flag bit 0x80 on the fifth code-2 mark, which is mark 9 of the recording.
    input.push_back({static_cast<std::uint8_t>(i == 4 ? 0x82 : 2), i * P + 7});
  }
  auto rec = MakeRecording(input);
  tt::Census(rec);
  // With D = 3 the 1st, 4th, 7th and 10th code-2 marks stay. The other six are recoded to 32 with
  // their ticks unchanged, so ThinChannel returns 6.
  EXPECT_EQ(ThinChannel(rec, 2, 3), 6u);
  for (std::uint32_t i = 0; i < 10; ++i) {
    const auto& m = rec.Marks()[2 * i + 1];
    const bool kept = i % 3 == 0;  // 1st, 4th, 7th, 10th
    EXPECT_EQ(m.RCh(), kept ? 2 : 32) << i;
    EXPECT_EQ(std::uint32_t{m.Ticks}, i * P + 7) << i;
  }
  EXPECT_EQ(rec.Marks()[9].Ch, 0x80 | 32);  // the flag stays with the re-coded mark
  EXPECT_EQ(rec.ChannelCounts[2], 4u);
  EXPECT_EQ(rec.ChannelCounts[32], 6u);
  EXPECT_EQ(rec.TachoCount(), 10u);

  // Thinning the tacho channel: TachoCount follows.
  EXPECT_EQ(ThinChannel(rec, 0, 2), 5u);
  EXPECT_EQ(rec.TachoCount(), 5u);
  EXPECT_EQ(rec.ChannelCounts[32], 11u);

  // D = 1 keeps everything.
  EXPECT_EQ(ThinChannel(rec, 2, 1), 0u);

  struct Bad {
    std::uint8_t code;
    std::int32_t factor;
    const char* message;
  };
  // A factor below 1 and code 41 each throw RangeError carrying the given message.
  for (const Bad& b : {Bad{2, 0, "Коэффициент прореживания должен быть не меньше 1, задан 0"},
                       Bad{41, 2, "Прореживать можно только каналы с отметками времени, задан код 41"}}) {
    EXPECT_TRUE(Throws<recording::RangeError>([&] { ThinChannel(rec, b.code, b.factor); }, b.message)) << b.message;
  }
}

TEST(ShiftTacho, EachTachoMarkMovesByItsRevolutionsShare) {
  // Revolutions of P, 2P and P/2, the second across a counter wrap.
  const std::uint32_t t0 = 4'294'967'295u - P - P / 2;
  const std::uint32_t t1 = t0 + P, t2 = t1 + 2 * P, t3 = t2 + P / 2;
  auto rec = MakeRecording({{3, 5}, {0, t0}, {3, t0 + 10}, {0, t1}, {0, t2}, {3, t2 + 1}, {0, t3}});
  const double half = ShiftRatio(180.0, 360.0);
  // With a half-revolution ratio, each tacho mark moves by half of the revolution that ends at it:
  // P/2 for t1, P for t2, P/4 for t3. The first, with none before it, uses the first revolution.
  // Blade marks stay, and 4 marks are reported.
  EXPECT_EQ(ShiftTacho(rec, half), 4u);
  EXPECT_EQ(MarksOf(rec), (std::vector<M>{{3, 5},
                                          {0, t0 + P / 2},  // the first moves by the first revolution's half
                                          {3, t0 + 10},
                                          {0, t1 + P / 2},
                                          {0, t2 + P},
                                          {3, t2 + 1},
                                          {0, t3 + P / 4}}));
}

TEST(ShiftChannel, MarksInsideRevolutionsOnly) {
  // Only code-2 marks between two tacho marks move. The one at 50 comes before the first tacho
  // mark and the one at 4P + 100 after the last. The 0x82 mark, code 2 with the flag bit, stays in
  // every row.
  const std::vector<M> input = {{2, 50},          {0, P},          {2, P + 100},     {0x82, P + 200},
                                {5, P + 300},     {0, 3 * P},      {2, 3 * P + 100}, {0, 4 * P},
                                {2, 4 * P + 100}};
  struct Case {
    const char* name;
    double shift;
    std::vector<M> expected;
    std::uint32_t moved;
  };
  // RevolutionScale(false, 1000) is 1000 times pi, so shifts given in that unit become ratios of a
  // whole revolution.
  const double circle = RevolutionScale(false, 1000.0);
  const std::vector<Case> cases = {
      {"zero", 0.0, input, 0},  // walked, but none moved
      {"minus a whole circle",  // each mark moves back by its revolution: 2P, then P
       -circle,
       {{2, 50}, {0, P}, {2, P + 100 - 2 * P}, {0x82, P + 200}, {5, P + 300}, {0, 3 * P}, {2, 3 * P + 100 - P},
        {0, 4 * P}, {2, 4 * P + 100}},
       2},
      {"a quarter", circle / 4,
       {{2, 50}, {0, P}, {2, P + 100 + P / 2}, {0x82, P + 200}, {5, P + 300}, {0, 3 * P},
        {2, 3 * P + 100 + P / 4}, {0, 4 * P}, {2, 4 * P + 100}},
       2},
  };
  for (const auto& c : cases) {
    auto rec = MakeRecording(input);
    // A quarter moves the mark in the 2P revolution by P/2 and the one in the P revolution by P/4.
    // A zero shift reports none moved.
    EXPECT_EQ(ShiftChannel(rec, 2, ShiftRatio(c.shift, circle)), c.moved) << c.name;
    EXPECT_EQ(MarksOf(rec), c.expected) << c.name;
  }
}

TEST(ShiftRatio, RefusesWhatNoRevolutionCanTake) {
  // The ratio is shift over circle with its sign kept: -90 of 360 is -0.25. A circle that is not
  // positive, and a shift as large as 1e300, throw instead.
  EXPECT_DOUBLE_EQ(ShiftRatio(-90.0, 360.0), -0.25);
  struct Bad {
    double shift, circle;
    const char* message;
  };
  for (const Bad& b : {Bad{1.0, 0.0, "Длина окружности должна быть положительной, задана 0"},
                       Bad{1e300, 1.0, "Сдвиг 1e+300 недопустим при длине окружности 1"}}) {
    EXPECT_TRUE(Throws<recording::RangeError>([&] { ShiftRatio(b.shift, b.circle); }, b.message)) << b.message;
  }
}

TEST(ShiftTicks, AddsModuloTheCounterAndIgnoresPositionsPastTheEnd) {
  // 4 294 967 290 + 10 wraps to 4, and 5 - 10 wraps to 4 294 967 291. Position 2 is past the two
  // marks and changes nothing.
  auto rec = MakeRecording({{0, 4'294'967'290u}, {0, 5}});
  ShiftTicks(rec, 0, 10);
  ShiftTicks(rec, 1, -10);
  ShiftTicks(rec, 2, 1);
  EXPECT_EQ(MarksOf(rec), (std::vector<M>{{0, 4}, {0, 4'294'967'291u}}));
}

}  // namespace
