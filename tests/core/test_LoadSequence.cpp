#include "analysis/LoadSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "PassportBytes.h"
#include "RecordingBuilder.h"
#include "TestData.h"
#include "SimulatedRecording.h"
#include "recording/Errors.h"
#include "recording/RecordingFiles.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

using namespace tiprex;
using namespace tiprex::analysis;
using tiprex::testing::M;
using tiprex::testing::MakeRecording;
using tiprex::testing::PassportFields;

namespace {

using tiprex::testing::DataPath;

class ScriptedAnswer : public TachoQuestion {
 public:
  explicit ScriptedAnswer(int row) : row_(row) {}
  int Ask(const std::vector<std::string>& rows) override {
    seen.push_back(rows);
    return row_;
  }
  std::vector<std::vector<std::string>> seen;

 private:
  int row_;
};

// n marks of `code`, one every `step` ticks, interleaved by time with the others.
std::vector<M> Periodic(std::uint8_t code, int n, std::uint32_t step, std::uint32_t phase = 0) {
  std::vector<M> v;
  for (int k = 0; k < n; ++k) v.push_back({code, phase + step * static_cast<std::uint32_t>(k)});
  return v;
}
recording::Recording Interleaved(std::vector<std::vector<M>> channels) {
  std::vector<M> all;
  for (auto& c : channels) all.insert(all.end(), c.begin(), c.end());
  std::stable_sort(all.begin(), all.end(), [](const M& a, const M& b) { return a.ticks < b.ticks; });
  return MakeRecording(all);
}

TEST(ProcessLoadedRecording, TachoChoiceFollowsTheOptions) {
  // Code 2: 30 marks, code 5: 40 marks (ratio 1.33: the automatic choice asks),
  // code 7: 10 marks (too few to be a candidate).
  const auto make = [] {
    return Interleaved({Periodic(2, 30, 4'000'000), Periodic(5, 40, 3'000'000, 7), Periodic(7, 10, 12'000'000, 3)});
  };
  struct Case {
    const char* name;
    AfterLoadOptions options;
    int answer;
    std::uint8_t tacho;
    std::size_t questions;
    bool manual;
  };
  const std::vector<Case> cases = {
      {"auto, first row", {}, 0, 2, 1, false},
      {"auto, second row", {}, 1, 5, 1, false},
      {"manual list, first row", {.autoTacho = false}, 0, 7, 1, true},
      {"manual list, third row", {.autoTacho = false}, 2, 5, 1, true},
      {"join keeps the channel", {.keepTacho = true}, 0, 9, 0, false},
      {"forced", {.forcedTacho = std::uint8_t{5}}, 0, 5, 0, false},
  };
  for (const auto& c : cases) {
    auto rec = make();
    rec.TachoChannel = 9;
    ScriptedAnswer answer(c.answer);
    AfterLoadOptions options = c.options;
    options.question = &answer;
    const auto result = ProcessLoadedRecording(rec, options);
    EXPECT_EQ(rec.TachoChannel, c.tacho) << c.name;
    EXPECT_EQ(rec.TachoCount(), rec.ChannelCounts[c.tacho]) << c.name;
    EXPECT_EQ(answer.seen.size(), c.questions) << c.name;
    EXPECT_EQ(result.manualListShown, c.manual) << c.name;
  }
}

TEST(ProcessLoadedRecording, NoCandidateFallsBackToTheList) {
  auto rec = Interleaved({Periodic(3, 20, 4'000'000), Periodic(6, 12, 6'000'000, 1)});
  rec.TachoChannel = 9;
  ScriptedAnswer answer(0);
  const auto result = ProcessLoadedRecording(rec, {.question = &answer});
  EXPECT_FALSE(result.selection.candidateFound);
  EXPECT_TRUE(result.manualListShown);
  ASSERT_EQ(answer.seen.size(), 1u);
  EXPECT_EQ(answer.seen[0], (std::vector<std::string>{"Канал 7 (12)", "Канал 4 (20)"}));
  EXPECT_EQ(rec.TachoChannel, 6);
  EXPECT_EQ(rec.TachoCount(), 12u);
}

TEST(ProcessLoadedRecording, NoSensorMarksKeepTheTachoChannel) {
  auto rec = MakeRecording({{40, 41u << 8}, {42, 0}, {40, 0}});
  rec.TachoChannel = 4;
  const auto result = ProcessLoadedRecording(rec, {});  // no question: first row would answer
  EXPECT_EQ(rec.TachoChannel, 4);
  EXPECT_EQ(rec.TachoCount(), 0u);
  EXPECT_FALSE(result.manualListShown);
  EXPECT_TRUE(result.analogPresent);
  EXPECT_EQ(result.speed.size(), 0u);
}

TEST(ProcessLoadedRecording, AnalogPresentOnlyForInputs40And41) {
  auto only42 = MakeRecording({{0, 1}, {42, 43u << 8}, {0, 5}});
  EXPECT_FALSE(ProcessLoadedRecording(only42, {}).analogPresent);
  auto with41 = MakeRecording({{0, 1}, {42, 41u << 8}, {0, 5}});
  EXPECT_TRUE(ProcessLoadedRecording(with41, {}).analogPresent);
}

TEST(ProcessLoadedRecording, RefusesBadPassportAndForcedCodeOutsideSensors) {
  PassportFields s;
  s.channels = {{5, 0, 1, "", 9}};
  auto rec = tiprex::testing::Loaded(tiprex::testing::PassportBytes(s));
  EXPECT_TRUE(Throws<recording::RangeError>([&] { ProcessLoadedRecording(rec, {}); },
      "паспорт повреждён: тип датчика 9 канала 5 вне диапазона 0..8"));

  auto ok = MakeRecording({{0, 1}, {0, 2}});
  EXPECT_TRUE(Throws<recording::RangeError>([&] { ProcessLoadedRecording(ok, {.forcedTacho = std::uint8_t{32}}); },
      "тахоканал 33 вне диапазона каналов отметчиков 1..32"));
}

// The measured recordings: the probes have one mark fewer than the tacho, so the
// automatic choice is ambiguous and takes the probe; user channel 1 must be named.
TEST(ProcessLoadedRecording, RealRecordings) {
  struct Case {
    const char* file;
    std::uint32_t tachoPulses;
    double minRpm, maxRpm;
  };
  const Case cases[] = {{"ch3_probe1.bld", 791, 950, 1335}, {"ch6_3probes.bld", 2844, 225, 1470}};
  for (const auto& c : cases) {
    recording::Recording rec;
    recording::OpenPlainRecording(rec, DataPath(c.file));
    const auto automatic = ProcessLoadedRecording(rec, {});
    EXPECT_TRUE(automatic.selection.asked) << c.file;
    EXPECT_EQ(rec.TachoChannel, 1) << c.file;  // the probe, fewest marks
    EXPECT_EQ(rec.InversionCount, 0) << c.file;

    for (bool timeAxis : {false, true}) {
      const auto r = ProcessLoadedRecording(rec, {.forcedTacho = std::uint8_t{0}, .timeAxis = timeAxis});
      EXPECT_EQ(rec.TachoChannel, 0);
      EXPECT_EQ(rec.TachoCount(), c.tachoPulses) << c.file;
      ASSERT_EQ(r.speed.size(), c.tachoPulses - 2) << c.file;
      const auto [lo, hi] = std::minmax_element(r.speed.rpm.begin(), r.speed.rpm.end());
      EXPECT_GT(*lo, c.minRpm) << c.file;
      EXPECT_LT(*hi, c.maxRpm) << c.file;
      EXPECT_EQ(r.speed.slowPoints, static_cast<std::size_t>(std::count_if(
                                        r.speed.rpm.begin(), r.speed.rpm.end(), [](double v) { return v < 1000; })));
      // Time runs on across the counter wrap: strictly increasing x.
      EXPECT_TRUE(std::is_sorted(r.speed.x.begin(), r.speed.x.end())) << c.file;
      if (timeAxis) {
        EXPECT_GT(r.speed.x.back(), c.tachoPulses > 1000 ? 150.0 : 30.0) << c.file;
      } else {
        EXPECT_EQ(r.speed.x.front(), 2.0);
      }
    }
  }
}

// The census and the speed points a plain open takes while reading are exactly those
// of counting the loaded block afterwards: pieces that cut marks and the passport, a
// partial tail, counter wraps, inversions and analog marks, both axes, and the tacho
// channel chosen automatically, forced or kept.
TEST(ProcessLoadedRecording, CountingWhileReadingGivesTheSameResults) {
  tiprex::testing::SimulationOptions o;
  o.seed = 21;
  o.marks = 6000;
  o.tacho = 3;
  const recording::Recording sim = tiprex::testing::SimulateRecording(o);
  tiprex::testing::PassportFields passport;
  passport.comment = "rig";
  auto withPassport = tiprex::testing::PassportBytes(passport);
  withPassport.insert(withPassport.end(), sim.Data(), sim.Data() + sim.Size());
  const std::vector<std::uint8_t> plain(sim.Data(), sim.Data() + sim.Size());

  tiprex::testing::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    AfterLoadOptions options;
  };
  auto tail = [](std::vector<std::uint8_t> b, std::size_t n) {
    b.insert(b.end(), n, 0xAB);
    return b;
  };
  const std::vector<Case> cases = {
      {"passport, automatic tacho", withPassport, {}},
      {"passport, time axis, 5 stray bytes", tail(withPassport, 5), {.timeAxis = true, .previousTimeOrigin = 7}},
      {"no passport, forced tacho 1", plain, {.forcedTacho = std::uint8_t{1}}},
      {"no passport, 1 stray byte, time axis", tail(plain, 1), {.timeAxis = true}},
      {"passport, kept tacho", withPassport, {.keepTacho = true}},
  };
  for (const auto& c : cases) {
    const std::string file = dir.Write("r.bld", c.bytes);
    recording::Recording expected = tiprex::testing::Loaded(c.bytes);
    expected.TachoChannel = 2;
    const AfterLoadResult want = ProcessLoadedRecording(expected, c.options);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{7}, std::size_t{4096},
                                    recording::kCountingPiece}) {
      SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
      recording::Recording rec;
      rec.TachoChannel = 2;
      std::size_t size = 0;
      std::unique_ptr<recording::MarkTally> tally;
      recording::ByteBlock block = recording::ReadWholeFileCounting(file, size, recording::NullProgress(), tally, piece);
      ASSERT_TRUE(tally);
      rec.AssignBlock(std::move(block), size);
      rec.ArrivalTally = std::move(tally);
      const AfterLoadResult got = ProcessLoadedRecording(rec, c.options);
      EXPECT_EQ(rec.ArrivalTally, nullptr);  // taken, never reused after an edit
      EXPECT_EQ(rec.ChannelCounts, expected.ChannelCounts);
      EXPECT_EQ(rec.InversionCount, expected.InversionCount);
      EXPECT_EQ(rec.TachoChannel, expected.TachoChannel);
      EXPECT_EQ(rec.TachoCount(), expected.TachoCount());
      EXPECT_EQ(rec.Size(), expected.Size());
      EXPECT_EQ(got.passport.strayTailBytes, want.passport.strayTailBytes);
      EXPECT_EQ(got.speed.x, want.speed.x);
      EXPECT_EQ(got.speed.rpm, want.speed.rpm);
      EXPECT_EQ(got.speed.TimeOrigin, want.speed.TimeOrigin);
      EXPECT_EQ(got.speed.slowPoints, want.speed.slowPoints);
    }
    EXPECT_GT(expected.InversionCount, 0) << c.name;
    EXPECT_GT(want.speed.size(), 100u) << c.name;
  }
}

