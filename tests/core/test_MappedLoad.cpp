// The mapped load (MapWholeFileCounting, ByteBlock::MapPrivate) against the counting read:
// the same bytes, tally, census and messages; edits stay in private pages; growth moves
// the bytes into an owned block; a save over the mapped file's own name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <typeinfo>

#include "ExpectThrow.h"
#include "PassportBytes.h"
#include "SimulatedRecording.h"
#include "analysis/Census.h"
#include "analysis/LoadSequence.h"
#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "recording/MarkTally.h"
#include "recording/Passport.h"
#include "recording/RecordingFiles.h"

using namespace tiprex;
using recording::ByteBlock;
using recording::MarkTally;
using recording::Recording;
using tiprex::testing::ReadBytes;
using tiprex::testing::TempDir;

namespace {

std::vector<std::uint8_t> Bytes(const Recording& r) { return {r.Data(), r.Data() + r.Size()}; }

// A simulated recording (counter wraps, inversions, analog marks, flag bits) with or
// without a passport and with `stray` bytes of a partial mark at the end.
std::vector<std::uint8_t> SimulatedFile(std::uint64_t seed, std::uint32_t marks, bool passport, std::size_t stray) {
  tiprex::testing::SimulationOptions o;
  o.seed = seed;
  o.marks = marks;
  const Recording sim = tiprex::testing::SimulateRecording(o);
  tiprex::testing::PassportFields fields;
  fields.comment = "rig";
  std::vector<std::uint8_t> b = passport ? tiprex::testing::PassportBytes(fields) : std::vector<std::uint8_t>{};
  b.insert(b.end(), sim.Data(), sim.Data() + sim.Size());
  b.insert(b.end(), stray, 0xA5);
  return b;
}

void ExpectSameTally(const MarkTally& got, const MarkTally& want) {
  EXPECT_EQ(got.MarkStart(), want.MarkStart());
  EXPECT_EQ(got.Fed(), want.Fed());
  EXPECT_EQ(got.Counts(), want.Counts());
  EXPECT_EQ(got.Inversions(), want.Inversions());
  for (std::uint8_t c = 0; c < recording::kSensorChannels; ++c) {
    ASSERT_EQ(got.TicksOf(c) != nullptr, want.TicksOf(c) != nullptr) << int{c};
    if (want.TicksOf(c)) {
      EXPECT_EQ(*got.TicksOf(c), *want.TicksOf(c)) << int{c};
    }
  }
}

// The block and tally of a mapped load equal the counting read's, byte for byte and in
// every census value, whether the marks are counted on one thread or split over two at
// any piece size; a file that cannot be mapped (empty) is read instead.
TEST(MappedLoad, BlockAndTallyAreTheCountingRead) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool mapped;
  };
  const std::vector<Case> cases = {
      {"passport", SimulatedFile(3, 6000, true, 0), true},
      {"passport, 5 stray bytes", SimulatedFile(4, 6000, true, 5), true},
      {"no passport, 1 stray byte", SimulatedFile(5, 6000, false, 1), true},
      {"passport and no marks", tiprex::testing::PassportBytes({}), true},
      {"three bytes", {1, 2, 3}, true},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    const std::string file = dir.Write(std::string("r-") + std::to_string(&c - cases.data()) + ".bld", c.bytes);
    std::size_t readSize = 0;
    std::unique_ptr<MarkTally> readTally;
    const ByteBlock read = recording::ReadWholeFileCounting(file, readSize, recording::NullProgress(), readTally);
    ASSERT_TRUE(readTally) << c.name;
    for (const std::size_t piece : {std::size_t{6}, std::size_t{600}, std::size_t{6000}, recording::kCountingPiece}) {
      SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
      std::size_t size = 0;
      std::unique_ptr<MarkTally> tally;
      const ByteBlock block =
          recording::MapWholeFileCounting(file, size, recording::NullProgress(), tally, {.piece = piece});
      EXPECT_EQ(block.Mapped(), c.mapped);
      ASSERT_EQ(size, readSize);
      if (size > 0) {
        EXPECT_EQ(std::memcmp(block.data(), read.data(), size), 0);
      }
      ASSERT_TRUE(tally);
      ExpectSameTally(*tally, *readTally);
    }
  }
}

