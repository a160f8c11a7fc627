/*
 * Tests the census of a recording's marks and the choice of its tacho channel from that census.
 * CountMarks fills the per-code ChannelCounts and InversionCount. SelectTachoChannel and
 * ChooseTachoChannel then work from those counts, asking a TachoQuestion when the choice is not
 * clear. ScriptedAnswer answers every question with a fixed row and keeps the rows it was offered
 * and the number of calls, so each test can check whether it was asked and what it was shown.
 */
#include "analysis/Census.h"

#include <gtest/gtest.h>

#include "RecordingBuilder.h"

using namespace tiprex;
using namespace tiprex::analysis;
using tiprex::testing::M;
using tiprex::testing::MakeRecording;

namespace {

class ScriptedAnswer : public TachoQuestion {
 public:
  explicit ScriptedAnswer(int row) : row_(row) {}
  int Ask(const std::vector<std::string>& rows) override {
    // Keeps the offered rows so that tests can check their text and their order.
    seen = rows;
    ++calls;
    return row_;
  }
  std::vector<std::string> seen;
  int calls = 0;

 private:
  int row_;
};

TEST(CountMarks, InversionsNeedSevenMarksAndSkipAnalog) {
  struct Case {
    const char* name;
    std::vector<M> marks;
    int inversions;
  };
  // Marks are {code, Ticks}. In the first case 200 followed by 190 steps back, one inversion; in
  // the last case 4294967000 followed by 100 is a forward counter wrap.
  const std::vector<Case> cases = {
      {"one inversion", {{0, 100}, {0, 200}, {0, 190}, {0, 300}, {0, 400}, {0, 500}, {0, 600}}, 1},
      {"six marks are never tested", {{0, 100}, {0, 200}, {0, 190}, {0, 300}, {0, 400}, {0, 500}}, 0},
      // Analog marks between timed marks are stepped over: 300 -> 400 is compared.
      {"analog in between", {{0, 100}, {0, 200}, {0, 300}, {40, 5}, {40, 1}, {0, 400}, {0, 500}}, 0},
      // Only untimed marks after the last timed one: no comparison against samples.
      {"untimed tail", {{0, 100}, {0, 200}, {0, 300}, {0, 400}, {0, 500}, {40, 0}, {40, 0}}, 0},
      {"wrap is not an inversion", {{0, 4294967000u}, {0, 100}, {0, 200}, {0, 300}, {0, 400}, {0, 500}, {0, 600}}, 0},
  };
  for (const auto& c : cases) {
    auto rec = MakeRecording(c.marks);
    CountMarks(rec);
    EXPECT_EQ(rec.InversionCount, c.inversions) << c.name;
  }
}

TEST(CountMarks, CountsPerCodeAndAnalogSamples) {
  // Analog: byte 3 (bits 8..15 of Ticks) is the second input's code.
  auto rec = MakeRecording({{0, 1}, {0, 2}, {5, 3}, {0x85, 4}, {40, 41u << 8}, {40, 7u << 8},
                            {0xC1 /* analog 41 with flag bits... */, 0}, {45, 0}, {35, 9}});
  // The flag bits above the 6-bit code are dropped: 0x85 counts as code 5 and 0xC1 as code 1. The
  // analog mark {40, 41 << 8} also adds one to code 41.
  CountMarks(rec);
  EXPECT_EQ(rec.ChannelCounts[0], 2u);
  EXPECT_EQ(rec.ChannelCounts[5], 2u);  // flag bit 7 does not change the code
  EXPECT_EQ(rec.ChannelCounts[40], 2u);
  EXPECT_EQ(rec.ChannelCounts[41], 1u);
  EXPECT_EQ(rec.ChannelCounts[35], 1u);
  EXPECT_EQ(rec.ChannelCounts[1], 1u);  // 0xC1 is code 1 (a timed mark with flag bits)

  // An analog mark with flag bits is counted under its code, never past the counters.
  auto flagged = MakeRecording({{0, 1}, {static_cast<std::uint8_t>(0xC0 | 42), 0}});
  CountMarks(flagged);
  EXPECT_EQ(flagged.ChannelCounts[42], 1u);

  // A recording of a single mark leaves every counter at zero.
  auto single = MakeRecording({{3, 1}});
  CountMarks(single);
  for (auto c : single.ChannelCounts) EXPECT_EQ(c, 0u);
}

// Builds an empty recording and sets only the given code counts, so the selection can be driven
// without any marks.
recording::Recording WithCounts(std::initializer_list<std::pair<int, std::uint32_t>> counts) {
  recording::Recording rec = MakeRecording({});
  for (auto [code, n] : counts) rec.ChannelCounts[code] = n;
  return rec;
}

TEST(SelectTachoChannel, ChoosesFewestAndAsksWhenClose) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<int, std::uint32_t>> counts;
    int answer;
    bool asked;
    int expected;
    std::vector<std::string> rows;
  };
  // Rows show the channel as the code plus one. In the first case code 3's 20 marks are passed
  // over even though they are the fewest, and 500 against 11800 needs no question. 500 against 900
  // is close enough to ask. With equal counts the lower code is listed first.
  const Case cases[] = {
      {"clear choice", {{0, 500}, {1, 12000}, {2, 11800}, {3, 20}}, 0, false, 0, {}},
      {"close, keep first", {{4, 500}, {7, 900}, {9, 5000}}, 0, true, 4, {"Канал 5", "Канал 8"}},
      {"close, take second", {{4, 500}, {7, 900}}, 1, true, 7, {"Канал 5", "Канал 8"}},
      {"equal counts: lowest code", {{6, 300}, {2, 300}}, 0, true, 2, {"Канал 3", "Канал 7"}},
  };
  for (const auto& c : cases) {
    auto rec = WithCounts(c.counts);
    ScriptedAnswer q(c.answer);
    // The answer is an index into the offered rows: row 1 picks code 7 in the third case.
    auto s = SelectTachoChannel(rec, q);
    EXPECT_TRUE(s.candidateFound) << c.name;
    EXPECT_EQ(s.asked, c.asked) << c.name;
    EXPECT_EQ(q.calls, c.asked ? 1 : 0) << c.name;
    EXPECT_EQ(rec.TachoChannel, c.expected) << c.name;
    if (c.asked) {
      EXPECT_EQ(q.seen, c.rows) << c.name;
    }
  }
}

