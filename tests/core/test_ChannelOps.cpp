/*
 * Tests the edits of a recording's marks by channel: deleting, copying and moving one code's
 * marks, and cutting the recording down to a span of revolutions or seconds. Each test builds
 * marks with MakeRecording and takes a census with tt::Census. It then runs the edit and compares
 * the marks through MarksOf, and the counts against a census taken afresh. StopAfter makes the
 * long edits stop after a set number of progress polls, to show what a stopped edit leaves behind.
 */
#include "analysis/ChannelOps.h"

#include <gtest/gtest.h>

#include "EditFixtures.h"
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

// Answers "stop" from the n-th poll on.
class StopAfter : public recording::ProgressSink {
 public:
  explicit StopAfter(int polls) : left_(polls) {}
  // Each poll counts down first; with n = 0 the very first poll stops, with n = 1 the second one
  // does.
  bool Cancelled() const override { return --left_ < 0; }

 private:
  // Mutable because Cancelled is const but must count the polls.
  mutable int left_;
};

// The expected result of a delete: every mark whose low six bits differ from the code, whatever
// its flag bits.
std::vector<M> Filter(const std::vector<M>& v, std::uint8_t code) {
  std::vector<M> out;
  for (const auto& m : v)
    if ((m.ch & 0x3F) != code) out.push_back(m);
  return out;
}

TEST(DeleteChannelMarks, RemovesRunsAtBothEndsAndFlaggedMarks) {
  const std::vector<M> input = {{5, 1}, {5, 2}, {0, 3}, {0x85, 4}, {40, 5u | (41u << 8)}, {5, 6}, {0xC5, 7}, {1, 8},
                                {5, 9}};
  struct Case {
    std::uint8_t code;
    std::uint32_t removed;
  };
  // Code 5 has six marks, among them the first two, the last one and the flagged 0x85 and 0xC5.
  // Code 40 takes the one analog mark with it, and code 7 has none.
  for (const Case c : {Case{5, 6}, Case{0, 1}, Case{40, 1}, Case{7, 0}}) {
    auto rec = MakeRecording(input);
    tt::Census(rec);
    const auto r = DeleteChannelMarks(rec, c.code);
    EXPECT_EQ(r.removed, c.removed) << int(c.code);
    EXPECT_FALSE(r.stopped);
    const auto expected = Filter(input, c.code);
    EXPECT_EQ(MarksOf(rec), expected) << int(c.code);
    // The counts after the edit must equal a census taken on the expected marks.
    auto recount = MakeRecording(expected);
    tt::Census(recount);
    EXPECT_EQ(rec.ChannelCounts, recount.ChannelCounts) << int(c.code);
    EXPECT_EQ(rec.TachoCount(), recount.TachoCount()) << int(c.code);
  }
}

