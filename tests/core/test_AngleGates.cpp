#include "analysis/AngleGates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GateFixtures.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

namespace tiprex::analysis {
namespace {

using testing::MakeGate;

using recording::TIndex;


TIndex Mark(int code, std::uint32_t ticks) { return TIndex{static_cast<std::uint8_t>(code), 0, ticks}; }

TEST(TAngleGates, FlatNumbersRunChannelByChannel) {
  TAngleGates g;
  EXPECT_TRUE(g.comdemon());
  EXPECT_EQ(g.komega(), 0.0);
  g.AddGt(MakeGate(5, 0, 1, 0.1f, 0.2f));
  g.AddGt(MakeGate(2, 0, 1, 0.3f, 0.4f));
  g.AddGt(MakeGate(5, 0, 0, 0.5f, 0.6f));
  ASSERT_EQ(g.GetNGates(), 3);
  TAngleGate got;
  ASSERT_TRUE(g.GetGate(0, got));
  EXPECT_EQ(got.Chan, 2);  // the channel-2 gate, added second, comes first
  ASSERT_TRUE(g.GetGate(2, got));
  EXPECT_EQ(got.lpillar, 0.5f);

  // Out of range: nothing found, the caller's record untouched; SetGate/Delete no-ops.
  TAngleGate keep = MakeGate(9, 9, 9, 9.0f, 9.0f);
  EXPECT_FALSE(g.GetGate(3, keep));
  EXPECT_FALSE(g.GetGate(-1, keep));
  EXPECT_EQ(keep.Chan, 9);
  g.SetGate(3, keep);
  g.Delete(3);
  g.Delete(-1);
  EXPECT_EQ(g.GetNGates(), 3);

  // SetGate overwrites in place, even with another Chan: the gate stays in list 2.
  g.SetGate(0, MakeGate(7, 1, 1, 0.7f, 0.8f));
  EXPECT_EQ(g.ChannelGates(2).size(), 1u);
  EXPECT_EQ(g.ChannelGates(2)[0].Chan, 7);

  // Delete renumbers: the second channel-5 gate moves up.
  g.Delete(1);
  ASSERT_EQ(g.GetNGates(), 2);
  ASSERT_TRUE(g.GetGate(1, got));
  EXPECT_EQ(got.lpillar, 0.5f);
  EXPECT_EQ(g.PeekInGate(5).size(), 1u);
}

TEST(TAngleGates, GateForChannel24OrAboveIsRefused) {
  TAngleGates g;
  g.AddGt(MakeGate(23, 0, 1, 0.1f, 0.2f));
  EXPECT_TRUE(Throws<recording::RangeError>([&] { g.AddGt(MakeGate(24, 0, 1, 0.1f, 0.2f)); },
      "ворота для канала 25: угловые ворота задаются только для каналов 1..24"));
  EXPECT_EQ(g.GetNGates(), 1);
}

TEST(TAngleGates, SetTurnCarriesDurationAndSmoothsFk) {
  TAngleGates g;
  // After creation D0 = 0: the first revolution gives r = -0.5, fk = 0.1 * -0.5.
  g.SetTurn(Mark(3, 0), Mark(3, 1000), 2.0);
  EXPECT_EQ(g.TurnDuration(), 1000u);
  EXPECT_EQ(g.Tachoch(), 3);
  EXPECT_DOUBLE_EQ(g.komega(), -0.05);
  // Same duration: fk kept whatever kom says.
  g.SetTurn(Mark(3, 1000), Mark(3, 2000), 0.7);
  EXPECT_DOUBLE_EQ(g.komega(), -0.05);
  // 1000 -> 800: r = (200 / 2) / 1800.
  g.SetTurn(Mark(3, 2000), Mark(3, 2800), 2.0);
  EXPECT_DOUBLE_EQ(g.komega(), 0.9 * -0.05 + 0.1 * (100.0 / 1800.0));
  // kom within [-1, 1] is taken as it is when the duration changed.
  g.SetTurn(Mark(3, 2800), Mark(3, 3500), -1.0);
  EXPECT_DOUBLE_EQ(g.komega(), -1.0);
  // A counter wrap between the tacho marks; the result is the code difference.
  EXPECT_EQ(g.SetTurn(Mark(3, 4294967000u), Mark(1, 704), 2.0), 2);
  EXPECT_EQ(g.TurnDuration(), 1000u);
  // A closing mark before the opening one: duration 0.
  g.SetTurn(Mark(3, 5000), Mark(3, 4000), 2.0);
  EXPECT_EQ(g.TurnDuration(), 0u);

  // The second form sets fk to r itself.
  TAngleGates h;
  EXPECT_EQ(h.SetTurn(4, 0u, 1000u, 2.0), 0);
  EXPECT_DOUBLE_EQ(h.komega(), -0.5);
  EXPECT_EQ(h.Tachoch(), 4);
  h.SetTurn(4, 1000u, 1800u, 2.0);
  EXPECT_DOUBLE_EQ(h.komega(), 100.0 / 1800.0);
}

TEST(TAngleGates, SetTurnResetsPeeksAndNewGatesWaitForIt) {
  TAngleGates g;
  g.AddGt(MakeGate(3, 0, 1, 0.2f, 0.4f));
  EXPECT_EQ(g.PeekInGate(3)[0], 0.0f);
  // Before any SetTurn the gate takes no part (peek 0.0), so comdemon decides... except
  // that there is no revolution yet (duration 0) and every mark passes.
  EXPECT_TRUE(g.InGates(Mark(3, 300)));
  g.SetTurn(0, 0u, 1000u, 0.0);
  EXPECT_EQ(g.PeekInGate(3)[0], kPeekNotHit);
  EXPECT_TRUE(g.InGates(Mark(3, 300)));
  EXPECT_EQ(g.PeekInGate(3)[0], 0.3f);
  EXPECT_FALSE(g.InGates(Mark(3, 310)));  // the gate is used for this revolution
  // A gate added now has peek 0.0: it takes no part until the next SetTurn.
  g.AddGt(MakeGate(3, 0, 1, 0.5f, 0.6f));
  EXPECT_FALSE(g.InGates(Mark(3, 550)));
  g.SetTurn(0, 1000u, 2000u, 0.0);
  EXPECT_TRUE(g.InGates(Mark(3, 1310)));
  EXPECT_TRUE(g.InGates(Mark(3, 1550)));
}

// One revolution of 1000 ticks from tick 0 on tacho code 0 with fk = 0, so a mark at
// tick t has phase t / 1000; each case sends its marks in order.
struct GateCase {
  const char* name;
  bool comdemon;
  std::vector<TAngleGate> gates;
  std::vector<std::pair<TIndex, bool>> marks;  // mark, expected InGates
};

TEST(TAngleGates, GateTestTable) {
  const std::vector<GateCase> cases = {
      {"bounds are strict", true, {MakeGate(3, 0, 1, 0.25f, 0.5f)},
       {{Mark(3, 250), false}, {Mark(3, 500), false}, {Mark(3, 251), true}}},
      {"a permitting gate takes one mark per revolution", true, {MakeGate(3, 0, 1, 0.2f, 0.4f)},
       {{Mark(3, 300), true}, {Mark(3, 310), false}}},
      {"a used permitting gate lets comdemon false decide", false, {MakeGate(3, 0, 1, 0.2f, 0.4f)},
       {{Mark(3, 300), true}, {Mark(3, 310), true}}},
      {"a used permitting gate lets a later forbidding gate decide", false,
       {MakeGate(3, 0, 1, 0.2f, 0.4f), MakeGate(3, 0, 0, 0.3f, 0.35f)},
       {{Mark(3, 320), true}, {Mark(3, 330), false}, {Mark(3, 360), true}}},
      {"the first deciding gate wins where gates overlap", true,
       {MakeGate(3, 0, 7, 0.2f, 0.4f), MakeGate(3, 0, 1, 0.2f, 0.4f)}, {{Mark(3, 300), false}}},
      {"comdemon true rejects marks in no gate", true, {MakeGate(3, 0, 1, 0.2f, 0.4f)}, {{Mark(3, 900), false}}},
      {"comdemon false accepts marks in no gate", false, {MakeGate(3, 0, 1, 0.2f, 0.4f)}, {{Mark(3, 900), true}}},
      {"a forbidding gate rejects whatever comdemon", false, {MakeGate(3, 0, 0, 0.2f, 0.4f)}, {{Mark(3, 300), false}}},
      {"gates of another tacho channel take no part (comdemon true)", true, {MakeGate(3, 5, 1, 0.2f, 0.4f)},
       {{Mark(3, 300), false}}},
      {"gates of another tacho channel take no part (comdemon false)", false, {MakeGate(3, 5, 0, 0.2f, 0.4f)},
       {{Mark(3, 300), true}}},
      {"a channel without gates always passes", true, {MakeGate(3, 0, 1, 0.2f, 0.4f)},
       {{Mark(4, 300), true}, {Mark(4, 900), true}}},
      {"codes of 24 and above always pass", true, {MakeGate(3, 0, 1, 0.2f, 0.4f)},
       {{Mark(32, 900), true}, {Mark(41, 900), true}}},
      {"a phase past 1 is folded once", true, {MakeGate(3, 0, 1, 0.15f, 0.25f)}, {{Mark(3, 1200), true}}},
      {"a mark before the opening tacho mark has a negative phase", true, {MakeGate(3, 0, 1, 0.0f, 0.5f)},
       {{Mark(3, 4294967000u), false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAngleGates g;
    g.Setcomdemon(c.comdemon);
    for (const auto& gate : c.gates) g.AddGt(gate);
    g.SetTurn(0, 0u, 1000u, 0.0);
    ASSERT_EQ(g.komega(), 0.0);
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(g.InGates(c.marks[i].first), c.marks[i].second);
    }
  }
}

TEST(TAngleGates, PhaseCorrectionAndSinglePrecision) {
  // fk = 0.2: x = 0.5 gives phase 0.5 * (1 - 0.5 * 0.2) = 0.45.
  TAngleGates g;
  g.AddGt(MakeGate(3, 0, 1, 0.49f, 0.51f));
  g.AddGt(MakeGate(3, 0, 1, 0.44f, 0.46f));
  g.SetTurn(0, 0u, 1000u, 0.2);
  EXPECT_TRUE(g.InGates(Mark(3, 500)));
  EXPECT_EQ(g.PeekInGate(3)[0], kPeekNotHit);
  EXPECT_EQ(g.PeekInGate(3)[1], 0.45f);

  // The phase is rounded to single before it meets the bound: 0.300000015 lies above the
  // single 0.3f (0.3000000119) in double but rounds onto it, so it is on the bound.
  TAngleGates s;
  s.AddGt(MakeGate(3, 0, 1, 0.3f, 0.5f));
  s.SetTurn(0, 0u, 1'000'000'000u, 0.0);
  EXPECT_FALSE(s.InGates(Mark(3, 300'000'015u)));
  EXPECT_TRUE(s.InGates(Mark(3, 300'000'050u)));
}

TEST(TAngleGates, RevolutionOfZeroDurationLetsEveryMarkPass) {
  TAngleGates g;
  g.AddGt(MakeGate(3, 0, 0, 0.0f, 1.0f));
  g.SetTurn(0, 500u, 500u, 2.0);
  EXPECT_EQ(g.TurnDuration(), 0u);
  EXPECT_TRUE(g.InGates(Mark(3, 500)));
  EXPECT_TRUE(g.InGates(Mark(3, 700)));
}

TEST(TAngleGates, SetTurnAndInGates) {
  TAngleGates g;
  g.AddGt(MakeGate(3, 2, 1, 0.2f, 0.4f));
  // fk becomes -0.05 (first revolution, kom 2.0): x = 0.3 -> 0.3 * (1 + 0.7 * 0.05).
  EXPECT_TRUE(g.SetTurnAndInGates(99, Mark(2, 0), Mark(2, 1000), Mark(3, 300)));
  EXPECT_DOUBLE_EQ(g.komega(), -0.05);
  EXPECT_EQ(g.PeekInGate(3)[0], static_cast<float>(0.3 * (1 + 0.7 * 0.05)));
  // A new SetTurn each call: the gate is free again.
  EXPECT_TRUE(g.SetTurnAndInGates(99, Mark(2, 1000), Mark(2, 2000), Mark(3, 1300)));
}

TEST(GateListLine, FormatsAsTheGateList) {
  const TAngleGate g = MakeGate(2, 32, 1, 0.1f, 0.2f);
  EXPECT_EQ(GateListLine(0, g, 360.0), "  1  Кан.3/33    36.00   72.00");
  EXPECT_EQ(GateListLine(0, g, 360.0, ','), "  1  Кан.3/33    36,00   72,00");
  EXPECT_EQ(GateListLine(123, MakeGate(0, 0, 0, -0.5f, 1.0f), 1570.796), "124  Кан.1/1  -785.40 1570.80");
}

}  // namespace
}  // namespace tiprex::analysis
