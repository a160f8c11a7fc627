#include "analysis/ChannelStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EditFixtures.h"
#include "ExpectThrow.h"
#include "PassportBytes.h"
#include "RecordingBuilder.h"
#include "SimulatedRecording.h"
#include "analysis/Inversions.h"
#include "analysis/LoadSequence.h"
#include "recording/RecordingFiles.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

namespace tiprex::analysis {
namespace {

using testing::M;
using testing::MakeRecording;

// "Просмотр стат." step by step, as one running sum: find the next tacho mark, collect
// the channel's Ticks between the two, compute T and the positions, AddN them.
void ReferenceStatistics(const recording::Recording& rec, std::uint8_t code, THistogramm& h, float L) {
  h.Clear();
  const auto* m = rec.Marks();
  const std::uint32_t n = rec.MarkCount;
  const bool relative = IsRelativeToTacho(rec);
  std::uint32_t c = 0;
  while (c < n && m[c].RCh() != rec.TachoChannel) ++c;
  for (std::uint32_t r = 0; r + 1 < rec.TachoCount(); ++r) {
    std::uint32_t d = c + 1;
    while (d < n && m[d].RCh() != rec.TachoChannel) ++d;
    if (d >= n) break;
    std::vector<std::uint32_t> got;
    for (std::uint32_t i = c + 1; i < d; ++i)
      if (m[i].RCh() == code) got.push_back(m[i].Ticks);
    auto fwd = [](std::uint32_t later, std::uint32_t earlier) -> std::int64_t {
      std::int64_t x = std::int64_t{later} - std::int64_t{earlier};
      if (x < -2147483648LL) x += 4294967296LL;
      return x < 0 ? 0 : x;
    };
    const std::int64_t T = fwd(m[d].Ticks, m[c].Ticks);
    std::vector<double> pos;
    for (std::uint32_t v : got) {
      std::int64_t t = relative ? std::int64_t{v} : fwd(v, m[c].Ticks);
      if (t >= T) t -= T;
      pos.push_back(T == 0 ? 0.0 : static_cast<double>(t) / static_cast<double>(T) * L);
    }
    h.AddN(pos.data(), static_cast<int>(pos.size()));
    c = d;
  }
}

std::vector<std::uint32_t> Bins(const THistogramm& h) { return {h.stick().begin(), h.stick().end()}; }

recording::Recording WithCensus(std::vector<M> marks, std::uint8_t tacho = 0) {
  auto rec = MakeRecording(marks);
  rec.TachoChannel = tacho;
  testing::Census(rec);
  return rec;
}

TEST(ChannelStatistics, PositionsWithinTheRevolution) {
  // Tacho on code 0, channel code 1; L = 360 degrees, bin = position / 360 * 131072.
  struct Case {
    const char* what;
    std::vector<M> marks;
    int bin;             // the one bin counted, or -1: an overrun
  };
  const Case cases[] = {
      {"a quarter revolution", {{0, 1000}, {1, 1250}, {0, 2000}}, 32768},
      {"on the opening tacho time", {{0, 1000}, {1, 1000}, {0, 2000}}, 0},
      {"on the closing tacho time folds to 0", {{0, 1000}, {1, 2000}, {0, 2000}}, 0},
      {"beyond the closing time folds once", {{0, 1000}, {1, 2500}, {0, 2000}}, 65536},
      {"twice the period is out of range", {{0, 1000}, {1, 3000}, {0, 2000}}, -1},
      {"dated before the opening tacho: offset 0", {{0, 1000}, {1, 990}, {0, 2000}}, 0},
      {"period 0: position 0", {{0, 1000}, {1, 1500}, {0, 1000}}, 0},
      {"closing tacho dated before the opening one", {{0, 1000}, {1, 1500}, {0, 900}}, 0},
      {"counter wrap inside the revolution", {{0, 4294967000u}, {1, 204}, {0, 704}}, 65536},
      {"last bin", {{0, 0}, {1, 131071}, {0, 131072}}, 131071},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A later mark after the closing tacho mark keeps the recording in the absolute form.
    auto marks = c.marks;
    marks.push_back({2, marks.back().ticks + 10});
    auto rec = WithCensus(marks);
    auto h = MakeStatisticsHistogram(360.0f);
    const auto r = ComputeChannelStatistics(rec, 1, h, {});
    EXPECT_EQ(r.revolutions, 1u);
    EXPECT_EQ(h.Count(), 1u);
    if (c.bin < 0) {
      EXPECT_EQ(r.overruns, 1u);
      EXPECT_EQ(h.stmax(), 0u);
    } else {
      EXPECT_EQ(r.overruns, 0u);
      EXPECT_EQ(h.readonestick(c.bin), 1u);
      EXPECT_EQ(h.stmax(), 1u);
    }
  }
}

TEST(ChannelStatistics, MarksOutsideRevolutionsAndOtherChannelsAreIgnored) {
  auto rec = WithCensus({{1, 10}, {0, 1000}, {1, 1500}, {2, 1500}, {0, 2000}, {1, 2100}, {1, 2200}});
  auto h = MakeStatisticsHistogram(StatisticsScale(false, 2111.0));
  ComputeChannelStatistics(rec, 1, h, {StatisticsScale(false, 2111.0)});
  EXPECT_EQ(h.Count(), 1u);
  EXPECT_EQ(h.readonestick(65536), 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(h.GetMV()), static_cast<float>(StatisticsScale(false, 2111.0) / 2.0));
  // A channel with no marks: all zero.
  ComputeChannelStatistics(rec, 5, h, {});
  EXPECT_EQ(h.Count(), 0u);
  EXPECT_EQ(h.stmax(), 0u);
}

TEST(ChannelStatistics, RelativeFormGivesTheSameHistogram) {
  testing::SimulationOptions o;
  o.seed = 3;
  // Only marks dated after their tacho mark keep their position in the relative form, and
  // the form is recognised only when no tacho mark is followed by a later time (a bounced
  // tacho pulse, an analog sample or an untimed code right after it).
  o.inversion = 0;
  o.jitteredTacho = 0;
  o.doubledTacho = 0;
  o.analog = 0;
  o.untimed = 0;
  o.marks = 5000;
  auto absolute = testing::SimulateRecording(o);
  testing::Census(absolute);
  auto relative = absolute.Clone();
  ASSERT_TRUE(MakeRelativeToTacho(relative));
  for (std::uint8_t code : {1, 2}) {
    auto a = MakeStatisticsHistogram(360.0f), b = MakeStatisticsHistogram(360.0f);
    EXPECT_FALSE(ComputeChannelStatistics(absolute, code, a, {}).relativeToTacho);
    EXPECT_TRUE(ComputeChannelStatistics(relative, code, b, {}).relativeToTacho);
    EXPECT_GT(a.Count(), 100u);
    EXPECT_EQ(Bins(a), Bins(b));
    EXPECT_EQ(a.Count(), b.Count());
    EXPECT_EQ(a.summaXm(), b.summaXm());
  }
}

TEST(ChannelStatistics, TooFewTachoMarks) {
  auto rec = WithCensus({{0, 1000}, {1, 1500}});
  auto h = MakeStatisticsHistogram(360.0f);
  h.Add(5);
  EXPECT_TRUE(Throws<recording::RangeError>([&] { ComputeChannelStatistics(rec, 1, h, {}); },
      "статистика канала 2: меньше двух тахоотметок (1)"));
  EXPECT_EQ(h.Count(), 0u);
}

// Revolutions of `per[k]` marks of code 1 each, period 100 000 ticks.
recording::Recording Revolutions(const std::vector<int>& per) {
  std::vector<M> marks;
  std::uint32_t t = 0;
  for (int count : per) {
    marks.push_back({0, t});
    for (int i = 0; i < count; ++i) marks.push_back({1, t + 1 + static_cast<std::uint32_t>(i) * 10});
    t += 100000;
  }
  marks.push_back({0, t});
  return WithCensus(marks);
}

TEST(ChannelStatistics, AtMost1001MarksPerRevolution) {
  {
    auto rec = Revolutions({3, 1001, 2});
    auto h = MakeStatisticsHistogram(360.0f);
    EXPECT_EQ(ComputeChannelStatistics(rec, 1, h, {}).revolutions, 3u);
    EXPECT_EQ(h.Count(), 1006u);
  }
  // The revolution at fault is named; the histogram keeps the revolutions before it,
  // however the work was split into ranges and threads.
  for (unsigned threads : {1u, 2u, 3u}) {
    for (std::uint32_t range : {0u, 50u, 700u}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + " range " + std::to_string(range));
      auto rec = Revolutions({3, 4, 1000, 5, 1002, 7, 1005, 2});
      auto h = MakeStatisticsHistogram(360.0f);
      EXPECT_TRUE(Throws<recording::RangeError>([&] { ComputeChannelStatistics(rec, 1, h, {360.0f, threads, range}); },
          "статистика канала 2: больше 1001 отметок в обороте 5; гистограмма не построена"));
      EXPECT_EQ(h.Count(), 3u + 4 + 1000 + 5);
      std::uint64_t total = 0;
      for (auto c : h.stick()) total += c;
      EXPECT_EQ(total, h.Count());
    }
  }
}

TEST(ChannelStatistics, StopRequestLeavesTheHistogramEmpty) {
  struct Stop : recording::ProgressSink {
    bool Cancelled() const override { return true; }
  } stop;
  auto rec = Revolutions({3, 4, 5, 6, 7, 8});
  auto h = MakeStatisticsHistogram(360.0f);
  EXPECT_TRUE(Throws<recording::Cancelled>([&] { ComputeChannelStatistics(rec, 1, h, {}, stop); },
      "операция прервана"));
  EXPECT_EQ(h.Count(), 0u);
  // A sink that throws while the other thread works: the error arrives, no thread is
  // left running.
  struct Throwing : recording::ProgressSink {
    void Report(double fraction) override {
      if (fraction > 0) throw std::runtime_error("sink");
    }
  } throwing;
  EXPECT_TRUE(Throws<std::runtime_error>([&] { ComputeChannelStatistics(rec, 1, h, {360.0f, 2, 4}, throwing); },
      "sink"));
}

// Against the step-by-step reference on simulated recordings with faults (extra and
// doubled tacho marks, inversions, wraps, gaps, marks outside revolutions): the counts
// are identical for any split; the sums are identical to the reference's running sum
// when the recording is one range, and identical between thread counts when it is cut
// into many (they then group the same additions by range).
TEST(ChannelStatistics, MatchesTheStepByStepComputation) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    testing::SimulationOptions o;
    o.seed = seed;
    o.marks = 20000;
    auto rec = testing::SimulateRecording(o);
    testing::Census(rec);
    for (std::uint8_t code : {1, 2, 4, 32}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " code " + std::to_string(code));
      const float L = StatisticsScale(false, 700.0);
      auto want = MakeStatisticsHistogram(L);
      ReferenceStatistics(rec, code, want, L);
      auto one = MakeStatisticsHistogram(L);
      ComputeChannelStatistics(rec, code, one, {L, 2, 1u << 20});
      EXPECT_EQ(Bins(one), Bins(want));
      EXPECT_EQ(one.Count(), want.Count());
      EXPECT_EQ(one.stmax(), want.stmax());
      EXPECT_EQ(one.Overruns(), want.Overruns());
      EXPECT_EQ(one.summaXm(), want.summaXm());
      EXPECT_EQ(one.summaXXm(), want.summaXXm());

