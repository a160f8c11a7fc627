#include "analysis/TachoCorrection.h"

#include <gtest/gtest.h>

#include <functional>

#include "EditFixtures.h"

using namespace tiprex;
using namespace tiprex::analysis;
namespace tt = tiprex::testing;
using tt::M;
using tt::MakeRecording;
using tt::MarksOf;

namespace {

constexpr std::uint32_t P = 1'000'000;  // one revolution in ticks

struct Case {
  const char* name;
  std::vector<M> input;
  std::function<std::uint32_t(recording::Recording&)> run;
  std::vector<M> expected;
  std::uint32_t result;  // what the algorithm reports (marks removed or rewritten)
};

void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto rec = MakeRecording(c.input);
    tt::Census(rec);
    EXPECT_EQ(c.run(rec), c.result) << c.name;
    EXPECT_EQ(MarksOf(rec), c.expected) << c.name << "\n got " << tt::Describe(MarksOf(rec));
  }
}

// Tacho (code 0) at the given multiples of P/10, each followed by a blade mark of code 3.
std::vector<M> Train(std::initializer_list<std::uint32_t> tenths, std::uint32_t base = 0) {
  std::vector<M> v;
  for (auto t : tenths) {
    v.push_back({0, base + t * (P / 10)});
    v.push_back({3, base + t * (P / 10) + 100});
  }
  return v;
}

std::vector<M> Without(std::vector<M> v, std::initializer_list<std::size_t> drop) {
  std::vector<M> out;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (std::find(drop.begin(), drop.end(), i) == drop.end()) out.push_back(v[i]);
  return out;
}

std::vector<M> WithTicks(std::vector<M> v, std::size_t i, std::uint32_t ticks) {
  v[i].ticks = ticks;
  return v;
}

auto Extra = [](recording::Recording& r) { return RemoveExtraTachoMarks(r); };
auto Center = [](recording::Recording& r) { return CenterTachoMarks(r); };
auto Doubled = [](recording::Recording& r) { return RemoveDoubledTachoMarks(r); };
auto Smooth = [](int deep) { return [deep](recording::Recording& r) { return SmoothTachoMarks(r, deep); }; };

TEST(DeleteMarks, KeepsCountersMarkByMark) {
  // Analog marks carry two samples: the second input (byte 3) loses one sample per mark.
  auto rec = MakeRecording({{0, 10}, {40, 41u << 8}, {40, 42u << 8}, {40, 7u << 8}, {5, 20}, {0, 30}, {5, 40}});
  tt::Census(rec);
  DeleteMarks(rec, 1, 3);
  EXPECT_EQ(MarksOf(rec), (std::vector<M>{{0, 10}, {5, 20}, {0, 30}, {5, 40}}));
  EXPECT_EQ(rec.ChannelCounts[40], 0u);
  EXPECT_EQ(rec.ChannelCounts[41], 0u);
  EXPECT_EQ(rec.ChannelCounts[42], 0u);
  EXPECT_EQ(rec.Size(), 4u * 6);

  // A run reaching past the end is cut there; tacho marks lower TachoCount.
  DeleteMarks(rec, 2, 100);
  EXPECT_EQ(MarksOf(rec), (std::vector<M>{{0, 10}, {5, 20}}));
  EXPECT_EQ(rec.ChannelCounts[0], 1u);
  EXPECT_EQ(rec.TachoCount(), 1u);

  DeleteMarks(rec, 2, 1);  // beyond the end: nothing
  EXPECT_EQ(rec.MarkCount, 2u);

  // The census counts nothing in a one-mark recording; removing its mark must not wrap
  // the counters round to 4 294 967 295.
  auto single = MakeRecording({{0, 10}});
  tt::Census(single);
  DeleteMarks(single, 0, 1);
  EXPECT_EQ(single.ChannelCounts[0], 0u);
  EXPECT_EQ(single.TachoCount(), 0u);
  EXPECT_EQ(single.MarkCount, 0u);
}

TEST(RemoveExtraTachoMarks, RemovesTheMarkThatSplitsARevolution) {
  const auto even = Train({10, 20, 30, 40, 50, 60, 70});
  const auto split = Train({10, 20, 30, 35, 40, 50, 60});
  // Across a counter wrap the forward differences are ordinary intervals.
  const std::uint32_t nearWrap = 4'294'967'295u - 25 * (P / 10);
  const auto wrapped = Train({0, 10, 20, 30, 35, 40, 50, 60}, nearWrap);
  auto flagged = split;
  flagged[6].ch = 0x80;  // the extra mark carries a flag: still a tacho mark
  RunCases({
      {"evenly spaced", even, Extra, even, 0},
      {"extra at 3.5P", split, Extra, Without(split, {6}), 1},
      {"extra inside a wrap", wrapped, Extra, Without(wrapped, {8}), 1},
      {"flagged extra", flagged, Extra, Without(flagged, {6}), 1},
      {"two extra marks", Train({10, 20, 30, 35, 40, 50, 60, 65, 70, 80, 90}), Extra,
       Without(Train({10, 20, 30, 35, 40, 50, 60, 65, 70, 80, 90}), {6, 14}), 2},
      {"empty", {}, Extra, {}, 0},
  });
}