// Through the open and the after-load steps: the same recording, census, tacho choice,
// speed points and stray-tail count as the read path, and the same refusals with the
// same messages (the previous recording kept).
TEST(MappedLoad, OpenGivesTheReadPathsRecordingAndMessages) {
  TempDir dir;
  auto shortPassport = tiprex::testing::PassportBytes({});
  shortPassport.resize(20);
  auto lengthPastFile = tiprex::testing::PassportBytes({});
  recording::StoreU32(lengthPastFile.data() + 6, 4000);
  auto lengthOffTrailer = SimulatedFile(6, 600, true, 0);
  recording::StoreU32(lengthOffTrailer.data() + 6, 29);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"passport", SimulatedFile(7, 20000, true, 0)},
      {"no passport, 4 stray bytes", SimulatedFile(8, 20000, false, 4)},
      {"empty", {}},
      {"shorter than its passport", shortPassport},
      {"length past the file", lengthPastFile},
      {"length off the trailer", lengthOffTrailer},
  };
  struct Outcome {
    std::string error;  // type and message, empty on success
    std::vector<std::uint8_t> bytes;
    std::array<std::uint32_t, recording::kCountedCodes> counts{};
    std::int32_t inversions = 0;
    std::uint8_t tacho = 0;
    std::uint32_t stray = 0;
    std::vector<double> rpm;
    double timeOrigin = 0;
  };
  const auto open = [&](const std::string& file, const recording::ArrivalOptions& arrival) {
    Outcome out;
    Recording rec;
    rec.TachoChannel = 5;
    try {
      recording::OpenPlainRecording(rec, file, recording::NullProgress(), arrival);
      const analysis::AfterLoadResult r = analysis::ProcessLoadedRecording(rec, {});
      out.stray = r.passport.strayTailBytes;
      out.rpm = r.speed.rpm;
      out.timeOrigin = r.speed.TimeOrigin;
    } catch (const recording::Error& e) {
      out.error = std::string(typeid(e).name()) + ": " + e.what();
      EXPECT_EQ(rec.Size(), 48u);  // the previous (default) recording stays
      EXPECT_EQ(rec.TachoChannel, 5);
    }
    out.bytes = Bytes(rec);
    out.counts = rec.ChannelCounts;
    out.inversions = rec.InversionCount;
    out.tacho = rec.TachoChannel;
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Write(std::string("o-") + std::to_string(&c - cases.data()) + ".bld", c.bytes);
    const Outcome want = open(file, {});
    for (const std::size_t piece : {std::size_t{600}, recording::kCountingPiece}) {
      const Outcome got = open(file, {.piece = piece, .mapFile = true});
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.bytes, want.bytes);
      EXPECT_EQ(got.counts, want.counts);
      EXPECT_EQ(got.inversions, want.inversions);
      EXPECT_EQ(got.tacho, want.tacho);
      EXPECT_EQ(got.stray, want.stray);
      EXPECT_EQ(got.rpm, want.rpm);
      EXPECT_EQ(got.timeOrigin, want.timeOrigin);
    }
  }
  // The cases cover what they are named for.
  const std::string good = dir.File("o-0.bld");
  EXPECT_EQ(open(good, {.mapFile = true}).error, "");
  EXPECT_GT(open(good, {.mapFile = true}).inversions, 0);
  EXPECT_EQ(open(dir.File("o-1.bld"), {.mapFile = true}).stray, 4u);
  for (int k = 3; k <= 5; ++k) EXPECT_NE(open(dir.File("o-" + std::to_string(k) + ".bld"), {.mapFile = true}).error, "") << k;
}

// A mapped recording is written through private pages: the file never changes, whether
// marks are written in place, the recording shrinks, or it grows (then its bytes move
// into an owned block, the edits kept).
TEST(MappedLoad, EditsAndGrowthNeverReachTheFile) {
  TempDir dir;
  const auto bytes = SimulatedFile(9, 30000, true, 0);
  const std::string file = dir.Write("m.bld", bytes);
  std::size_t size = 0;
  std::unique_ptr<MarkTally> tally;
  ByteBlock block = recording::MapWholeFileCounting(file, size, recording::NullProgress(), tally, {});
  ASSERT_TRUE(block.Mapped());
  Recording rec;
  rec.AssignBlock(std::move(block), size);
  recording::ApplyPassport(rec);
  const std::uint32_t marks = rec.MarkCount;
  ASSERT_GT(marks, 20000u);

  std::vector<std::uint8_t> expected = bytes;
  for (std::uint32_t i = 0; i < marks; i += 997) rec.Marks()[i].Ticks = 12345 + i;  // pages all over the block
  for (std::uint32_t i = 0; i < marks; i += 997) {
    const recording::TIndex m = rec.Marks()[i];
    std::memcpy(expected.data() + rec.PassportLength + 6u * i, &m, 6);
  }
  EXPECT_EQ(Bytes(rec), expected);
  EXPECT_EQ(ReadBytes(file), bytes);

  rec.SetMarkCount(marks - 100);  // shrinking stays in the mapping
  std::size_t held = 0;
  ByteBlock taken = rec.TakeBlock(held);
  EXPECT_TRUE(taken.Mapped());
  rec.AssignBlock(std::move(taken), held);

  rec.SetMarkCount(marks + 50);  // growth: an owned block with the bytes and edits so far
  taken = rec.TakeBlock(held);
  EXPECT_FALSE(taken.Mapped());
  EXPECT_GE(taken.capacity(), held);
  EXPECT_EQ(std::memcmp(taken.data(), expected.data(), rec.PassportLength + 6u * (marks - 100)), 0);
  EXPECT_EQ(ReadBytes(file), bytes);

  // Reallocating to a smaller size keeps that many bytes, owned.
  ByteBlock again = ByteBlock::MapPrivate(-1, 100);
  EXPECT_EQ(again.data(), nullptr);  // nothing to map: the caller reads
  std::unique_ptr<MarkTally> t2;
  ByteBlock small = recording::MapWholeFileCounting(file, size, recording::NullProgress(), t2, {});
  ASSERT_TRUE(small.Mapped());
  small.Reallocate(100);
  EXPECT_FALSE(small.Mapped());
  EXPECT_EQ(small.capacity(), 100u);
  EXPECT_EQ(std::vector<std::uint8_t>(small.data(), small.data() + 100),
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100));
}