TEST(SelectTachoChannel, NoCandidateLeavesChannelAndDoesNotAsk) {
  // Counts of 25 and 3 give no candidate: nothing is asked and the earlier TachoChannel stays.
  auto rec = WithCounts({{0, 25}, {1, 3}});
  rec.TachoChannel = 9;
  ScriptedAnswer q(1);
  auto s = SelectTachoChannel(rec, q);
  EXPECT_FALSE(s.candidateFound);
  EXPECT_EQ(q.calls, 0);
  EXPECT_EQ(rec.TachoChannel, 9);
}

TEST(ChooseTachoChannel, ManualOrderFollowsExchangeSort) {
  auto rec = WithCounts({{0, 2}, {1, 2}, {2, 1}});
  // The manual list is sorted by count, ascending, with ties kept in code order; each row shows
  // the channel number and its count.
  auto list = ManualTachoOrder(rec);
  EXPECT_EQ(list.rows, (std::vector<std::string>{"Канал 3 (1)", "Канал 1 (2)", "Канал 2 (2)"}));
  // Row 2 of that list is channel 2, code 1.
  ScriptedAnswer q(2);
  EXPECT_TRUE(ChooseTachoChannel(rec, q));
  EXPECT_EQ(rec.TachoChannel, 1);

  // With no counts there is nothing to offer: the call returns false and TachoChannel keeps 4.
  auto empty = WithCounts({});
  empty.TachoChannel = 4;
  EXPECT_FALSE(ChooseTachoChannel(empty, q));
  EXPECT_EQ(empty.TachoChannel, 4);
}

}  // namespace
