#include "analysis/ShiftSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SimulatedRecording.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

namespace tiprex::analysis {
namespace {

using Bins = std::vector<std::uint32_t>;

Bins Rotated(const Bins& h, std::int64_t by) {
  Bins out(h.size());
  const auto n = static_cast<std::int64_t>(h.size());
  for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(((i + by) % n + n) % n)] = h[i];
  return out;
}

// A blade histogram as a recording gives it: `blades` peaks of Gaussian-ish spread with
// a little noise floor.
Bins BladePeaks(testing::SplitMix& rng, int blades, std::uint32_t marksPerPeak, double spread, std::uint32_t noise) {
  Bins h(kShiftBins, 0);
  for (int b = 0; b < blades; ++b) {
    const double centre = (b + 0.3 * (rng.Below(1000) / 1000.0)) * kShiftBins / blades;
    for (std::uint32_t k = 0; k < marksPerPeak; ++k) {
      // Sum of uniforms: a bell of width `spread` bins.
      double off = 0;
      for (int j = 0; j < 4; ++j) off += (rng.Below(20001) / 10000.0 - 1.0);
      const auto bin = static_cast<std::int64_t>(std::llround(centre + off * spread)) % static_cast<std::int64_t>(kShiftBins);
      ++h[static_cast<std::size_t>((bin + static_cast<std::int64_t>(kShiftBins)) % static_cast<std::int64_t>(kShiftBins))];
    }
  }
  for (std::uint32_t k = 0; k < noise; ++k) ++h[rng.Below(kShiftBins)];
  return h;
}

TEST(ShiftSearch, ChannelShiftedBy40BinsGetsShift40) {
  testing::SplitMix rng(7);
  const Bins ref = BladePeaks(rng, 5, 2000, 60, 300);
  const Bins ch = Rotated(ref, 40);
  EXPECT_EQ(FindShiftDirect(ref, ch), 40);
  FastShiftSearch fast(ref);
  EXPECT_EQ(fast.Find(ch), 40);
  EXPECT_EQ(fast.Find(ref), 0);
  EXPECT_EQ(fast.Find(Rotated(ref, -50000)), -50000);

  // The item: "Кан. 2   " and 40 * L / 131072 with L = 360 degrees.
  std::vector<ShiftHistogram> his(34);
  his[0] = {ref, 360.0};
  his[1] = {ch, 360.0};
  ShiftTable t;
  CalculateShifts(t, 0, 33, his);
  EXPECT_EQ(t.label, "Сдвиг относительно канала 1");
  ASSERT_EQ(t.items.size(), 32u);
  EXPECT_EQ(t.items[1].item, "Кан. 2   0.11");
  EXPECT_EQ(t.items[1].shift, 40);
  EXPECT_EQ(t.ChannelShift[1], 40.0);
  EXPECT_EQ(t.items[0].item, "Кан. 1   0.00");
}

TEST(ShiftSearch, UndeterminedChannels) {
  testing::SplitMix rng(8);
  const Bins ref = BladePeaks(rng, 3, 500, 40, 0);
  const Bins empty(kShiftBins, 0), later = Rotated(ref, 7), earlier = Rotated(ref, -9);
  std::vector<ShiftHistogram> his(34);
  his[2] = {ref, 1570.8};
  his[3] = {later, 1570.8};  // the tacho channel
  his[4] = {empty, 1570.8};  // every correlation 0
  his[5] = {earlier, 1570.8};
  for (ShiftMethod method : {ShiftMethod::Fast, ShiftMethod::Direct}) {
    ShiftTable t;
    t.ChannelShift.fill(5.0);
    std::vector<int> computed;
    CalculateShifts(t, 2, 3, his, method, ',', recording::NullProgress(), [&](int c) { computed.push_back(c); });
    EXPECT_EQ(computed, (std::vector<int>{2, 4, 5}));
    for (int c : {0, 1, 3, 4, 6, 31}) {
      SCOPED_TRACE(c);
      EXPECT_EQ(t.items[c].item, "Кан. " + std::to_string(c + 1) + "  не опред.");
      EXPECT_FALSE(t.items[c].shift);
      EXPECT_EQ(t.ChannelShift[c], kShiftUndetermined);
    }
    EXPECT_EQ(t.items[5].item, "Кан. 6   -0,11");  // -9 * 1570.8 / 131072 = -0.1079
    EXPECT_EQ(t.ChannelShift[5], -9.0);
  }
  // No reference histogram: every channel is undetermined.
  ShiftTable t;
  CalculateShifts(t, 0, 3, his);
  for (const auto& item : t.items) EXPECT_FALSE(item.shift);
}

TEST(ShiftSearch, LowestShiftWinsTies) {
  // One reference mark, two equal channel peaks 2000 bins apart: coarse shifts 125 and
  // 375 tie, the lower one wins and the fine search stays near it.
  Bins ref(kShiftBins, 0), ch(kShiftBins, 0);
  ref[0] = 3;
  ch[1000] = 5;
  ch[3000] = 5;
  EXPECT_EQ(FindShiftDirect(ref, ch), 1000);
  EXPECT_EQ(FastShiftSearch(ref).Find(ch), 1000);
  // Coarse -8192 and +8192 are one circular shift: the lower one is kept.
  Bins far(kShiftBins, 0);
  far[65536] = 1;
  EXPECT_EQ(FindShiftDirect(ref, far), -65536);
  EXPECT_EQ(FastShiftSearch(ref).Find(far), -65536);
}

// Every bin times a factor: the counts of a long recording with the same pattern.
Bins Scaled(Bins h, std::uint32_t factor) {
  for (auto& v : h) v *= factor;
  return h;
}

// A blade's peak in a recording of some 100 000 revolutions holds more than 65 536 marks
// a bin, and the product of two such counts passes 2^32. Formed in 32 bits (as the first
// software did) it overflowed and stopped "Расчет" on every large recording; formed
// exactly, the shift is the one the same pattern gives at small counts.
TEST(ShiftSearch, CountsWhoseProductsPass32BitsGiveTheirShift) {
  Bins ref(kShiftBins, 0), ch(kShiftBins, 0);
  ref[10] = 70000;
  ch[20] = 70000;  // 4.9e9 > 2^32 - 1
  EXPECT_EQ(FindShiftDirect(ref, ch), 10);
  EXPECT_EQ(FastShiftSearch(ref).Find(ch), 10);

  testing::SplitMix rng(11);
  const Bins small = BladePeaks(rng, 5, 20000, 80, 2000);
  const Bins big = Scaled(small, 1000);  // up to some 300 000 marks a bin
  ASSERT_GT(*std::max_element(big.begin(), big.end()), 65536u);
  const Bins ahead = Rotated(big, 1234), behind = Rotated(big, -40000);
  std::vector<ShiftHistogram> his(34);  // views of the bins above
  his[5] = {big, 360.0};
  his[1] = {ahead, 360.0};
  his[2] = {behind, 360.0};
  ShiftTable t;
  CalculateShifts(t, 5, 33, his);
  EXPECT_EQ(t.ChannelShift[1], 1234.0);
  EXPECT_EQ(t.ChannelShift[2], -40000.0);
  EXPECT_EQ(t.ChannelShift[5], 0.0);
  EXPECT_EQ(FindShiftDirect(big, ahead), 1234);
}

TEST(ShiftSearch, HistogramsMustHold131072Bins) {
  const Bins ref(kShiftBins, 1), shortOne(1000, 1);
  EXPECT_TRUE(Throws<recording::RangeError>([&] { FindShiftDirect(ref, shortOne); },
      "гистограмма из 1000 интервалов: расчет сдвига ведется по 131072"));
  EXPECT_TRUE(Throws<recording::RangeError>([&] { FastShiftSearch(ref).Find(shortOne); },
      "гистограмма из 1000 интервалов: расчет сдвига ведется по 131072"));
}

// The fast search must give the direct search's shift on every kind of histogram.
TEST(ShiftSearch, FastEqualsDirect) {
  testing::SplitMix rng(2026);
  struct Case {
    const char* name;
    Bins ref, ch;
  };
  std::vector<Case> cases;
  {
    const Bins r = BladePeaks(rng, 5, 20000, 80, 2000);
    cases.push_back({"simulated blades, shifted with noise", r, Rotated(BladePeaks(rng, 5, 20000, 80, 2000), 1234)});
  }
  {
    // A noise floor in most bins: the fine stage goes through the transform too.
    const Bins r = BladePeaks(rng, 7, 30000, 50, 300000);
    cases.push_back({"simulated blades over a dense noise floor", r, Rotated(BladePeaks(rng, 7, 30000, 50, 300000), -777)});
  }
  {
    Bins r(kShiftBins), c(kShiftBins);
    for (auto& x : r) x = rng.Below(4);
    for (auto& x : c) x = rng.Below(4);
    cases.push_back({"dense random small counts (many near-ties)", r, c});
  }
  {
    Bins r(kShiftBins, 0), c(kShiftBins, 0);
    for (int k = 0; k < 50; ++k) r[rng.Below(kShiftBins)] += 1 + rng.Below(60000);
    for (int k = 0; k < 50; ++k) c[rng.Below(kShiftBins)] += 1 + rng.Below(60000);
    cases.push_back({"sparse large counts", r, c});
  }
  {
    // Counts of a long recording: products far beyond 2^32, sums near 10^15.
    const Bins r = Scaled(BladePeaks(rng, 12, 20000, 80, 5000), 2000);
    cases.push_back({"large counts of a long recording", r,
                     Scaled(Rotated(BladePeaks(rng, 12, 20000, 80, 5000), 4321), 1500)});
  }
  {
    Bins r(kShiftBins, 1), c(kShiftBins, 1);
    cases.push_back({"flat: every shift ties", r, c});
  }
  {
    Bins r(kShiftBins, 0), c(kShiftBins, 0);
    for (std::size_t i = 0; i < kShiftBins; i += 4096) r[i] = 2;  // period 4096: 32 exact ties
    c[77] = 1;
    cases.push_back({"periodic reference", r, c});
  }
  {
    Bins r(kShiftBins, 0), c(kShiftBins, 0);
    r[5] = 1;
    cases.push_back({"empty channel", r, c});
  }
  // The outcome as text: the shift or "none".
  auto outcome = [](auto&& find) -> std::string {
    const auto s = find();
    return s ? std::to_string(*s) : "none";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string direct = outcome([&] { return FindShiftDirect(c.ref, c.ch); });
    FastShiftSearch fast(c.ref);
    EXPECT_EQ(outcome([&] { return fast.Find(c.ch); }), direct);
  }
}

TEST(AddShiftedGates, WrapRulesAndSnapshot) {
  // A reference gate of blade 7, permitting, with both spare bytes set.
  auto gate = [](int chan, float l, float r) {
    TAngleGate g;
    g.Chan = static_cast<std::uint8_t>(chan);
    g.TachoChan = 9;
    g.Blade = 7;
    g.demon = 1;
    g.Reserved = 3;
    g.Marker4 = 5;
    g.lpillar = l;
    g.rpillar = r;
    return g;
  };
  struct Case {
    const char* name;
    float l, r;
    double shiftRevs;
    std::vector<std::pair<float, float>> want;
  };
  const std::vector<Case> cases = {
      {"[0.85, 0.95] + 0.1", 0.85f, 0.95f, 0.1, {{0.0f, 0.05f}, {0.95f, 1.0f}}},
      {"[0.02, 0.08] - 0.05", 0.02f, 0.08f, -0.05, {{0.97f, 1.0f}, {0.0f, 0.03f}}},
      {"past 1 whole", 0.6f, 0.7f, 0.5, {{0.1f, 0.2f}}},
      {"below 0 whole", 0.1f, 0.2f, -0.5, {{0.6f, 0.7f}}},
      {"inside", 0.1f, 0.2f, 0.25, {{0.35f, 0.45f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAngleGates g;
    g.AddGt(gate(0, c.l, c.r));
    std::array<double, kShiftChannels> shift;
    shift.fill(kShiftUndetermined);
    std::array<bool, kShiftChannels> checked{};
    shift[4] = c.shiftRevs * kShiftBins;
    checked[4] = true;
    EXPECT_EQ(AddShiftedGates(g, 0, 2, shift, checked), static_cast<int>(c.want.size()));
    const auto got = g.ChannelGates(4);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].lpillar, c.want[i].first, 1e-6);
      EXPECT_NEAR(got[i].rpillar, c.want[i].second, 1e-6);
      EXPECT_EQ(got[i].Chan, 4);
      EXPECT_EQ(got[i].TachoChan, 2);
      // Every piece is its reference gate's copy: same blade, flag and spare bytes.
      EXPECT_EQ(got[i].Blade, 7);
      EXPECT_EQ(got[i].demon, 1);
      EXPECT_EQ(got[i].Reserved, 3);
      EXPECT_EQ(got[i].Marker4, 5);
    }
  }

  // Two reference gates on channel code 1, the reference itself and channel 3 checked,
  // an unchecked channel and one whose shift is undetermined: each reference gate is
  // copied once per checked channel, and the copies for the reference channel stay
  // beside the gates they were made from.
  TAngleGates g;
  g.AddGt(gate(1, 0.1f, 0.2f));
  g.AddGt(gate(1, 0.5f, 0.6f));
  g.AddGt(gate(0, 0.3f, 0.4f));
  std::array<double, kShiftChannels> shift;
  shift.fill(kShiftUndetermined);
  std::array<bool, kShiftChannels> checked{};
  shift[1] = 0;
  shift[3] = 13107.2;
  shift[5] = 100;
  checked[1] = checked[3] = checked[6] = true;  // 5 unchecked, 6 undetermined
  EXPECT_EQ(AddShiftedGates(g, 1, 0, shift, checked), 4);
  EXPECT_EQ(g.ChannelGates(1).size(), 4u);
  ASSERT_EQ(g.ChannelGates(3).size(), 2u);
  EXPECT_NEAR(g.ChannelGates(3)[1].lpillar, 0.6f, 1e-6);
  EXPECT_TRUE(g.ChannelGates(5).empty());
  EXPECT_TRUE(g.ChannelGates(6).empty());

  // A checked channel of code 24 or more stops with the range error; earlier ones stay.
  TAngleGates h;
  h.AddGt(gate(0, 0.1f, 0.2f));
  checked = {};
  checked[2] = checked[24] = checked[25] = true;
  shift.fill(0);
  EXPECT_TRUE(Throws<recording::RangeError>([&] { AddShiftedGates(h, 0, 0, shift, checked); },
      "ворота для канала 25: угловые ворота задаются только для каналов 1..24"));
  EXPECT_EQ(h.GetNGates(), 2);
}

TEST(FormatShiftValue, FiveSignificantDigitsTwoDecimals) {
  struct Case {
    double v;
    const char* want;
  };
  for (const Case c : {Case{0, "0.00"}, Case{0.10986, "0.11"}, Case{-0.004, "0.00"}, Case{-5.5, "-5.50"},
                       Case{123.456, "123.46"}, Case{1234.567, "1234.60"}, Case{12345.678, "12346.00"}}) {
    EXPECT_EQ(FormatShiftValue(c.v), c.want) << c.v;
  }
  EXPECT_EQ(FormatShiftValue(1.5, ','), "1,50");
}

}  // namespace
}  // namespace tiprex::analysis
