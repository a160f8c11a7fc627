#include "analysis/GateProcessing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GateFixtures.h"
#include "RecordingBuilder.h"
#include "analysis/Census.h"
#include "analysis/Inversions.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

namespace tiprex::analysis {
namespace {

using testing::MakeGate;

using testing::M;
using testing::MakeRecording;


recording::Recording Census(std::vector<M> marks, std::uint8_t tacho = 0) {
  auto rec = MakeRecording(marks);
  rec.TachoChannel = tacho;
  CountMarks(rec);
  return rec;
}

std::vector<std::uint8_t> ChannelBytes(const recording::Recording& rec) {
  std::vector<std::uint8_t> v;
  for (const auto& m : rec.MarkSpan()) v.push_back(m.Ch);
  return v;
}

// Tacho code 0 every 1000 ticks; one permitting gate on code 3 with comdemon true keeps
// the first code-3 mark inside the gate in each revolution and moves every other code-3
// mark between the first and the last tacho mark to code 32, flag bits kept.
std::vector<M> Rig() {
  return {{3, 500},                                                           // before the first tacho mark
          {0, 1000}, {3, 1300}, {3 | 0x80, 1350}, {5, 1400}, {32, 1500}, {3, 1900},
          {0, 2000}, {3, 2310}, {3, 2700},
          {0, 3000}, {3, 3320},
          {0, 4000}, {3, 4500}};                                               // after the last one
}

TEST(ProcessGates, MovesRejectedMarksToChannel33InPlace) {
  auto rec = Census(Rig());
  TAngleGates gates;
  gates.AddGt(MakeGate(3, 0, 1, 0.2f, 0.4f));
  const auto before = rec.ChannelCounts;
  const EditEffect e = ProcessGates(rec, gates);
  EXPECT_EQ(e.marks, 3u);
  EXPECT_TRUE(e.marksChanged);
  EXPECT_TRUE(e.channels.test(3));
  EXPECT_TRUE(e.channels.test(32));
  EXPECT_FALSE(e.channels.test(5));
  const std::vector<std::uint8_t> want = {3, 0, 3, 0x80 | 32, 5, 32, 32, 0, 3, 32, 0, 3, 0, 3};
  EXPECT_EQ(ChannelBytes(rec), want);
  EXPECT_EQ(rec.ChannelCounts[3], before[3] - 3);
  EXPECT_EQ(rec.ChannelCounts[32], before[32] + 3);
  EXPECT_EQ(rec.Marks()[3].Ticks, 1350u);  // kept its place and time

  // State carried: the list ends in the last revolution; a second run moves nothing the
  // first kept, and the marks already in 33 are not tested again.
  EXPECT_EQ(gates.LeftTachoTick(), 3000u);
  EXPECT_EQ(gates.TurnDuration(), 1000u);
  EXPECT_DOUBLE_EQ(gates.komega(), -0.05);
  EXPECT_EQ(ProcessGates(rec, gates).marks, 0u);
  EXPECT_EQ(ChannelBytes(rec), want);
}

TEST(ProcessGates, NothingMovesWithoutGatesOrForOtherTachoChannels) {
  struct Case {
    const char* name;
    std::vector<TAngleGate> gates;
    bool comdemon;
    std::uint32_t moved;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, true, 0},
      {"gates of channel 4 only", {MakeGate(4, 0, 0, 0.0f, 1.0f)}, true, 0},
      {"gates for tacho 1, comdemon false", {MakeGate(3, 1, 1, 0.2f, 0.4f)}, false, 0},
      {"gates for tacho 1, comdemon true: every code-3 mark goes", {MakeGate(3, 1, 1, 0.2f, 0.4f)}, true, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = Census(Rig());
    TAngleGates gates;
    gates.Setcomdemon(c.comdemon);
    for (const auto& g : c.gates) gates.AddGt(g);
    EXPECT_EQ(ProcessGates(rec, gates).marks, c.moved);
  }
}

TEST(ProcessGates, FkCarriesOverIntoTheNextRun) {
  // Periods 1000 then 800. A mark at x = 0.5 of the first revolution has the phase
  // 0.5 * (1 - 0.5 * fk): with a fresh list fk = -0.05 there (phase 0.5125, inside
  // [0.511, 0.52]); on the second run fk starts from the end of the first run and the
  // same mark lands at 0.5103, outside.
  const std::vector<M> marks = {{0, 0}, {3, 500}, {0, 1000}, {0, 1800}};
  auto rec = Census(marks);
  TAngleGates gates;
  gates.AddGt(MakeGate(3, 0, 1, 0.511f, 0.52f));
  EXPECT_EQ(ProcessGates(rec, gates).marks, 0u);
  const double fk1 = 0.9 * -0.05 + 0.1 * (100.0 / 1800.0);
  EXPECT_DOUBLE_EQ(gates.komega(), fk1);
  EXPECT_EQ(gates.TurnDuration(), 800u);
  EXPECT_EQ(ProcessGates(rec, gates).marks, 1u);
  const double fk2 = 0.9 * (0.9 * fk1 + 0.1 * (-100.0 / 1800.0)) + 0.1 * (100.0 / 1800.0);
  EXPECT_DOUBLE_EQ(gates.komega(), fk2);
  EXPECT_EQ(rec.Marks()[1].RCh(), 32);
}

TEST(ProcessGates, RefusedBeforeAnythingChanges) {
  {
    auto rec = Census(Rig());
    ASSERT_TRUE(MakeRelativeToTacho(rec));
    const auto bytes = ChannelBytes(rec);
    TAngleGates gates;
    gates.AddGt(MakeGate(3, 0, 1, 0.2f, 0.4f));
    EXPECT_TRUE(Throws<recording::UnsupportedError>([&] { ProcessGates(rec, gates); },
        "обработка воротами невозможна: времена отметок записаны относительно тахо (ОтноситТахо), " "положение в обороте по ним не определить"));
    EXPECT_EQ(ChannelBytes(rec), bytes);
    EXPECT_EQ(gates.TurnDuration(), 0u);
  }
  {
    // Every tacho mark dated 10 ticks late: it tests relative, yet holds times, and is processed.
    auto rec = Census({{0, 1000}, {3, 990}, {3, 1300}, {0, 2000}, {3, 1990}, {3, 2300}, {0, 3000}, {3, 2990}});
    ASSERT_TRUE(IsRelativeToTacho(rec));
    TAngleGates gates;
    gates.AddGt(MakeGate(3, 0, 1, 0.2f, 0.4f));
    EXPECT_NO_THROW(ProcessGates(rec, gates));
    EXPECT_EQ(gates.TurnDuration(), 1000u);
  }
  {
    auto rec = Census({{0, 1000}, {3, 1300}, {3, 1400}});
    TAngleGates gates;
    gates.AddGt(MakeGate(3, 0, 1, 0.2f, 0.4f));
    EXPECT_TRUE(Throws<recording::Error>([&] { ProcessGates(rec, gates); },
        "обработка воротами: в канале тахо 1 меньше двух отметок, нет ни одного оборота"));
    EXPECT_EQ(rec.Marks()[2].RCh(), 3);
  }
}

TEST(ProcessGates, StopsAtTheEndOfTheMarks) {
  // TachoCount promising more revolutions than the marks hold: the walk ends at the last
  // tacho mark and the result is that of the exact count.
  auto rec = Census(Rig());
  rec.ChannelCounts[rec.TachoChannel] = 1000;
  TAngleGates gates;
  gates.AddGt(MakeGate(3, 0, 1, 0.2f, 0.4f));
  EXPECT_EQ(ProcessGates(rec, gates).marks, 3u);
  EXPECT_EQ(rec.Marks()[13].RCh(), 3);
}

}  // namespace
}  // namespace tiprex::analysis