      auto first = MakeStatisticsHistogram(L);
      ComputeChannelStatistics(rec, code, first, {L, 1, 333});
      EXPECT_EQ(Bins(first), Bins(want));
      EXPECT_EQ(first.Count(), want.Count());
      EXPECT_NEAR(first.GetMV(), want.GetMV(), 1e-9 * L);
      EXPECT_NEAR(first.GetRMSV(), want.GetRMSV(), 1e-9 * L);
      for (unsigned threads : {2u, 3u}) {
        auto split = MakeStatisticsHistogram(L);
        ComputeChannelStatistics(rec, code, split, {L, threads, 333});
        EXPECT_EQ(Bins(split), Bins(want));
        EXPECT_EQ(split.stmax(), want.stmax());
        EXPECT_EQ(split.summaXm(), first.summaXm());
        EXPECT_EQ(split.summaXXm(), first.summaXXm());
      }
    }
  }
}

// The rig recordings (tacho on user channel 1; one blade, so one mark per revolution on
// each probe; ch6 crosses a counter wrap): every revolution counts once, the probe sees
// the blade within a fraction of a degree, and the result is the step-by-step one.
TEST(ChannelStatistics, RigRecordings) {
  struct Case {
    const char* file;
    std::uint8_t code;
    double meanDeg;
  };
  const Case cases[] = {{"ch3_probe1.bld", 1, 16.09}, {"ch6_3probes.bld", 1, 5.01}, {"ch6_3probes.bld", 2, 15.20},
                        {"ch6_3probes.bld", 3, 24.88}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " code " + std::to_string(c.code));
    recording::Recording rec;
    recording::OpenPlainRecording(rec, std::string(TIPREX_TEST_DATA) + "/" + c.file);
    AfterLoadOptions load;
    load.forcedTacho = 0;
    ProcessLoadedRecording(rec, load);
    ASSERT_EQ(rec.TachoChannel, 0);
    auto h = MakeStatisticsHistogram(360.0f), want = MakeStatisticsHistogram(360.0f);
    const auto r = ComputeChannelStatistics(rec, c.code, h, {360.0f});
    ReferenceStatistics(rec, c.code, want, 360.0f);
    EXPECT_FALSE(r.relativeToTacho);
    EXPECT_EQ(r.revolutions, rec.TachoCount() - 1);
    EXPECT_EQ(h.Count(), rec.TachoCount() - 1);
    EXPECT_EQ(r.overruns, 0u);
    EXPECT_NEAR(h.GetMV(), c.meanDeg, 0.01);
    EXPECT_LT(h.GetRMSV(), 0.2);
    EXPECT_EQ(Bins(h), Bins(want));
    EXPECT_EQ(h.summaXm(), want.summaXm());
    EXPECT_EQ(h.summaXXm(), want.summaXXm());
  }
}

