/*
 * Turns a sampled probe signal into tick-stamped marks and merges them into a recording, and these
 * tests pin down each stage. The stages are parsing the sampling frequency into ticks per sample,
 * decoding raw double or single samples, detecting passages, and merging the produced marks into a
 * recording or building a new one. Expected ticks follow from sample k sitting at (k + 1) ×
 * ticksPerSample with the crossing interpolated between samples. A real probe file checks the
 * whole path against reference arrivals.
 */
#include "analysis/SensorFill.h"

#include <cstring>

#include <gtest/gtest.h>

#include "PassportBytes.h"
#include "RecordingBuilder.h"
#include "recording/Errors.h"
#include "recording/RecordingFiles.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

namespace tiprex::analysis {
namespace {

using recording::TIndex;

// Only the tick values are compared; channel and marker are checked separately.
std::vector<std::uint32_t> TicksOf(const std::vector<TIndex>& marks) {
  std::vector<std::uint32_t> v;
  for (const auto& m : marks) v.push_back(m.Ticks);
  return v;
}

TEST(SensorFill, DetectionCases) {
  struct Case {
    const char* what;
    std::vector<float> samples;
    std::uint32_t ticksPerSample;
    std::vector<std::uint32_t> ticks;
  };
  const std::vector<float> step{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  // Halfway between samples 9 and 10 is position 10.5, so 10.5 × 400 = 4200, 10.5 × 5 = 52.5 → 52
  // and 10.5 × 1 → 10; three quarters into 1..2 gives 2.75 × 400 = 1100.
  const Case cases[] = {
      {"constant signal: no strict crossing after the mean is gone", {2.5f, 2.5f, 2.5f, 2.5f}, 400, {}},
      {"halfway between samples 9 and 10 at 100 kHz", step, 400, {4200}},
      {"5 ticks per sample: 2.5 rounds to even", step, 5, {52}},
      {"1 tick per sample: 0.5 rounds to even", step, 1, {10}},
      {"small crossings between two excursions above a quarter of the peak do not count",
       {4, -4, 0.5f, -0.5f, 0.5f, -0.5f, 4, -4}, 400, {600, 3000}},
      {"a descent through an exact 0 is no crossing; the next strict one, in the last pair, is",
       {4, 0, -4, 4, -4}, 400, {1800}},
      {"the mean is removed first", {105, 105, 95, 95}, 400, {1000}},
      {"a crossing three quarters into the interval", {3, 3, -1, -1, -1, -1, -1, -1}, 400, {1100}},
      {"a single sample has no pair", {1}, 400, {}},
      {"no samples", {}, 400, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every mark is expected to carry the channel passed here and marker 0.
    const auto marks = DetectSensorPassages(c.samples, c.ticksPerSample, 7);
    EXPECT_EQ(TicksOf(marks), c.ticks);
    for (const auto& m : marks) {
      EXPECT_EQ(m.Ch, 7);
      EXPECT_EQ(m.Marker, 0);
    }
  }
}

TEST(SensorFill, DetectionPastTheTickRangeAddsNoMark) {
  // 1 Hz: 40 000 000 ticks per sample; the accumulator passes 2^31 - 1 at sample 53,
  // after a passage was found at sample 1.
  std::vector<float> s(100, -1.0f);
  // Two high samples make one passage between samples 1 and 2 before the overflow point.
  s[0] = s[1] = 60.0f;
  // The whole call throws rather than returning the passage it already found.
  EXPECT_TRUE(Throws<recording::OverflowError>([&] { (void)DetectSensorPassages(s, TicksPerSample(1), 0); },
      "время отсчёта 53 превышает 2147483647 тиков"));
}

TEST(SensorFill, FrequencyMustBeAPositiveIntegerUpTo40MHz) {
  const std::pair<const char*, std::int64_t> good[] = {{"100000", 100000}, {"500000", 500000}, {"1", 1},
                                                       {"40000000", 40000000}};
  for (const auto& [text, hz] : good) EXPECT_EQ(ParseSensorFrequency(text), hz) << text;
  // Rejected forms include empty text, zero, a sign, one above the limit, decimal point or comma,
  // exponent, letters, a leading blank and a value too large for 64 bits.
  for (const char* bad : {"", "0", "-100", "40000001", "100000.5", "100000,0", "1e5", "abc", " 100", "9999999999999999999"}) {
    EXPECT_TRUE(Throws<recording::RangeError>([&] { ParseSensorFrequency(bad); },
        "частота дискретизации «" + std::string(bad) + "» должна быть целым числом герц от 1 до 40000000")) << bad;
  }
  // Ticks per sample is 40 000 000 divided by the frequency, so 100 kHz gives 400.
  EXPECT_EQ(TicksPerSample(100000), 400u);
  EXPECT_EQ(TicksPerSample(300000), 133u);  // the fraction is discarded
  EXPECT_EQ(TicksPerSample(40000000), 1u);
  EXPECT_TRUE(Throws<recording::RangeError>([&] { TicksPerSample(0); },
      "частота дискретизации 0 Гц вне диапазона 1..40000000"));
  EXPECT_EQ(ParseSensorSampleKind("double"), SensorSampleKind::Double);
  EXPECT_TRUE(Throws<recording::RangeError>([&] { ParseSensorSampleKind("int"); },
      "форма представления «int» не double и не single"));
}

TEST(SensorFill, DecodingTakesWholeSamplesUpToTheLimit) {
  const double d[2] = {1.0 / 3.0, -2.5};
  // 16 bytes of doubles plus 5 spare: as singles the same 21 bytes give 5 whole samples.
  std::vector<std::uint8_t> bytes(sizeof d + 5);  // 5 trailing bytes are ignored
  std::memcpy(bytes.data(), d, sizeof d);
  EXPECT_EQ(DecodeSensorSignal(bytes, SensorSampleKind::Double), (std::vector<float>{1.0f / 3.0f, -2.5f}));
  EXPECT_EQ(DecodeSensorSignal(bytes, SensorSampleKind::Single).size(), 5u);

  // 3 trailing bytes do not make a sample, so this is exactly the limit; one more byte makes a
  // whole sample past it.
  std::vector<std::uint8_t> big(kMaxSensorSamples * 4 + 3);
  EXPECT_EQ(DecodeSensorSignal(big, SensorSampleKind::Single).size(), kMaxSensorSamples);
  big.resize(big.size() + 1);
  EXPECT_TRUE(Throws<recording::OverflowError>([&] { DecodeSensorSignal(big, SensorSampleKind::Single); },
      "в файле сигнала 1000002 отсчётов, допустимо не более 1000001"));
  // A file that long is refused by its size, the same way.
  testing::TempDir dir;
  // The file is rejected by its length alone, before any sample is decoded.
  const std::string name = dir.Write("long.f64", std::vector<std::uint8_t>((kMaxSensorSamples + 1) * 8));
  EXPECT_TRUE(Throws<recording::OverflowError>([&] { ReadSensorSignal(name, SensorSampleKind::Double); },
      "в файле сигнала 1000002 отсчётов, допустимо не более 1000001"));
}

TEST(SensorFill, MergeKeepsRawTickOrderWithProducedMarksFirstOnEqualTicks) {
  struct Case {
    const char* what;
    std::vector<testing::M> old;
    std::vector<std::uint32_t> produced;
    std::vector<std::pair<int, std::uint32_t>> result;  // (code, ticks)
  };
  const Case cases[] = {
      {"interleaved, equal ticks", {{5, 100}, {5, 200}, {5, 300}}, {50, 200, 400},
       {{2, 50}, {5, 100}, {2, 200}, {5, 200}, {5, 300}, {2, 400}}},
      {"all produced after", {{5, 100}}, {150, 160}, {{5, 100}, {2, 150}, {2, 160}}},
      {"all produced before", {{5, 100}, {6, 200}}, {10}, {{2, 10}, {5, 100}, {6, 200}}},
      // Analog marks carry samples, not time, yet their bytes compare as ticks like any
      // other mark's: sample words that read as 0 ticks let a produced mark pass them.
      {"analog marks compare by their bytes", {{5, 100}, {40, 0}}, {10}, {{5, 100}, {40, 0}, {2, 10}}},
      // Raw unsigned comparison: a wrapped recording is not unwrapped.
      {"raw ticks across a wrap", {{0, 4294967000u}, {0, 1000}}, {500}, {{2, 500}, {0, 4294967000u}, {0, 1000}}},
      {"into an empty recording", {}, {1, 2}, {{2, 1}, {2, 2}}},
      {"nothing produced", {{5, 100}}, {}, {{5, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = testing::MakeRecording(c.old);
    std::vector<TIndex> produced;
    // The 0x80 bit set in the first field is expected to survive the merge, which the B1RCh check
    // below confirms.
    for (auto t : c.produced) produced.push_back(TIndex{0x80, 0, t});  // the flag bit survives
    MergeProducedMarks(rec, produced, 2);
    ASSERT_EQ(rec.MarkCount, c.result.size());
    // Each mark occupies 6 bytes, so the stored size follows the mark count.
    EXPECT_EQ(rec.Size(), 6 * c.result.size());
    for (std::size_t k = 0; k < c.result.size(); ++k) {
      EXPECT_EQ(rec.Marks()[k].RCh(), c.result[k].first) << k;
      EXPECT_EQ(rec.Marks()[k].Ticks, c.result[k].second) << k;
      if (c.result[k].first == 2) {
        EXPECT_TRUE(rec.Marks()[k].B1RCh());
      }
    }
  }
  auto rec = testing::MakeRecording({{5, 100}});
  // Code 34 is shown to the user as channel 35; the failed merge leaves the recording's one mark
  // in place.
  EXPECT_TRUE(Throws<recording::RangeError>([&] { MergeProducedMarks(rec, std::vector<TIndex>{TIndex{}}, 34); },
      "канал 35 нельзя заполнить: допустимы каналы 1..34"));
  EXPECT_EQ(rec.MarkCount, 1u);
}

TEST(SensorFill, WithoutALoadedRecordingTheResultIsTheDefaultPassportAndTheNewChannel) {
  recording::Recording rec;
  std::vector<TIndex> produced;
  for (std::uint32_t k = 1; k <= 30; ++k) produced.push_back(TIndex{0, 0, k * 1000});
  // With no recording loaded, the fill builds one: the default 48-byte passport followed by 30
  // marks of 6 bytes.
  const auto result = FillChannelFromSignal(rec, produced, 3, AfterLoadOptions{});
  EXPECT_EQ(rec.PassportLength, 48u);
  EXPECT_EQ(rec.MarkCount, 30u);
  EXPECT_EQ(rec.Size(), 48u + 180u);
  const auto def = recording::DefaultPassportBytes();
  EXPECT_EQ(std::memcmp(rec.Data(), def.data(), def.size()), 0);
  EXPECT_EQ(rec.ChannelCounts[3], 30u);
  EXPECT_EQ(rec.TachoChannel, 3);  // the only channel with marks
  EXPECT_EQ(rec.TachoCount(), 30u);
  // A speed result is produced because the new channel also becomes the tacho channel.
  EXPECT_FALSE(result.speed.rpm.empty());
}

// The real eddy-current probe signal (500 kHz, 80 ticks per sample): five blade passages
// about 10 ms apart at 1200 rpm. Reference arrivals from an independent double-precision
// evaluation of the same rule; the file's singles may move a crossing by a tick.
TEST(SensorFill, RealProbeSignalGivesFiveArrivalsTenMillisecondsApart) {
  const std::uint32_t reference[] = {101590, 502241, 900519, 1302736, 1703321};
  // 500 kHz gives 80 ticks per sample, so 400 000 ticks between arrivals is 10 ms at 40 MHz.
  const auto tps = TicksPerSample(ParseSensorFrequency("500000"));
  std::vector<std::vector<TIndex>> results;
  for (auto [file, kind] : {std::pair{"sensor_ch2.f64", SensorSampleKind::Double},
                            std::pair{"sensor_ch2.f32", SensorSampleKind::Single}}) {
    const auto samples = ReadSensorSignal(std::string(TIPREX_TEST_DATA) + "/" + file, kind);
    ASSERT_EQ(samples.size(), 26250u);
    results.push_back(DetectSensorPassages(samples, tps, 1));
    const auto& marks = results.back();
    ASSERT_EQ(marks.size(), 5u) << file;
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_NEAR(static_cast<double>(marks[k].Ticks), reference[k], 1.0) << file << " arrival " << k;
      if (k > 0) {
        EXPECT_NEAR(marks[k].Ticks - marks[k - 1].Ticks, 400000.0, 5000.0);
      }
    }
  }
  // The double and single files must give identical ticks, not just ticks within the tolerance.
  EXPECT_EQ(TicksOf(results[0]), TicksOf(results[1]));

  // Filled into user channel 2 of the probe recording, the arrivals sit among its marks
  // in tick order and the rest of the recording is untouched.
  recording::Recording rec;
  AfterLoadOptions options;
  options.forcedTacho = 0;
  recording::OpenPlainRecording(rec, std::string(TIPREX_TEST_DATA) + "/ch3_probe1.bld");
  // The recording is processed before filling, and the channel counts are taken from that
  // processed state so that the differences below count only the five added marks.
  ProcessLoadedRecording(rec, options);
  const auto before = rec.ChannelCounts;
  FillChannelFromSignal(rec, results[0], 2, options);
  EXPECT_EQ(rec.ChannelCounts[2], before[2] + 5);
  EXPECT_EQ(rec.ChannelCounts[0], before[0]);
  EXPECT_EQ(rec.ChannelCounts[1], before[1]);
  std::vector<std::uint32_t> filled;
  // Reading code-2 marks in recording order checks both that the arrivals were placed by tick and
  // that no other code-2 mark was disturbed.
  for (const auto& m : rec.MarkSpan())
    if (m.RCh() == 2) filled.push_back(m.Ticks);
  EXPECT_EQ(filled, TicksOf(results[0]));
}

}  // namespace
}  // namespace tiprex::analysis
