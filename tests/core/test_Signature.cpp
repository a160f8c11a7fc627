/*
 * Exercises the export of a blade signature and of tick files. SaveSignature and ComputeSignature
 * reduce the marks of one channel, grouped into revolutions by the tacho channel, to one float per
 * blade. SaveSignature also writes those floats raw to a file, while SaveTicks writes every mark's
 * tick value in one of three forms. Recordings are built with testing::MakeRecording and put
 * through testing::Census with code 0 as tacho before any export. The cases check how the
 * marks-per-revolution count is rounded, which revolutions are skipped, counter wraps, error
 * messages and file naming.
 */
#include "export/Signature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "EditFixtures.h"
#include "analysis/Inversions.h"
#include "PassportBytes.h"
#include "RecordingBuilder.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

namespace tiprex::export_ {
namespace {

using testing::M;

// Builds a recording from the marks and sets code 0 as the tacho channel before taking the census,
// so every signature test starts from a counted recording with a tacho.
recording::Recording WithCensus(const std::vector<M>& marks) {
  auto rec = testing::MakeRecording(marks);
  rec.TachoChannel = 0;
  testing::Census(rec);
  return rec;
}

// Revolutions of period P from `start`; in each, marks of code 1 at the given fractions.
std::vector<M> Rotor(std::uint32_t start, std::uint32_t P, const std::vector<std::vector<double>>& revolutions) {
  // N revolutions yield N+1 tacho marks, the last one closing the final revolution. Times are
  // added in uint32, so a start near the top wraps the counter. Example: start 1000, P 1'000'000
  // and fraction 0.3 put a code-1 mark at 301000.
  std::vector<M> marks;
  std::uint32_t t = start;
  for (const auto& fractions : revolutions) {
    marks.push_back({0, t});
    for (double f : fractions) marks.push_back({1, t + static_cast<std::uint32_t>(std::llround(f * P))});
    t += P;
  }
  marks.push_back({0, t});
  return marks;
}

std::vector<float> Floats(const std::vector<std::uint8_t>& bytes) {
  // Reinterprets the file as native-order 32-bit floats; the integer division drops a trailing
  // partial value, if there is one.
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

TEST(Signature, UnevenBladesAroundTheDisc) {
  const std::vector<double> blades = {0.1, 0.3, 0.6, 0.8};
  struct Case {
    const char* what;
    std::vector<M> marks;
    std::uint32_t revolutions;
    bool relative = false;  // rewritten to offsets from each revolution's tacho mark first
  };
  // In the skip case K = round(16/4) = 4, so only the two revolutions with exactly four marks
  // count. The counter-wrap case starts 1.5M ticks below the top, so the wrap falls inside the
  // second revolution.
  const Case cases[] = {
      {"one revolution", Rotor(1000, 1'000'000, {blades}), 1},
      {"three, across a counter wrap", Rotor(4294967295u - 1'500'000, 1'000'000, {blades, blades, blades}), 3},
      {"a revolution with one more and one less mark is skipped",
       Rotor(1000, 1'000'000, {blades, {0.1, 0.3, 0.6, 0.8, 0.9}, blades, {0.1, 0.3, 0.6}}), 2},
      // The offsets are then measured from an absolute tacho time (the first revolution's
      // first and last lie on either side of half the counter's range): only arithmetic
      // modulo 2^32 gives the gap across the tacho mark back.
      {"tacho-relative form, offsets on both sides of half the counter",
       Rotor((1u << 31) + 500'000, 1'000'000, {blades, blades}), 2, true},
      {"tacho-relative form, early in the counter", Rotor(1000, 1'000'000, {blades, blades}), 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = WithCensus(c.marks);
    if (c.relative) {
      ASSERT_TRUE(analysis::MakeRelativeToTacho(rec));
    }
    testing::TempDir dir;
    const auto s = SaveSignature(rec, 1, dir.File("sig.shp"));
    EXPECT_EQ(s.revolutions, c.revolutions);
    const auto values = Floats(testing::ReadBytes(dir.File("sig.shp")));
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values, s.values);
    // Blades at 0.1, 0.3, 0.6 and 0.8 of a turn lie 0.3, 0.2, 0.3 and 0.2 of a period after the
    // preceding blade. The first is measured across the tacho mark from the last: 0.1 + 0.2. Minus
    // the even pitch 0.25, these give ±0.05; 2e-7 allows for float rounding.
    const double want[] = {0.05, -0.05, 0.05, -0.05};
    for (int l = 0; l < 4; ++l) EXPECT_NEAR(values[static_cast<std::size_t>(l)], want[l], 2e-7) << l;
  }
}

TEST(Signature, RoundingOfKAndEmptyFiles) {
  testing::TempDir dir;
  // Marks in one of three revolutions: K = round(1/3) = 0, an empty file.
  auto sparse = WithCensus(Rotor(0, 1000, {{0.5}, {}, {}}));
  EXPECT_TRUE(SaveSignature(sparse, 1, dir.File("a.shp")).values.empty());
  ASSERT_TRUE(std::filesystem::exists(dir.File("a.shp")));
  EXPECT_EQ(std::filesystem::file_size(dir.File("a.shp")), 0u);
  // 1 mark over 2 revolutions: 0.5 rounds to even, 0; 3 over 2: 1.5 rounds to 2.
  EXPECT_EQ(ComputeSignature(WithCensus(Rotor(0, 1000, {{0.5}, {}})), 1).values.size(), 0u);
  // Three marks over two revolutions give K = 2. Only the first revolution has two marks, at 0.2
  // and 0.7, so two values come back.
  EXPECT_EQ(ComputeSignature(WithCensus(Rotor(0, 1000, {{0.2, 0.7}, {0.5}})), 1).values.size(), 2u);
}

TEST(Signature, PeriodZeroOrNegativeIsSkipped) {
  // The second revolution closes at its opening time, the third before it.
  auto rec = WithCensus({{0, 1000}, {1, 1250}, {1, 1750}, {0, 2000}, {1, 2100}, {1, 2300}, {0, 2000},
                         {1, 2100}, {1, 2300}, {0, 1990}});
  const auto s = ComputeSignature(rec, 1);
  EXPECT_EQ(s.revolutions, 1u);
  ASSERT_EQ(s.values.size(), 2u);
  EXPECT_FLOAT_EQ(s.values[0], 0.0f);
  EXPECT_FLOAT_EQ(s.values[1], 0.0f);
}

TEST(Signature, FewerThanTwoTachoMarksWriteNothing) {
  testing::TempDir dir;
  // A single tacho mark closes no revolution, so the export throws UnsupportedError without
  // creating the file. The message numbers the channel one higher than the argument.
  auto rec = WithCensus({{0, 1000}, {1, 1500}});
  EXPECT_TRUE(Throws<recording::UnsupportedError>([&] { SaveSignature(rec, 1, dir.File("none.shp")); },
      "сигнатура канала 2: меньше двух тахоотметок, файл не записан"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.shp")));
}

TEST(Ticks, ThreeForms) {
  // The marks carry codes 3, 0 and 41, yet each one gives just its Ticks value, in mark order.
  auto rec = testing::MakeRecording({{3, 5}, {0, 4'000'000'000u}, {41, 7}});
  testing::TempDir dir;
  struct Case {
    TicksForm form;
    std::vector<std::uint8_t> bytes;
  };
  // Text form writes decimals each ended by CR LF, 1+2+10+2+1+2 = 18 bytes. Integer form writes
  // four little-endian bytes per value: 4'000'000'000 = 0xEE6B2800 gives 00 28 6B EE. Real form
  // writes native 8-byte doubles.
  const std::string text = "5\r\n4000000000\r\n7\r\n";
  std::vector<std::uint8_t> real(24);
  const double d[3] = {5, 4'000'000'000.0, 7};
  std::memcpy(real.data(), d, 24);
  const Case cases[] = {
      {TicksForm::Text, {text.begin(), text.end()}},
      {TicksForm::Integer, {5, 0, 0, 0, 0x00, 0x28, 0x6B, 0xEE, 7, 0, 0, 0}},
      {TicksForm::Real, real},
  };
  for (const auto& c : cases) {
    SaveTicks(rec, c.form, dir.File("t.tck"));
    EXPECT_EQ(testing::ReadBytes(dir.File("t.tck")), c.bytes) << static_cast<int>(c.form);
  }
  EXPECT_EQ(text.size(), 18u);
  // The two answers select the form: in the pairs checked, a true first answer gives text,
  // otherwise the second answer chooses real over integer.
  EXPECT_EQ(TicksFormOfAnswers(true, true), TicksForm::Text);
  EXPECT_EQ(TicksFormOfAnswers(false, true), TicksForm::Real);
  EXPECT_EQ(TicksFormOfAnswers(false, false), TicksForm::Integer);
}

TEST(Ticks, UnwritableFileIsReportedAndOldFileKept) {
  auto rec = testing::MakeRecording({{0, 5}});
  testing::TempDir dir;
  // A missing directory makes the file creation fail, reported as FileError with the full path;
  // the signature export fails the same way.
  EXPECT_TRUE(Throws<recording::FileError>([&] { SaveTicks(rec, TicksForm::Text, dir.File("no/such/dir/t.tck")); },
      "не удалось создать файл «" + dir.File("no/such/dir/t.tck") + "»: нет такого файла или каталога"));
  EXPECT_TRUE(Throws<recording::FileError>([&] { SaveSignature(WithCensus(Rotor(0, 1000, {{0.5}})), 1, dir.File("no/such/dir/s.shp")); },
      "не удалось создать файл «" + dir.File("no/such/dir/s.shp") + "»: нет такого файла или каталога"));
}

TEST(ExportNames, ProposedNamesAndExtensions) {
  EXPECT_EQ(SignatureProposedName(12), "signatureCh12");
  // WithExtension replaces an existing extension and appends one when the name has none.
  EXPECT_EQ(WithExtension("/data/run 5.txt", ".shp"), "/data/run 5.shp");
  EXPECT_EQ(WithExtension("run", ".tck"), "run.tck");
  // The proposed tick file name accepted as it is keeps its one extension.
  EXPECT_EQ(WithExtension(std::string("/data/") + kTicksProposedName, ".tck"), "/data/.tck");
  // A name that is only an extension is kept when it matches the wanted one ignoring case, and
  // otherwise gets the new extension appended.
  EXPECT_EQ(WithExtension("/data/.TCK", ".tck"), "/data/.TCK");
  EXPECT_EQ(WithExtension("/data/.shp", ".tck"), "/data/.shp.tck");
  EXPECT_STREQ(kTicksFilter, "Tickes files (*.tck)|*.tck");
  EXPECT_STREQ(kTicksRealQuestion, "Преобразовать в вешественный?");
}

}  // namespace
}  // namespace tiprex::export_