// ---- The statistics taken while the file is read -------------------------------------

// Hands every piece to several consumers, so that one read checks several range sizes.
class Fan : public recording::PieceConsumer {
 public:
  explicit Fan(std::vector<recording::PieceConsumer*> to) : to_(std::move(to)) {}

 private:
  void OnBegin(std::uint32_t markStart) override {
    for (auto* c : to_) c->Start(markStart);
  }
  void OnMarks(const recording::TIndex* marks, std::size_t n) override {
    for (auto* c : to_) c->Feed(marks, n);
  }
  void OnEnd() override {
    for (auto* c : to_) c->Finish();
  }
  std::vector<recording::PieceConsumer*> to_;
};

std::vector<std::uint8_t> FileBytes(const recording::Recording& rec) { return {rec.Data(), rec.Data() + rec.Size()}; }

// Opens `file` as the command does, the tacho channel named, the pieces `piece` bytes;
// mapped as the command maps it, or read.
recording::Recording LoadFeeding(const std::string& file, std::uint8_t tacho, recording::PieceConsumer& consumer,
                                 std::size_t piece, bool mapFile = false) {
  recording::Recording rec;
  recording::ArrivalOptions arrival;
  arrival.tickLists = 0;
  arrival.consumer = &consumer;
  arrival.piece = piece;
  arrival.mapFile = mapFile;
  recording::OpenPlainRecording(rec, file, recording::NullProgress(), arrival);
  AfterLoadOptions load;
  load.forcedTacho = tacho;
  load.speedPoints = false;
  ProcessLoadedRecording(rec, load);
  return rec;
}