TEST(DeleteChannelMarks, StoppingKeepsExactlyWhatIsLeft) {
  // Channel 2 marks every third place; the user stops after the first few polls.
  std::vector<M> input;
  // Every third mark is code 2: 100 000 of the 300 000.
  for (std::uint32_t i = 0; i < 300'000; ++i) input.push_back({static_cast<std::uint8_t>(i % 3 == 0 ? 2 : 1), i});
  for (int polls : {0, 1, 3}) {
    auto rec = MakeRecording(input);
    tt::Census(rec);
    StopAfter stop(polls);
    // Stops on the first, second or fourth poll.
    const auto r = DeleteChannelMarks(rec, 2, stop);
    EXPECT_TRUE(r.stopped);
    // The marks removed are channel 2's first r.removed marks; everything else is there
    // in its order.
    std::vector<M> expected;
    std::uint32_t dropped = 0;
    for (const auto& m : input) {
      if (m.ch == 2 && dropped < r.removed) {
        ++dropped;
        continue;
      }
      expected.push_back(m);
    }
    EXPECT_EQ(rec.MarkCount, expected.size()) << polls;
    EXPECT_TRUE(MarksOf(rec) == expected) << polls;
    EXPECT_EQ(rec.ChannelCounts[2], 100'000u - r.removed) << polls;
  }
}

TEST(CopyChannelMarks, EachCopyLiesRightBeforeItsSource) {
  // Channel 4 (code 3) has three marks, one flagged; channel 34 (code 33) holds two.
  const std::vector<M> input = {{33, 1}, {3, 10, 7}, {0, 20}, {0x83, 30, 9}, {33, 35}, {3, 40}};
  auto rec = MakeRecording(input);
  tt::Census(rec);
  // Copying first clears code 33's two marks. It then puts before each code 3 mark a code 33 copy
  // with the same Ticks and third field; flag bits are not copied, so 0x83 gives a plain 33.
  const auto r = CopyChannelMarks(rec, 3, 33);
  EXPECT_EQ(r.removed, 2u);
  EXPECT_EQ(r.copied, 3u);
  EXPECT_EQ(MarksOf(rec), (std::vector<M>{{33, 10, 7}, {3, 10, 7}, {0, 20}, {33, 30, 9}, {0x83, 30, 9}, {33, 40}, {3, 40}}));
  // 6 marks + 3 copies − 2 cleared = 7.
  EXPECT_EQ(rec.MarkCount, input.size() + 3 - 2);
  EXPECT_EQ(rec.ChannelCounts[33], 3u);

  // Copying channel 34 into itself empties it.
  CopyChannelMarks(rec, 33, 33);
  EXPECT_EQ(MarksOf(rec), (std::vector<M>{{3, 10, 7}, {0, 20}, {0x83, 30, 9}, {3, 40}}));
  EXPECT_EQ(rec.ChannelCounts[33], 0u);
}

TEST(CopyChannelMarks, StaleCountsDoNotCorruptTheRecording) {
  // The census is off (as after a one-mark census or an outside edit): the copy is sized
  // by the marks it finds.
  const std::vector<M> input = {{3, 10}, {0, 20}, {3, 30}};
  // Whatever count the census holds for code 3, the two code 3 marks give two copies.
  for (std::uint32_t stale : {0u, 1u, 7u}) {
    auto rec = MakeRecording(input);
    rec.ChannelCounts[3] = stale;
    CopyChannelMarks(rec, 3, 33);
    EXPECT_EQ(MarksOf(rec), (std::vector<M>{{33, 10}, {3, 10}, {0, 20}, {33, 30}, {3, 30}})) << stale;
    EXPECT_EQ(rec.ChannelCounts[33], 2u);
  }
}

TEST(CopyChannelMarks, StoppedWhileClearingCopiesNothing) {
  std::vector<M> input;
  for (std::uint32_t i = 0; i < 200'000; ++i) input.push_back({static_cast<std::uint8_t>(i % 2 ? 33 : 3), i});
  auto rec = MakeRecording(input);
  tt::Census(rec);
  // Stops on the second poll, while the old code 33 marks are still being cleared.
  StopAfter stop(1);
  const auto r = CopyChannelMarks(rec, 3, 33, stop);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.copied, 0u);
  // Only the removal took place: the mark count drops by exactly r.removed.
  EXPECT_EQ(rec.MarkCount, input.size() - r.removed);
}

TEST(MoveChannelMarks, RecodesInPlace) {
  // 0xA1 is code 33 with flag bit 0x80; moved, it keeps that bit and becomes 0x82.
  auto rec = MakeRecording({{33, 1}, {2, 2}, {0xA1, 3}, {33, 4}});
  tt::Census(rec);
  EXPECT_EQ(MoveChannelMarks(rec, 33, 2), 3u);
  EXPECT_EQ(MarksOf(rec), (std::vector<M>{{2, 1}, {2, 2}, {0x82, 3}, {2, 4}}));
  EXPECT_EQ(rec.ChannelCounts[33], 0u);
  EXPECT_EQ(rec.ChannelCounts[2], 4u);
  // Moving a code onto itself changes nothing and reports 0.
  EXPECT_EQ(MoveChannelMarks(rec, 33, 33), 0u);
  // Into the tacho channel: TachoCount follows.
  auto tacho = MakeRecording({{0, 1}, {33, 2}, {0, 3}});
  tt::Census(tacho);
  MoveChannelMarks(tacho, 33, 0);
  EXPECT_EQ(tacho.TachoCount(), 3u);
  // Code 40 as a target is refused with a RangeError that names it.
  EXPECT_TRUE(Throws<recording::RangeError>([&] { MoveChannelMarks(tacho, 33, 40); },
      "Перемещение: канал с кодом 40 не содержит отметок времени"));
}

// Tacho marks (code 0) numbered 1..count, one blade mark after each.
std::vector<M> Revolutions(std::uint32_t count) {
  std::vector<M> v;
  for (std::uint32_t i = 1; i <= count; ++i) {
    v.push_back({0, i * 1000});
    v.push_back({3, i * 1000 + 1});
  }
  return v;
}

TEST(TruncateToRevolutions, KeepsTheVisibleRevolutions) {
  struct Case {
    const char* name;
    double min, max;
    bool done;
    std::uint32_t first, last;
  };
  // Revolution k starts at tacho mark k (ticks k · 1000, index 2(k − 1)). 10.4 .. 20.7 keeps tacho
  // marks 10 to 19 with their blade marks: indices 18 up to 38, 20 marks, the first at 10 000
  // ticks. 10.2 .. 10.8 would keep none and is refused.
  const std::vector<Case> cases = {
      {"10.4 .. 20.7", 10.4, 20.7, true, 18, 38},
      {"10.2 .. 10.8: nothing would be left", 10.2, 10.8, false, 0, 0},
      {"below the first revolution", 0.5, 20, false, 0, 0},
      {"past the last revolution", 3, 31, false, 0, 0},
      {"reversed", 20, 10, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto rec = MakeRecording(Revolutions(30));
    tt::Census(rec);
    // A refused cut leaves all 60 marks in place and gives its reason in r.message.
    const auto r = TruncateToRevolutions(rec, c.min, c.max);
    EXPECT_EQ(r.done, c.done) << c.name;
    if (c.done) {
      EXPECT_EQ(rec.MarkCount, c.last - c.first) << c.name;
      if (rec.MarkCount > 0) {
        EXPECT_EQ(std::uint32_t{rec.Marks()[0].Ticks}, 10'000u) << c.name;
      }
      EXPECT_EQ(rec.TachoCount(), rec.ChannelCounts[0]) << c.name;
      EXPECT_TRUE(r.message.empty());
    } else {
      EXPECT_EQ(rec.MarkCount, 60u) << c.name;
      EXPECT_FALSE(r.message.empty()) << c.name;
    }
  }
  auto rec = MakeRecording(Revolutions(30));
  // The range lies past the 30 revolutions; the message names the numbers as requested.
  EXPECT_EQ(TruncateToRevolutions(rec, 40, 50).message, "Усечение не выполнено: обороты 40 – 50 не задают участка записи");
}

TEST(TruncateToTime, KeepsTheVisibleSeconds) {
  // 40 MHz; one mark per second, the counter wraps between seconds 107 and 108; analog
  // marks (whose bytes are samples) must neither count wraps nor take a place by time.
  std::vector<M> input;
  for (std::uint32_t s = 100; s < 115; ++s) {
    // Second s is s · 40 000 000 ticks modulo 2^32; 2^32 ticks are about 107.4 s, so the counter
    // wraps between seconds 107 and 108.
    input.push_back({0, static_cast<std::uint32_t>(std::uint64_t{s} * 40'000'000 % 4'294'967'296ULL)});
    input.push_back({40, 0x0FFF'2900});
  }
  struct Case {
    const char* name;
    double min, max;
    std::uint32_t first, last;
  };
  const double origin = 100.0;  // seconds 100 .. 114 show as 0 .. 14
  // With origin 100, 6.5 .. 9.5 is seconds 106.5 .. 109.5. That keeps the timed marks of seconds
  // 107, 108 and 109 at indices 14, 16 and 18 with their analog marks: first 14, last 20.
  const std::vector<Case> cases = {
      {"whole recording", -1, 100, 0, 30},
      {"across the wrap", 6.5, 9.5, 14, 20},
  };
  for (const auto& c : cases) {
    auto rec = MakeRecording(input);
    tt::Census(rec);
    // r.first and r.last bound the kept marks, the last one exclusive, as MarkCount = last − first
    // shows.
    const auto r = TruncateToTime(rec, c.min, c.max, origin);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.first, c.first) << c.name;
    EXPECT_EQ(r.last, c.last) << c.name;
    EXPECT_EQ(rec.MarkCount, c.last - c.first) << c.name;
  }
}

TEST(TruncateToTime, NothingChangesWhenNoTimedMarkWouldStay) {
  // Seconds 0..9 of marks; a window after the last one keeps nothing and is refused.
  std::vector<M> input;
  for (std::uint32_t s = 0; s < 10; ++s) input.push_back({0, s * 40'000'000u});
  input.push_back({40, 0x0FFF'2900});  // an analog mark after the last timed one carries no time
  auto rec = MakeRecording(input);
  tt::Census(rec);
  // The window 20 .. 30 s lies after the last timed mark at 9 s, and the trailing analog mark
  // carries no time, so nothing would stay.
  const auto r = TruncateToTime(rec, 20, 30, 0.0);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.message, "Усечение не выполнено: время 20 – 30 с не задает участка записи");
  EXPECT_EQ(rec.MarkCount, 11u);
}

TEST(TruncateToRevolutions, HugeNumbersAreNamedAsGiven) {
  // 1e300 and 1e301 appear in exponent form in the message, not written out in full.
  auto rec = MakeRecording(Revolutions(3));
  EXPECT_EQ(TruncateToRevolutions(rec, 1e300, 1e301).message,
            "Усечение не выполнено: обороты 1e+300 – 1e+301 не задают участка записи");
}

}  // namespace
