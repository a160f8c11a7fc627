/*
 * Tests the simulator that produces blade-passage recordings. A seeded Simulator emits TIndex
 * marks chunk by chunk through Generate; SimulateRecording puts them into an in-memory recording
 * behind an optional passport, and WriteSimulatedRecording writes the same bytes to a file and
 * returns a summary. The SimulationSummary filled alongside is compared with a census from
 * CountMarks, with the speed plot from ComputeTachoSpeed and with the choice made by
 * SelectTachoChannel. Cases cover determinism, channel layout, stopping at a mark count, counter
 * wraps, passport bytes and parse, analog samples, injected faults and parameter checks, which
 * must fail before any file exists.
 */
#include "analysis/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include <unistd.h>

#include "analysis/Census.h"
#include "analysis/TachoSpeed.h"
#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

using namespace tiprex;
using namespace tiprex::analysis;
using recording::TIndex;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the whole image: the passport first, then the 6-byte marks.
Bytes BytesOf(const recording::Recording& rec) { return Bytes(rec.Data(), rec.Data() + rec.Size()); }

// A small rotor, 7 blades by 3 sensors over 400 revolutions, keeps each case quick; all other
// fields keep the SimulatorParams defaults.
SimulatorParams Small(std::uint64_t seed = 3) {
  SimulatorParams p;
  p.seed = seed;
  p.blades = 7;
  p.sensors = 3;
  p.revolutions = 400;
  return p;
}

// Number of times the raw 32-bit counter of the timed marks goes backwards by more than
// half its range: a wrap, not an inversion.
std::uint64_t RawWraps(const recording::Recording& rec) {
  // prev starts at -1, which no uint32 tick can equal, to mean that no timed mark has been seen
  // yet. Untimed marks are skipped. Example: 0xFFFFFF00 followed by 0x100 is lower as a raw value
  // but 0x200 ticks ahead modulo 2^32, so it counts as one wrap.
  std::uint64_t wraps = 0;
  std::int64_t prev = -1;
  for (const TIndex& m : rec.MarkSpan()) {
    if (!m.IsTimed()) continue;
    if (prev >= 0 && m.Ticks < prev && recording::Diff(m.Ticks, static_cast<std::uint32_t>(prev)) > 0) ++wraps;
    prev = m.Ticks;
  }
  return wraps;
}