// The census over the mapped pages reports its progress piece by piece, rising to 1, and
// a stop asked for between pieces ends the open with Cancelled (the other thread stopped
// and joined) and keeps the previous recording.
TEST(MappedLoad, ProgressRisesToTheEndAndAStopKeepsThePreviousRecording) {
  struct Sink : recording::ProgressSink {
    std::vector<double> fractions;
    std::size_t stopAfter = 0;  // reports before a stop; 0: never
    void Report(double f) override { fractions.push_back(f); }
    bool Cancelled() const override { return stopAfter > 0 && fractions.size() >= stopAfter; }
  };
  TempDir dir;
  const std::string file = dir.Write("p.bld", SimulatedFile(12, 30000, true, 0));
  Sink all;
  Recording rec;
  recording::OpenPlainRecording(rec, file, all, {.piece = 6000, .mapFile = true});
  ASSERT_GT(all.fractions.size(), 10u);
  EXPECT_TRUE(std::is_sorted(all.fractions.begin(), all.fractions.end()));
  EXPECT_EQ(all.fractions.back(), 1.0);

  const std::vector<std::uint8_t> before = Bytes(rec);
  const std::string other = dir.Write("q.bld", SimulatedFile(13, 30000, false, 0));
  Sink stopping;
  stopping.stopAfter = 3;
  EXPECT_TRUE(tiprex::testing::Throws<recording::Cancelled>(
      [&] { recording::OpenPlainRecording(rec, other, stopping, {.piece = 6000, .mapFile = true}); },
      "операция прервана"));
  EXPECT_EQ(stopping.fractions.size(), 3u);
  EXPECT_LT(stopping.fractions.back(), 1.0);
  EXPECT_EQ(Bytes(rec), before);
  EXPECT_EQ(rec.FileName, file);

  // With a consumer fed beside the census: the stop ends its thread too, before the open
  // throws, and leaves it unfinished.
  struct Counting : recording::PieceConsumer {
    std::size_t marks = 0;
    bool ended = false;
    void OnBegin(std::uint32_t) override {}
    void OnMarks(const recording::TIndex*, std::size_t n) override { marks += n; }
    void OnEnd() override { ended = true; }
  };
  Counting counting;
  Sink again;
  again.stopAfter = 3;
  EXPECT_TRUE(tiprex::testing::Throws<recording::Cancelled>(
      [&] { recording::OpenPlainRecording(rec, other, again, {.consumer = &counting, .piece = 6000, .mapFile = true}); },
      "операция прервана"));
  EXPECT_FALSE(counting.ended);
  EXPECT_EQ(Bytes(rec), before);
  Counting whole;
  recording::OpenPlainRecording(rec, other, recording::NullProgress(), {.consumer = &whole, .piece = 6000, .mapFile = true});
  EXPECT_TRUE(whole.ended);
  EXPECT_TRUE(whole.Covers(rec.PassportLength, rec.MarkCount));
  EXPECT_LE(counting.marks, whole.marks);  // (the stopped one may have been fed them all)
}

// Saving over the mapped file's own name replaces it by a rename: the recording still
// sees its mapped bytes, the file holds the saved ones, and a second save from the same
// mapping gives the same file again.
TEST(MappedLoad, SaveOverTheMappedFilesOwnName) {
  TempDir dir;
  const auto bytes = SimulatedFile(10, 30000, true, 3);
  const std::string file = dir.Write("self.bld", bytes);
  Recording rec;
  recording::OpenPlainRecording(rec, file, recording::NullProgress(), {.mapFile = true});
  analysis::ProcessLoadedRecording(rec, {});
  ASSERT_EQ(rec.StrayTailBytes, 3u);
  for (std::uint32_t i = 0; i < rec.MarkCount; i += 1000) rec.Marks()[i].Ticks ^= 0x5555u;
  const std::vector<std::uint8_t> edited = Bytes(rec);

  recording::SavePlainRecording(rec, file);
  EXPECT_EQ(ReadBytes(file), edited);
  EXPECT_EQ(Bytes(rec), edited);  // the old inode's pages and the private ones

  rec.Marks()[1].Ticks ^= 0xFFu;
  const std::vector<std::uint8_t> twice = Bytes(rec);
  recording::SavePlainRecording(rec, file);
  EXPECT_EQ(ReadBytes(file), twice);

  Recording back;
  recording::OpenPlainRecording(back, file, recording::NullProgress(), {.mapFile = true});
  analysis::ProcessLoadedRecording(back, {});
  EXPECT_EQ(Bytes(back), twice);
  analysis::CountMarks(rec);
  EXPECT_EQ(back.ChannelCounts, rec.ChannelCounts);
  EXPECT_EQ(back.InversionCount, rec.InversionCount);
}

}  // namespace