// Bit for bit: bins, largest bin, count, overruns and both sums.
void ExpectSameHistogram(const THistogramm& got, const THistogramm& want) {
  EXPECT_EQ(Bins(got), Bins(want));
  EXPECT_EQ(got.stmax(), want.stmax());
  EXPECT_EQ(got.Count(), want.Count());
  EXPECT_EQ(got.Overruns(), want.Overruns());
  EXPECT_EQ(got.summaXm(), want.summaXm());
  EXPECT_EQ(got.summaXXm(), want.summaXXm());
}

// For each channel and range size: the result on arrival (which must apply when
// `applies`), and the passes over the loaded recording, compared bit for bit. One read
// feeds them all.
void ExpectOnArrivalAsTwoPasses(const std::string& file, std::uint8_t tacho, const std::vector<std::uint8_t>& codes,
                                float L, std::size_t piece, const std::vector<std::uint32_t>& ranges, bool applies,
                                bool mapFile = false) {
  const auto shape = MakeStatisticsHistogram(L);
  std::vector<std::unique_ptr<ChannelStatisticsOnArrival>> on;
  std::vector<recording::PieceConsumer*> to;
  for (const std::uint8_t code : codes)
    for (const std::uint32_t range : ranges) {
      on.push_back(std::make_unique<ChannelStatisticsOnArrival>(tacho, code, shape,
                                                                ChannelStatisticsOptions{L, 1, range}));
      to.push_back(on.back().get());
    }
  Fan fan(to);
  const auto rec = LoadFeeding(file, tacho, fan, piece, mapFile);
  for (std::size_t k = 0; k < on.size(); ++k) {
    const std::uint8_t code = codes[k / ranges.size()];
    const std::uint32_t range = ranges[k % ranges.size()];
    SCOPED_TRACE("code " + std::to_string(code) + ", range " + std::to_string(range));
    auto got = MakeStatisticsHistogram(L), want = MakeStatisticsHistogram(L);
    EXPECT_EQ(on[k]->Applies(rec, got), applies);
    const auto r = on[k]->Compute(rec, got);
    const auto w = ComputeChannelStatistics(rec, code, want, {L, 2, range});
    EXPECT_EQ(r.revolutions, w.revolutions);
    EXPECT_EQ(r.overruns, w.overruns);
    EXPECT_EQ(r.relativeToTacho, w.relativeToTacho);
    ExpectSameHistogram(got, want);
  }
}