// The hook a command computes through while the file is read: every whole mark once, in
// file order, from where the file's passport says the marks begin, whatever the pieces
// cut, read or mapped (then fed on a thread of its own beside the census); it covers the
// loaded recording exactly. A consumer that fails is dropped and the load with its census
// goes on; a consumer on a compressed file covers nothing.
class APieceConsumer : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(ReadOrMapped, APieceConsumer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Mapped" : "Read"; });
TEST_P(APieceConsumer, SeesEveryMarkOnce) {
  const bool mapFile = GetParam();
  struct Copy : recording::PieceConsumer {
    std::vector<std::uint8_t> bytes;
    int feeds = 0;
    int failAt = -1;  // the feed that throws (counted from 0), or -1
    bool ended = false;
    void OnBegin(std::uint32_t) override { bytes.clear(); }
    void OnMarks(const recording::TIndex* marks, std::size_t n) override {
      if (feeds++ == failAt) throw std::bad_alloc();
      const auto* p = reinterpret_cast<const std::uint8_t*>(marks);
      bytes.insert(bytes.end(), p, p + n * sizeof(recording::TIndex));
    }
    void OnEnd() override { ended = true; }
  };
  tiprex::testing::SimulationOptions o;
  o.seed = 5;
  o.marks = 3000;
  const recording::Recording sim = tiprex::testing::SimulateRecording(o);
  auto withPassport = tiprex::testing::PassportBytes({});
  const std::size_t passportLength = withPassport.size();
  withPassport.insert(withPassport.end(), sim.Data(), sim.Data() + sim.Size());
  withPassport.insert(withPassport.end(), 3, 0xCD);  // a partial mark at the end
  tiprex::testing::TempDir dir;
  const std::string file = dir.Write("r.bld", withPassport);
  recording::Recording expected = tiprex::testing::Loaded(withPassport);
  ProcessLoadedRecording(expected, {.forcedTacho = std::uint8_t{0}});

  for (const std::size_t piece : {std::size_t{1}, std::size_t{11}, std::size_t{4096}, recording::kCountingPiece}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    Copy copy;
    recording::Recording rec;
    recording::OpenPlainRecording(rec, file, recording::NullProgress(), {.consumer = &copy, .piece = piece, .mapFile = mapFile});
    ProcessLoadedRecording(rec, {.forcedTacho = std::uint8_t{0}});
    EXPECT_EQ(copy.MarkStart(), passportLength);
    EXPECT_TRUE(copy.ended);
    EXPECT_TRUE(copy.Covers(rec.PassportLength, rec.MarkCount));
    EXPECT_TRUE(std::equal(copy.bytes.begin(), copy.bytes.end(), sim.Data(), sim.Data() + sim.Size()));
    EXPECT_EQ(rec.ChannelCounts, expected.ChannelCounts);
    std::size_t size = 0;
    EXPECT_EQ(rec.TakeBlock(size).Mapped(), mapFile);  // the path asked for was taken
  }
  {
    Copy failing;
    failing.failAt = 0;
    recording::Recording rec;
    recording::OpenPlainRecording(rec, file, recording::NullProgress(), {.consumer = &failing, .piece = 4096, .mapFile = mapFile});
    const AfterLoadResult got = ProcessLoadedRecording(rec, {.forcedTacho = std::uint8_t{0}});
    EXPECT_FALSE(failing.ended);
    EXPECT_FALSE(failing.Covers(rec.PassportLength, rec.MarkCount));
    EXPECT_EQ(rec.ChannelCounts, expected.ChannelCounts);
    EXPECT_EQ(rec.InversionCount, expected.InversionCount);
    EXPECT_GT(got.speed.size(), 10u);  // the census kept the tacho times as before
  }
  {
    // Lists of no channel: the census alone; the speed points, when asked for, by a pass.
    Copy copy;
    recording::Recording rec;
    recording::OpenPlainRecording(rec, file, recording::NullProgress(), {.tickLists = 0, .consumer = &copy, .mapFile = mapFile});
    const AfterLoadResult with = ProcessLoadedRecording(rec, {.forcedTacho = std::uint8_t{0}});
    recording::Recording again;
    recording::OpenPlainRecording(again, file, recording::NullProgress(), {.tickLists = 0, .mapFile = mapFile});
    const AfterLoadResult without = ProcessLoadedRecording(again, {.forcedTacho = std::uint8_t{0}, .speedPoints = false});
    EXPECT_EQ(rec.ChannelCounts, expected.ChannelCounts);
    EXPECT_GT(with.speed.size(), 10u);
    EXPECT_EQ(without.speed.size(), 0u);
  }
}

// A tally without the tacho channel's times (its list dropped for length) still gives
// the census; the speed points then come from one pass over the marks.
TEST(ProcessLoadedRecording, ADroppedTachoListFallsBackToAPass) {
  tiprex::testing::SimulationOptions o;
  o.seed = 4;
  recording::Recording rec = tiprex::testing::SimulateRecording(o);
  recording::Recording expected = rec.Clone();
  const AfterLoadResult want = ProcessLoadedRecording(expected, {});
  auto tally = std::make_unique<recording::MarkTally>(0, 0);  // keeps no times at all
  tally->Feed(rec.Marks(), rec.MarkCount);
  rec.ArrivalTally = std::move(tally);
  const AfterLoadResult got = ProcessLoadedRecording(rec, {});
  EXPECT_EQ(rec.ChannelCounts, expected.ChannelCounts);
  EXPECT_EQ(got.speed.rpm, want.speed.rpm);
  EXPECT_GT(got.speed.size(), 10u);
}

}  // namespace