// Owns a path in the system temp directory and removes the file on scope exit, also after a failed
// assertion; std::filesystem::remove returns false rather than throwing when the file was never
// created.
class TempFile {
 public:
  // ctest runs the cases as parallel processes: the name is unique to this one.
  TempFile()
      : path_(std::filesystem::temp_directory_path() /
              (std::string("tiprex-sim-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               std::to_string(::getpid()) + ".bld")) {}
  ~TempFile() { std::filesystem::remove(path_); }
  std::string Name() const { return path_.string(); }
  Bytes Read() const {
    std::ifstream in(path_, std::ios::binary);
    // Returns the whole file as bytes, or no bytes when it cannot be opened.
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

TEST(Simulator, SameSeedSameBytesHoweverChunked) {
  SimulatorParams p = Small();
  // Analog marks and two kinds of fault are switched on so that the determinism check covers them
  // too.
  p.analogRate = 500;
  p.faults.inversions = 0.01;
  p.faults.extraTacho = 0.05;
  const Bytes a = BytesOf(SimulateRecording(p));
  EXPECT_EQ(BytesOf(SimulateRecording(p)), a);

  // Chunks of 7 marks give the same stream as one big generation.
  Simulator sim(p);
  // Generate fills at most chunk.size() marks and returns how many it wrote. A partly filled last
  // chunk is therefore copied only up to n, and a return of 0 ends the loop.
  std::vector<TIndex> marks, chunk(7);
  while (std::size_t n = sim.Generate(chunk)) marks.insert(marks.end(), chunk.begin(), chunk.begin() + n);
  // The passport length is the uint32 after the six leading bytes, and each mark after it takes 6
  // bytes. The rest of the image must then equal the generated marks byte for byte, which needs
  // TIndex to occupy exactly 6 bytes.
  const std::size_t passport = recording::LoadU32(a.data() + 6);
  ASSERT_EQ(a.size(), passport + 6 * marks.size());
  EXPECT_EQ(std::memcmp(a.data() + passport, marks.data(), 6 * marks.size()), 0);

  TempFile file;
  const auto summary = WriteSimulatedRecording(file.Name(), p);
  EXPECT_EQ(file.Read(), a);
  EXPECT_EQ(summary.marks, marks.size());

  // Another seed has to change the output, showing that the seed reaches the random choices.
  p.seed = 4;
  EXPECT_NE(BytesOf(SimulateRecording(p)), a);
}

TEST(Simulator, ChannelCountsPerRevolutionAsConfigured) {
  struct Case {
    int blades, sensors;
    std::uint8_t tacho;
    std::vector<std::uint8_t> bladeCodes;
  };
  // In the second and third cases the tacho moves off code 0, and blade sensors take codes from 0
  // upward, skipping the tacho's. Example for the first case: 400 × (1 + 12 × 4) = 19600 marks.
  const Case cases[] = {
      {12, 4, 0, {1, 2, 3, 4}},
      {5, 2, 3, {0, 1}},
      {24, 5, 2, {0, 1, 3, 4, 5}},  // the blade sensors step over the tacho's code
      {256, 1, 0, {1}},             // the default scatter of the pitch stays within a quarter of it
  };
  for (const auto& c : cases) {
    SimulatorParams p = Small();
    p.blades = c.blades;
    p.sensors = c.sensors;
    p.tachoChannel = c.tacho;
    SimulationSummary s;
    auto rec = SimulateRecording(p, &s);
    CountMarks(rec);
    const std::uint32_t revs = 400;
    // Each revolution holds one tacho pulse plus one pass of every blade under every sensor.
    EXPECT_EQ(rec.MarkCount, revs * (1 + c.blades * c.sensors)) << c.blades;
    EXPECT_EQ(rec.ChannelCounts[c.tacho], revs) << c.blades;
    std::uint32_t inBlades = 0;
    for (auto code : c.bladeCodes) {
      EXPECT_EQ(rec.ChannelCounts[code], revs * c.blades) << "code " << int(code);
      inBlades += rec.ChannelCounts[code];
    }
    EXPECT_EQ(inBlades + revs, rec.MarkCount) << "no marks on other channels";
    EXPECT_EQ(rec.InversionCount, 0) << "marks come out in time order";
    // The summary's count must equal the census for every counted code, the empty ones included.
    for (int code = 0; code < recording::kCountedCodes; ++code)
      EXPECT_EQ(rec.ChannelCounts[code], s.channelCounts[code]) << "summary agrees with the census, code " << code;
  }
}

TEST(Simulator, MarkTargetIsExact) {
  SimulatorParams p = Small();
  // revolutions = 0 leaves the mark target in charge. With analog marks on, the image still holds
  // exactly 12345 six-byte records, analog ones included.
  p.revolutions = 0;
  p.marks = 12345;
  p.analogRate = 2000;
  auto rec = SimulateRecording(p);
  EXPECT_EQ(rec.MarkCount, 12345u);
  EXPECT_EQ(rec.Size(), rec.PassportLength + 6u * 12345u);
}

// A cut at a number of marks falls inside a revolution: only the revolutions whose tacho
// pulse was written are counted, not the one being simulated when the count was reached.
TEST(Simulator, MarkTargetCountsOnlyWrittenRevolutions) {
  // Both the small and the default rotor are cut at targets that need not end on a revolution
  // boundary.
  for (const std::uint64_t marks : {12345u, 54321u, 1000u}) {
    for (const bool small : {false, true}) {
      SimulatorParams p = small ? Small() : SimulatorParams{};
      p.revolutions = 0;
      p.marks = marks;
      SimulationSummary s;
      auto rec = SimulateRecording(p, &s);
      CountMarks(rec);
      EXPECT_EQ(s.revolutions, rec.ChannelCounts[p.tachoChannel]) << marks << (small ? " small" : " default");
    }
  }
}

TEST(Simulator, CounterWrapsWhenTheRunIsLongEnough) {
  struct Case {
    const char* name;
    bool clock80;
    double rpm;
    std::uint64_t revolutions;
    std::optional<std::uint32_t> start;
    bool wraps;
  };
  // The second case leaves 0x10000 ticks, about 1.6 ms at 40 MHz, below the top, less than one 10
  // ms revolution at 6000 rpm. The third runs 100 revolutions of 10 ms, 40 million ticks, far
  // below 2^32.
  const Case cases[] = {
      // 3000 revolutions at 3000 rpm last 60 s, more than the 53.7 s an 80 MHz counter takes.
      {"60 s at 80 MHz", true, 3000, 3000, std::nullopt, true},
      {"start just below the top", false, 6000, 100, 0xFFFF0000u, true},
      {"1 s from zero", false, 6000, 100, 0u, false},
  };
  for (const auto& c : cases) {
    SimulatorParams p;
    p.blades = 2;
    p.sensors = 1;
    p.rpmStart = p.rpmEnd = c.rpm;
    p.revolutions = c.revolutions;
    p.clock80MHz = c.clock80;
    p.startTicks = c.start;
    SimulationSummary s;
    auto rec = SimulateRecording(p, &s);
    // The summary's wrap count must match the wraps visible in the raw ticks, so the summary
    // counts each wrap exactly once.
    EXPECT_EQ(RawWraps(rec), s.wraps) << c.name;
    EXPECT_EQ(s.wraps > 0, c.wraps) << c.name;
    EXPECT_EQ(rec.TickFrequency, c.clock80 ? 80'000'000 : 40'000'000) << c.name;
    // The wrap is invisible to the wrap-aware speed: every point near the set speed.
    rec.TachoChannel = 0;
    // Code 0 is the tacho by default. A period computed wrongly across the wrap would land far
    // outside the 1 % band checked below.
    const auto plot = ComputeTachoSpeed(rec, false);
    ASSERT_EQ(plot.size(), c.revolutions - 2) << c.name;
    for (double rpm : plot.rpm) ASSERT_NEAR(rpm, c.rpm, c.rpm * 0.01) << c.name;
  }
}

TEST(Simulator, PassportPresentOrAbsent) {
  SimulatorParams p = Small();
  p.clock80MHz = true;
  p.analogRate = 250;
  auto rec = SimulateRecording(p);
  const std::uint8_t* d = rec.Data();
  // The passport layout read here: length as uint32 at offset 6, board code as uint16 at 10,
  // channel count at 12, then one entry per channel from 14. The length is a multiple of 6, and
  // the block ends with the four bytes DATA.
  ASSERT_TRUE(recording::HasPassport(d, rec.Size()));
  EXPECT_EQ(recording::LoadU32(d + 6), rec.PassportLength);
  EXPECT_EQ(rec.PassportLength % 6, 0u);
  EXPECT_EQ(std::memcmp(d + rec.PassportLength - 4, "DATA", 4), 0);
  EXPECT_EQ(recording::LoadU16(d + 10), 1280);
  EXPECT_EQ(d[12], 4) << "tacho and three blade sensors";
  // First entry: channel 1, the tacho, named "Тахо" in code page 1251, type 4.
  const Bytes tachoEntry{1, 40, 1, 4, 0xD2, 0xE0, 0xF5, 0xEE, 4, 0};
  EXPECT_EQ(Bytes(d + 14, d + 24), tachoEntry);
  // The blade sensors follow as channels 2..4, type 1.
  EXPECT_EQ(Bytes(d + 24, d + 30), (Bytes{2, 30, 1, 2, 0xC4, '1'}));
  // Each entry holds channel number, threshold, divider, name length, the name and then the type
  // as uint16, matching the header lines of the next test. The blade name has two bytes, so
  // channel 2's type sits at 30.
  EXPECT_EQ(recording::LoadU16(d + 30), 1);

  // Without a passport the image is the marks alone, and the same seed gives the same marks that
  // follow the passport in the first image.
  p.passport = false;
  auto bare = SimulateRecording(p);
  EXPECT_EQ(bare.PassportLength, 0u);
  EXPECT_FALSE(recording::HasPassport(bare.Data(), bare.Size()));
  EXPECT_EQ(bare.Size(), 6u * bare.MarkCount);
  EXPECT_EQ(bare.MarkCount, rec.MarkCount);
  EXPECT_EQ(std::memcmp(bare.Data(), rec.Data() + rec.PassportLength, bare.Size()), 0);
}

// The passport the simulator writes is one the after-load parse takes as it is.
TEST(Simulator, PassportParsesIntoTheHeaderLines) {
  SimulatorParams p = Small();
  p.sensors = 2;
  p.tachoChannel = 1;
  p.analogRate = 300;
  auto rec = SimulateRecording(p);
  const std::uint32_t marks = rec.MarkCount;
  // Spoiling both fields shows that ApplyPassport takes the tick frequency from the board and
  // restores the mark count.
  rec.TickFrequency = 1;  // the parse must set it from the board
  rec.MarkCount = 0;
  const auto result = recording::ApplyPassport(rec);
  EXPECT_EQ(rec.MarkCount, marks);
  EXPECT_EQ(rec.TickFrequency, 40'000'000);
  EXPECT_EQ(rec.AnalogSampleRate, 300);
  ASSERT_TRUE(result.passport.has_value());
  // With tachoChannel 1, the tacho is listed as channel 2 between the blade sensors on channels 1
  // and 3, so channel numbers are codes plus one. The date and the comment are fixed text, so the
  // lines are the same on every run.
  const std::vector<std::string> expected = {
      "RecBld",
      "Длина паспорта = " + std::to_string(rec.PassportLength),
      "Плата = Tkr-500",
      "Число каналов = 3",
      "Канал 1  Делитель = 1  Порог = 30  Имя отм. Д1  Тип Периферийный",
      "Канал 2  Делитель = 1  Порог = 40  Имя отм. Тахо  Тип Оборотный",
      "Канал 3  Делитель = 1  Порог = 30  Имя отм. Д2  Тип Периферийный",
      "Датирование = 15.03.2024  10:30:00",
      "част.дискр.аналог.кан. = 300",
      "комментарий: Имитация: 7 лопаток, 2 датч., 3000-9000 об/мин, резонанс 6000 об/мин по 6-й гармонике, seed 3",
  };
  EXPECT_EQ(recording::HeaderLines(*result.passport), expected);
}

TEST(Simulator, AnalogMarksCarryTwelveBitSamplesOfInputs40And41) {
  SimulatorParams p = Small();
  p.rpmStart = p.rpmEnd = 6000;  // 400 revolutions: 4 s
  p.analogRate = 1000;
  SimulationSummary s;
  auto rec = SimulateRecording(p, &s);
  CountMarks(rec);
  // At 1000 Hz over 4 s, about 4000 analog marks are due; the allowed margin is 1 %.
  EXPECT_NEAR(static_cast<double>(s.analogMarks), 4000.0, 40.0);
  EXPECT_EQ(rec.ChannelCounts[40], s.analogMarks);
  EXPECT_EQ(rec.ChannelCounts[41], s.analogMarks);
  EXPECT_EQ(rec.InversionCount, 0) << "analog marks sit between timed marks without disturbing their order";
  std::uint64_t seen = 0;
  for (const TIndex& m : rec.MarkSpan()) {
    // Untimed marks are the analog ones. Bytes 0 and 3 hold the input codes 40 and 41, each
    // followed by a 12-bit little-endian sample in bytes 1–2 and 4–5.
    if (m.IsTimed()) continue;
    ++seen;
    const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(&m);
    ASSERT_EQ(b[0], 40);
    ASSERT_EQ(b[3], 41);
    ASSERT_EQ(b[2] & 0xF0, 0) << "top four bits of a sample word are zero";
    ASSERT_EQ(b[5] & 0xF0, 0);
    // Input 41 follows the speed: 3800 of 4095 at full scale.
    ASSERT_NEAR(recording::DecodeAnalog(m).sample2, 3800, 20);
  }
  EXPECT_EQ(seen, s.analogMarks);
  // After 14 bytes of header, the tacho entry (10 bytes), three blade entries (8 each)
  // and the date (8): the analog rate.
  EXPECT_EQ(recording::LoadU16(rec.Data() + 14 + 10 + 3 * 8 + 8), 1000) << "analog rate in the passport";
}

TEST(Simulator, FaultsAppearAsAsked) {
  struct Case {
    const char* name;
    std::function<void(SimulatorFaults&)> set;
    std::function<void(const recording::Recording&, const SimulationSummary&)> check;
  };
  // These must agree with Small(): 400 revolutions, 7 blades, 3 sensors.
  static constexpr std::uint32_t revs = 400, blades = 7, sensors = 3;
  // Each case sets one fault rate and compares its effect with the count the summary reports.
  // Extra and doubled tacho pulses add to code 0, and missing or spurious blade marks change the
  // total over codes 1 to 3 by exactly their count.
  const Case cases[] = {
      {"inversions", [](SimulatorFaults& f) { f.inversions = 0.01; },
       [](const recording::Recording& r, const SimulationSummary& s) {
         EXPECT_GT(s.inversions, 0u);
         EXPECT_EQ(static_cast<std::uint64_t>(r.InversionCount), s.inversions);
       }},
      {"extra tacho", [](SimulatorFaults& f) { f.extraTacho = 0.1; },
       [](const recording::Recording& r, const SimulationSummary& s) {
         EXPECT_GT(s.extraTacho, 0u);
         EXPECT_EQ(r.ChannelCounts[0], revs + s.extraTacho);
       }},
      {"doubled tacho", [](SimulatorFaults& f) { f.doubledTacho = 0.1; },
       [](const recording::Recording& r, const SimulationSummary& s) {
         EXPECT_GT(s.doubledTacho, 0u);
         EXPECT_EQ(r.ChannelCounts[0], revs + s.doubledTacho);
       }},
      {"jittered tacho", [](SimulatorFaults& f) { f.jitteredTacho = 0.2; },
       [](const recording::Recording& r, const SimulationSummary& s) {
         EXPECT_GT(s.jitteredTacho, 0u);
         EXPECT_EQ(r.ChannelCounts[0], revs);
         // A displaced pulse lengthens one period and shortens the next by up to 2 %;
         // the sweep alone changes the speed by 0.1 % per revolution.
         const auto plot = ComputeTachoSpeed(r, false);
         std::uint64_t jumps = 0;
         for (std::size_t i = 1; i < plot.size(); ++i)
           if (std::abs(plot.rpm[i] / plot.rpm[i - 1] - 1) > 0.005) ++jumps;
         EXPECT_GT(jumps, 0u);
         EXPECT_LE(jumps, 2 * s.jitteredTacho);
       }},
      {"missing blades", [](SimulatorFaults& f) { f.missingBlade = 0.05; },
       [](const recording::Recording& r, const SimulationSummary& s) {
         EXPECT_GT(s.missingBlade, 0u);
         EXPECT_EQ(r.ChannelCounts[1] + r.ChannelCounts[2] + r.ChannelCounts[3],
                   revs * blades * sensors - s.missingBlade);
       }},
      {"spurious blades", [](SimulatorFaults& f) { f.spuriousBlade = 0.05; },
       [](const recording::Recording& r, const SimulationSummary& s) {
         EXPECT_GT(s.spuriousBlade, 0u);
         EXPECT_EQ(r.ChannelCounts[1] + r.ChannelCounts[2] + r.ChannelCounts[3],
                   revs * blades * sensors + s.spuriousBlade);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorParams p = Small();
    // Ending at 4500 rpm makes a slow sweep from the default start, so speed changes between
    // revolutions stay small next to the jitter.
    p.rpmEnd = 4500;
    c.set(p.faults);
    SimulationSummary s;
    auto rec = SimulateRecording(p, &s);
    CountMarks(rec);
    // Set after the census so that ComputeTachoSpeed in the jitter case reads code 0.
    rec.TachoChannel = 0;
    c.check(rec, s);
  }
}

TEST(Simulator, DefaultDemoPicksTheTachoOnChannelOne) {
  SimulatorParams p;
  p.seed = 7;
  auto rec = SimulateRecording(p);
  CountMarks(rec);
  FirstRowAnswer answer;
  // Starting from 9 shows that the 0 seen afterwards comes from the selection and not from the
  // default.
  rec.TachoChannel = 9;
  const auto choice = SelectTachoChannel(rec, answer);
  EXPECT_TRUE(choice.candidateFound);
  EXPECT_FALSE(choice.asked) << "the tacho has clearly the fewest marks";
  EXPECT_EQ(rec.TachoChannel, 0);
  const auto plot = ComputeTachoSpeed(rec, false);
  // The default parameters sweep from 3000 to 9000 rpm, so the extreme points lie at the two ends
  // of that range.
  ASSERT_EQ(plot.size(), p.revolutions - 2);
  const auto [lo, hi] = std::minmax_element(plot.rpm.begin(), plot.rpm.end());
  EXPECT_NEAR(*lo, 3000, 30);
  EXPECT_NEAR(*hi, 9000, 30);
  EXPECT_EQ(plot.slowPoints, 0u);
}

TEST(Simulator, RefusesParametersOutOfRange) {
  struct Case {
    std::function<void(SimulatorParams&)> set;
    const char* message;
  };
  // The sensor-angle case gives two angles while the default has four sensors, as its message
  // states.
  const Case cases[] = {
      {[](SimulatorParams& p) { p.blades = 1; }, "число лопаток: допустимо от 2 до 256 (задано 1)"},
      {[](SimulatorParams& p) { p.sensors = 32; }, "число датчиков лопаток: допустимо от 1 до 31 (задано 32)"},
      {[](SimulatorParams& p) { p.sensorAngles = {10, 20}; }, "задано углов датчиков: 2, датчиков: 4"},
      {[](SimulatorParams& p) { p.rpmEnd = 10; }, "конечная частота вращения, об/мин: допустимо от 60 до 100000 (задано 10)"},
      {[](SimulatorParams& p) { p.faults.inversions = 1.5; },
       "вероятность сбоя «инверсия датирования» должна быть от 0 до 1 (задано 1.5)"},
      {[](SimulatorParams& p) { p.analogRate = 100.5; },
       "частота опроса аналоговых входов должна быть целым числом герц (задано 100.5)"},
      {[](SimulatorParams& p) { p.marks = 300'000'000; },
       "запись не может содержать больше 268435456 отметок (задано 300000000)"},
  };
  for (const auto& c : cases) {
    SimulatorParams p;
    c.set(p);
    // The checks run in the constructor, before any mark is produced.
    EXPECT_TRUE(Throws<recording::RangeError>([&] { Simulator sim(p); }, c.message)) << c.message;
  }
}

TEST(Simulator, FailedWriteLeavesNoFile) {
  SimulatorParams p = Small();
  // blades = 0 is refused before the output file is created, so nothing is left behind.
  p.blades = 0;
  TempFile file;
  EXPECT_TRUE(Throws<recording::RangeError>([&] { WriteSimulatedRecording(file.Name(), p); },
      "число лопаток: допустимо от 2 до 256 (задано 0)"));
  EXPECT_FALSE(std::filesystem::exists(file.Name()));
  EXPECT_TRUE(Throws<recording::FileError>([&] { WriteSimulatedRecording("/nonexistent-dir/x.bld", Small()); },
      "не удалось создать файл «/nonexistent-dir/x.bld»: нет такого файла или каталога"));
}

}  // namespace