// Simulated recordings with extra, doubled and jittered tacho marks, inversions, counter
// wraps, analog marks, flag bits and marks outside revolutions, with and without a
// passport and a partial mark at the end, read in pieces that cut marks and the passport:
// the one pass gives what the passes over the loaded recording give, the sums included,
// with ranges cut as the passes cut them.
TEST(ChannelStatisticsOnArrival, EqualsThePassesOverTheLoadedRecording) {
  testing::TempDir dir;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    testing::SimulationOptions o;
    o.seed = seed;
    o.marks = 6000;
    o.tacho = static_cast<std::uint8_t>(seed - 1);
    const auto sim = testing::SimulateRecording(o);
    testing::PassportFields passport;
    passport.comment = "rig";
    auto withPassport = testing::PassportBytes(passport);
    withPassport.insert(withPassport.end(), sim.Data(), sim.Data() + sim.Size());
    auto plainWithTail = FileBytes(sim);
    plainWithTail.insert(plainWithTail.end(), 4, 0xAB);
    for (const auto* bytes : {&withPassport, &plainWithTail}) {
      const std::string file = dir.Write("r.bld", *bytes);
      for (const std::size_t piece : {std::size_t{5}, std::size_t{7}, std::size_t{4096}, recording::kCountingPiece}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (bytes == &withPassport ? ", passport" : ", tail") +
                     ", piece " + std::to_string(piece));
        ExpectOnArrivalAsTwoPasses(file, o.tacho, {3, 4, 32, o.tacho}, StatisticsScale(false, 700.0), piece,
                                   {0, 333, 1}, true);
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + (bytes == &withPassport ? ", passport" : ", tail") + ", mapped");
      ExpectOnArrivalAsTwoPasses(file, o.tacho, {3, 4, 32, o.tacho}, StatisticsScale(false, 700.0),
                                 recording::kCountingPiece, {0, 333, 1}, true, true);
    }
  }
}

// A small recording read in pieces of every whole number of marks up to the whole file,
// and in a few that cut marks: every tacho mark falls on a piece border in some of them
// (the last mark of a piece, the first of the next), as do the range borders (rangeMarks
// 1..7). Tacho marks
// back to back, one dated before its predecessor, a counter wrap, an analog sample right
// after a tacho mark, marks before the first and after the last tacho mark.
TEST(ChannelStatisticsOnArrival, TachoMarksOnPieceAndRangeBorders) {
  const std::vector<M> marks = {
      {1, 5},         {0, 100},       {1, 130},     {2, 140},   {1, 160},   {0, 200},      {0, 210},
      {1, 260},       {41, 0x2A0107}, {1, 300},     {0, 400},   {1, 420},   {0, 390},      {1, 500},
      {1, 560},       {0, 600},       {2, 650},     {1, 700},   {0, 800},   {1, 4294967000u}, {0, 4294967100u},
      {1, 4294967200u}, {1, 50},      {0, 100},     {1, 150},   {0, 300},   {1, 310},      {1, 320}};
  testing::TempDir dir;
  const std::string file = dir.Write("r.bld", FileBytes(MakeRecording(marks)));
  std::vector<std::size_t> pieces = {7, 11, 13};
  for (std::size_t k = 1; k <= marks.size(); ++k) pieces.push_back(k * sizeof(recording::TIndex));
  for (const std::size_t piece : pieces) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    ExpectOnArrivalAsTwoPasses(file, 0, {1, 2}, 360.0f, piece, {1, 2, 3, 4, 5, 6, 7, 0}, true);
  }
}