TEST(CenterTachoMarks, MovesAMarkSeenOffTwiceOntoTheMidpoint) {
  const auto even = Train({10, 20, 30, 40, 50, 60, 70, 80});
  const auto off = WithTicks(even, 6, 41 * (P / 10));           // 0.1 P late
  const auto slightly = WithTicks(even, 6, 40 * (P / 10) + P * 3 / 100);  // 0.03 P late
  const std::uint32_t nearWrap = 4'294'967'295u - 35 * (P / 10);
  const auto wrapped = Train({0, 10, 20, 30, 40, 50, 60}, nearWrap);
  RunCases({
      {"evenly spaced", even, Center, even, 0},
      {"0.1 P off", off, Center, even, 1},
      {"0.03 P off: one failing test only", slightly, Center, slightly, 0},
      {"even across a wrap", wrapped, Center, wrapped, 0},
      {"wrapped, 0.1 P off", WithTicks(wrapped, 6, nearWrap + 31 * (P / 10)), Center, wrapped, 1},
  });
}

TEST(RemoveDoubledTachoMarks, RemovesTheSecondOfAPairAndTheLastMark) {
  const auto even = Train({10, 20, 30, 40, 50, 60});
  auto doubled = even;
  doubled.insert(doubled.begin() + 6, M{0, 30 * (P / 10) + 5});  // 5 ticks after the 3rd tacho mark
  auto noTacho = tt::Channel(3, {10, 20, 30, 40});
  RunCases({
      {"evenly spaced: only the last mark", even, Doubled, Without(even, {11}), 1},
      {"doubled", doubled, Doubled, Without(even, {11}), 2},
      {"no tacho: only the last mark", noTacho, Doubled, tt::Channel(3, {10, 20, 30}), 1},
      {"two marks stay", tt::Channel(0, {10, 20}), Doubled, tt::Channel(0, {10, 20}), 0},
  });
  // A doubled mark at the end of the train has no next interval for pass 1 to compare
  // with; pass 2 sees it and the first of the pair goes.
  auto endPair = Train({10, 20, 30, 40, 50});
  endPair.insert(endPair.begin() + 9, M{0, 50 * (P / 10) + 5});
  auto rec = MakeRecording(endPair);
  tt::Census(rec);
  EXPECT_EQ(RemoveDoubledTachoMarks(rec), 2u);
  EXPECT_EQ(MarksOf(rec), Without(endPair, {8, 10}));
  EXPECT_EQ(rec.TachoCount(), 5u);
  EXPECT_EQ(rec.ChannelCounts[3], 4u);
}

TEST(SmoothTachoMarks, CentredMeanOverMarksAsRead) {
  const auto even = Train({10, 20, 30, 40, 50, 60, 70, 80});
  // The mark at 4.0 P is 500 ticks late: every window that holds it moves by 100.
  auto late = WithTicks(even, 6, 40 * (P / 10) + 500);
  auto smoothed = even;
  for (std::size_t i : {6, 8, 10}) smoothed[i].ticks += 100;
  // Position 0 is a tacho mark: the window in which it is the oldest writes nothing, so
  // the third tacho mark keeps its ticks.
  const std::uint32_t nearWrap = 4'294'967'295u - 25 * (P / 10);
  const auto wrapped = Train({0, 10, 20, 30, 40, 50}, nearWrap);
  // The window's spread is judged on its extremes as single-precision values (2^28 + 19
  // reads as 2^28 + 32, 2^28 + 1 as 2^28), which can decide the other way than the exact
  // spread of 2^28 - 1 or 2^28. A blade mark first, so that the one window of deep 1 counts.
  const std::vector<M> spreadUp = {{3, 0}, {0, 20}, {0, 5000}, {0, 268'435'475}};
  const std::vector<M> spreadDown = {{3, 0}, {0, 1}, {0, 5000}, {0, 268'435'457}};
  RunCases({
      {"single-precision spread reaches 2^28: kept", spreadUp, Smooth(1), spreadUp, 0},
      {"single-precision spread below 2^28: centre is the mean", spreadDown, Smooth(1),
       WithTicks(spreadDown, 2, 89'480'153), 1},  // (1 + 5000 + 268435457) / 3 = 89480152.67
      {"deep 2, one late mark", late, Smooth(2), smoothed, 3},
      // Every mark is its own mean: written again as it was, and not counted as changed.
      {"deep 0 changes nothing", late, Smooth(0), late, 0},
      {"deep below 0 acts as 0", late, Smooth(-3), late, 0},
      {"window longer than the train", late, Smooth(4), late, 0},
      {"window across a wrap", wrapped, Smooth(2), wrapped, 0},
  });
  // A blade mark first: every window is taken, the third tacho mark included.
  auto shifted = late;
  shifted.insert(shifted.begin(), M{3, 1});
  auto expected = smoothed;
  expected.insert(expected.begin(), M{3, 1});
  expected[5].ticks = late[4].ticks + 100;  // the 3rd tacho mark now becomes its mean too
  auto rec = MakeRecording(shifted);
  EXPECT_EQ(SmoothTachoMarks(rec, 2), 4u);
  EXPECT_EQ(MarksOf(rec), expected) << tt::Describe(MarksOf(rec));
}

}  // namespace