// The form is decided by the one tacho mark followed by a later-dated mark; read in pieces
// that put it last in a piece, the later mark comes with the next piece. Without such a
// mark the recording is relative to the tacho and is computed by the passes.
TEST(ChannelStatisticsOnArrival, TheTachoRelativeFormAcrossPieces) {
  // Relative form: each blade mark's Ticks is its offset from its tacho mark.
  std::vector<M> relative = {{0, 5000}, {1, 250}, {0, 4000}, {1, 500}, {0, 3000}, {1, 750}, {0, 2000}, {1, 100}};
  std::vector<M> ordinary = relative;
  ordinary[4] = {0, 600};  // tacho mark 2 is followed by a later mark: ordinary form
  testing::TempDir dir;
  for (const bool isRelative : {true, false}) {
    const std::string file = dir.Write("r.bld", FileBytes(MakeRecording(isRelative ? relative : ordinary)));
    for (const std::size_t piece : {std::size_t{6}, std::size_t{30}, std::size_t{36}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(isRelative ? "relative" : "ordinary") + ", piece " + std::to_string(piece));
      ExpectOnArrivalAsTwoPasses(file, 0, {1}, 360.0f, piece, {0}, !isRelative);
    }
  }
}

// More than 1001 marks of the channel in a revolution: the same error naming the same
// revolution, and the histogram keeps the same revolutions before it. Past the last tacho
// mark they belong to no revolution and are no error.
TEST(ChannelStatisticsOnArrival, TheLimitPerRevolution) {
  testing::TempDir dir;
  const std::string faulty = dir.Write("f.bld", FileBytes(Revolutions({3, 4, 1000, 5, 1002, 7, 1005, 2})));
  for (const std::size_t piece : {std::size_t{7}, std::size_t{6 * 1015 + 3}, recording::kCountingPiece}) {
    for (const std::uint32_t range : {0u, 50u, 700u}) {
      SCOPED_TRACE("piece " + std::to_string(piece) + ", range " + std::to_string(range));
      const auto shape = MakeStatisticsHistogram(360.0f);
      ChannelStatisticsOnArrival on(0, 1, shape, {360.0f, 1, range});
      const auto rec = LoadFeeding(faulty, 0, on, piece);
      auto got = MakeStatisticsHistogram(360.0f), want = MakeStatisticsHistogram(360.0f);
      ASSERT_TRUE(on.Applies(rec, got));
      EXPECT_TRUE(testing::Throws<recording::RangeError>(
          [&] { on.Compute(rec, got); },
          "статистика канала 2: больше 1001 отметок в обороте 5; гистограмма не построена"));
      EXPECT_THROW(ComputeChannelStatistics(rec, 1, want, {360.0f, 1, range}), recording::RangeError);
      EXPECT_EQ(got.Count(), 3u + 4 + 1000 + 5);
      ExpectSameHistogram(got, want);
    }
  }
  auto tail = Revolutions({3, 4});
  std::vector<std::uint8_t> bytes = FileBytes(tail);
  for (std::uint32_t i = 0; i < 1500; ++i) testing::AppendMarks(bytes, {{1, 300000 + i}});
  const std::string after = dir.Write("t.bld", bytes);
  for (const std::size_t piece : {std::size_t{7}, std::size_t{6 * 1000}})
    ExpectOnArrivalAsTwoPasses(after, 0, {1}, 360.0f, piece, {0}, true);
}

TEST(ChannelStatisticsOnArrival, FewerThanTwoTachoMarksAndAnotherTachoChannel) {
  testing::TempDir dir;
  const auto shape = MakeStatisticsHistogram(360.0f);
  {
    const std::string file = dir.Write("one.bld", FileBytes(MakeRecording({{0, 1000}, {1, 1500}, {1, 1600}})));
    ChannelStatisticsOnArrival on(0, 1, shape, {360.0f});
    const auto rec = LoadFeeding(file, 0, on, recording::kCountingPiece);
    auto h = MakeStatisticsHistogram(360.0f);
    EXPECT_TRUE(testing::Throws<recording::RangeError>([&] { on.Compute(rec, h); },
                                                       "статистика канала 2: меньше двух тахоотметок (1)"));
  }
  // Fed for tacho 0, the recording worked with tacho 2: computed by the passes for 2.
  testing::SimulationOptions o;
  o.seed = 9;
  const std::string file = dir.Write("sim.bld", FileBytes(testing::SimulateRecording(o)));
  ChannelStatisticsOnArrival on(0, 1, shape, {360.0f});
  const auto rec = LoadFeeding(file, 2, on, recording::kCountingPiece);
  auto got = MakeStatisticsHistogram(360.0f), want = MakeStatisticsHistogram(360.0f);
  EXPECT_FALSE(on.Applies(rec, got));
  on.Compute(rec, got);
  ComputeChannelStatistics(rec, 1, want, {360.0f});
  EXPECT_GT(want.Count(), 100u);
  ExpectSameHistogram(got, want);
  // A histogram of another shape than the one fed for.
  auto degrees = MakeStatisticsHistogram(360.0f), millimetres = MakeStatisticsHistogram(StatisticsScale(false, 2111.0));
  ChannelStatisticsOnArrival forDegrees(0, 1, degrees, {360.0f});
  const auto rec0 = LoadFeeding(file, 0, forDegrees, recording::kCountingPiece);
  EXPECT_TRUE(forDegrees.Applies(rec0, degrees));
  EXPECT_FALSE(forDegrees.Applies(rec0, millimetres));
}

TEST(WindowStatistics, CountsAndSpreadOverTheVisibleBins) {
  THistogramm h(HistogramBinCount, 0, 360.0f);
  const double bin = 360.0 / HistogramBinCount;
  auto at = [&](int j, int times) {
    for (int i = 0; i < times; ++i) h.Add((j + 0.5) * bin);
  };
  at(10, 1);
  at(12, 1);
  at(131071, 2);  // the last bin, reached from below 0 by one wrap
  at(3, 4);       // the first bins, reached from beyond L by one wrap
  struct Case {
    const char* what;
    double min, max;
    std::uint64_t n;
    double w;
  };
  const Case cases[] = {
      {"two marks two bins apart", 10 * bin, 12 * bin, 2, 1 * bin},
      {"ends included", 10.4 * bin, 11.6 * bin, 2, 1 * bin},  // rounded to bins 10 and 12
      {"nothing visible", 20 * bin, 30 * bin, 0, 0},
      {"wrap below 0", -1 * bin, 0, 2, 0},
      {"wrap beyond L", (HistogramBinCount + 3) * bin, (HistogramBinCount + 3) * bin, 4, 0},
      {"far beyond one wrap", 5 * 360.0, 9 * 360.0, 0, 0},
      {"reversed", 12 * bin, 10 * bin, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = ComputeWindowStatistics(h, c.min, c.max, 360.0f);
    EXPECT_EQ(s.n, c.n);
    EXPECT_NEAR(s.w, c.w, 1e-12);
  }
  // Three wraps of the axis: everything once, nothing twice.
  EXPECT_EQ(ComputeWindowStatistics(h, -360.0, 720.0, 360.0f).n, 3u * 8);
}

TEST(WindowStatistics, ColumnText) {
  struct Case {
    std::uint64_t n;
    double w;
    char sep;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, '.', "0/0.0000"},
      {5, 0.5, '.', "5/0.5000"},
      {5, 0.03125, '.', "5/0.0313"},   // an exact half rounds away from zero
      {5, 0.00005, '.', "5/0.0001"},   // 0.00005 is a little above it in binary
      {7, 12345.67891, ',', "7/12345,6790"},  // eight significant digits
      {7, 1234567.891, '.', "7/1234567.9000"},
      {7, 99.99996, '.', "7/100.0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowStatisticsText({c.n, c.w}, c.sep), c.text) << c.w;
}

}  // namespace
}  // namespace tiprex::analysis
