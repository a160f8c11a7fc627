#include "analysis/EditCommandTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EditFixtures.h"
#include "GateFixtures.h"
#include "PassportBytes.h"
#include "ReferenceEdits.h"
#include "SimulatedRecording.h"
#include "analysis/AngleGates.h"
#include "analysis/ChannelOps.h"
#include "analysis/ChannelStatistics.h"
#include "analysis/GateProcessing.h"
#include "analysis/Inversions.h"
#include "analysis/RegionEdits.h"
#include "analysis/Simulator.h"
#include "analysis/TachoCorrection.h"
#include "analysis/TachoSpeed.h"
#include "analysis/ThinShift.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

using namespace tiprex;
using namespace tiprex::analysis;
using recording::Recording;
namespace tt = tiprex::testing;
using tt::Clone;

namespace {

// Two recordings are the same recording: same bytes, same counters.
::testing::AssertionResult SameRecording(const Recording& a, const Recording& b) {
  if (a.MarkCount != b.MarkCount)
    return ::testing::AssertionFailure() << "MarkCount " << a.MarkCount << " vs " << b.MarkCount;
  if (a.Size() != b.Size()) return ::testing::AssertionFailure() << "Size " << a.Size() << " vs " << b.Size();
  if (std::memcmp(a.Data(), b.Data(), a.Size()) != 0) {
    std::uint32_t i = 0;
    while (i < a.MarkCount && std::memcmp(a.Marks() + i, b.Marks() + i, 6) == 0) ++i;
    return ::testing::AssertionFailure() << "first differing mark " << i << ": ch " << int(a.Marks()[i].Ch) << " ticks "
                                         << a.Marks()[i].Ticks << " vs ch " << int(b.Marks()[i].Ch) << " ticks "
                                         << b.Marks()[i].Ticks;
  }
  for (int c = 0; c < recording::kCountedCodes; ++c)
    if (a.ChannelCounts[c] != b.ChannelCounts[c])
      return ::testing::AssertionFailure() << "ChannelCounts[" << c << "] " << a.ChannelCounts[c] << " vs "
                                           << b.ChannelCounts[c];
  if (a.TachoCount() != b.TachoCount())
    return ::testing::AssertionFailure() << "TachoCount " << a.TachoCount() << " vs " << b.TachoCount();
  return ::testing::AssertionSuccess();
}

struct Differential {
  std::string name;
  std::function<void(Recording&)> linear;
  std::function<void(Recording&)> reference;
};

// The commands with parameters drawn from the recording's seed.
std::vector<Differential> Commands(const Recording& rec, tt::SplitMix& rng) {
  const auto code = [&] { return static_cast<std::uint8_t>(rng.Below(6)); };
  const std::uint8_t any = static_cast<std::uint8_t>(rng.Chance(16384) ? 32 + rng.Below(2) : rng.Below(6));
  const std::uint8_t thin = code(), shift = code(), copy = code(), move = code();
  const std::uint8_t analog = static_cast<std::uint8_t>(40 + rng.Below(4));
  const std::int32_t factor = static_cast<std::int32_t>(1 + rng.Below(5));
  const int deep = static_cast<int>(rng.Below(5)) - 1;
  const double ratio = (static_cast<double>(rng.Below(2001)) - 1000.0) / 1000.0;
  const double tachoMarks = rec.ChannelCounts[rec.TachoChannel];
  const double revMin = rng.Below(static_cast<std::uint32_t>(tachoMarks) + 3) + rng.Below(100) / 100.0;
  const double revMax = revMin + rng.Below(static_cast<std::uint32_t>(tachoMarks) + 3);
  const double origin = ComputeTachoSpeed(rec, true).TimeOrigin;
  const double timeMin = (static_cast<double>(rng.Below(2000)) - 100.0) / 100.0;
  const double timeMax = timeMin + rng.Below(3000) / 100.0;
  return {
      {"tacho1", [](Recording& r) { RemoveExtraTachoMarks(r); }, [](Recording& r) { reference::RemoveExtraTachoMarks(r); }},
      {"tacho2", [](Recording& r) { CenterTachoMarks(r); }, [](Recording& r) { reference::CenterTachoMarks(r); }},
      {"tacho3", [](Recording& r) { RemoveDoubledTachoMarks(r); },
       [](Recording& r) { reference::RemoveDoubledTachoMarks(r); }},
      {"tacho4 deep " + std::to_string(deep), [=](Recording& r) { SmoothTachoMarks(r, deep); },
       [=](Recording& r) { reference::SmoothTachoMarks(r, deep); }},
      {"tails", [](Recording& r) { RemoveTails(r); }, [](Recording& r) { reference::RemoveTails(r); }},
      {"thin " + std::to_string(thin) + "/" + std::to_string(factor), [=](Recording& r) { ThinChannel(r, thin, factor); },
       [=](Recording& r) { reference::ThinChannel(r, thin, factor); }},
      {"shift tacho " + std::to_string(ratio), [=](Recording& r) { ShiftTacho(r, ratio); },
       [=](Recording& r) { reference::ShiftTacho(r, ratio); }},
      {"shift " + std::to_string(shift), [=](Recording& r) { ShiftChannel(r, shift, ratio); },
       [=](Recording& r) { reference::ShiftChannel(r, shift, ratio); }},
      {"rearrange", [](Recording& r) { RearrangeInversions(r); }, [](Recording& r) { reference::RearrangeInversions(r); }},
      {"relative", [](Recording& r) { MakeRelativeToTacho(r); }, [](Recording& r) { reference::MakeRelativeToTacho(r); }},
      {"delete " + std::to_string(any), [=](Recording& r) { DeleteChannelMarks(r, any); },
       [=](Recording& r) { reference::DeleteChannelMarks(r, any); }},
      {"delete analog " + std::to_string(analog), [=](Recording& r) { DeleteChannelMarks(r, analog); },
       [=](Recording& r) { reference::DeleteChannelMarks(r, analog); }},
      {"copy " + std::to_string(copy), [=](Recording& r) { CopyChannelMarks(r, copy, 33); },
       [=](Recording& r) { reference::CopyChannelMarks(r, copy, 33); }},
      {"move to " + std::to_string(move), [=](Recording& r) { MoveChannelMarks(r, 33, move); },
       [=](Recording& r) { reference::MoveChannelMarks(r, 33, move); }},
      {"truncate revolutions " + std::to_string(revMin) + ".." + std::to_string(revMax),
       [=](Recording& r) { TruncateToRevolutions(r, revMin, revMax); },
       [=](Recording& r) { reference::TruncateToRevolutions(r, revMin, revMax); }},
      {"truncate time " + std::to_string(timeMin) + ".." + std::to_string(timeMax),
       [=](Recording& r) { TruncateToTime(r, timeMin, timeMax, origin); },
       [=](Recording& r) { reference::TruncateToTime(r, timeMin, timeMax, origin); }},
  };
}

tt::SimulationOptions Options(std::uint64_t seed) {
  tt::SplitMix rng(seed * 7919);
  tt::SimulationOptions o;
  o.seed = seed;
  o.marks = 300 + rng.Below(3000);
  o.channels = 1 + static_cast<int>(rng.Below(5));
  o.blades = 1 + static_cast<int>(rng.Below(8));
  o.tacho = static_cast<std::uint8_t>(rng.Below(3));
  o.period = 200'000 + rng.Below(3'000'000);
  o.start = rng.Chance(32768) ? 4'294'967'295u - rng.Below(20'000'000) : rng.Below(1'000'000);
  // Some recordings are clean, some are riddled with faults.
  const std::uint32_t scale = rng.Below(4);
  o.extraTacho *= scale;
  o.doubledTacho *= scale;
  o.jitteredTacho *= scale;
  o.inversion *= scale;
  o.analog *= scale;
  o.head = static_cast<int>(rng.Below(6));
  o.tail = static_cast<int>(rng.Below(6));
  return o;
}

// Every command, each on a fresh copy of `original`, gives the same bytes and counters
// through the linear implementation and the step-by-step transcription.
void ExpectEachCommandMatches(const Recording& original, std::uint64_t seed) {
  tt::SplitMix rng(seed);
  for (const auto& cmd : Commands(original, rng)) {
    Recording linear = Clone(original), literal = Clone(original);
    cmd.linear(linear);
    cmd.reference(literal);
    EXPECT_TRUE(SameRecording(linear, literal)) << "seed " << seed << ", " << cmd.name;
  }
}

TEST(EditDifferential, EachCommandMatchesTheStepByStepDescription) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    Recording original = tt::SimulateRecording(Options(seed));
    tt::Census(original);
    ExpectEachCommandMatches(original, seed);
  }
}

TEST(EditDifferential, SimulatorRecordingsMatch) {
  // The project's rotor simulator: uneven blades, a speed sweep, a passport, analog
  // inputs 40 and 41, and its own tacho and dating faults.
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    analysis::SimulatorParams p;
    p.seed = seed;
    p.revolutions = 0;
    p.marks = 4000;
    p.blades = 6;
    p.sensors = 3;
    p.analogRate = 3000;
    p.faults.extraTacho = 0.05;
    p.faults.doubledTacho = 0.05;
    p.faults.jitteredTacho = 0.05;
    p.faults.tachoJitterFraction = 0.1;
    p.faults.inversions = 0.01;
    Recording original = analysis::SimulateRecording(p);
    tt::Census(original);
    ExpectEachCommandMatches(original, seed);
  }
}

TEST(EditDifferential, SequencesOfCommandsMatch) {
  // Later commands see what earlier ones left: stale counters, moved and removed marks.
  for (std::uint64_t seed = 100; seed < 140; ++seed) {
    Recording linear = tt::SimulateRecording(Options(seed));
    tt::Census(linear);
    Recording literal = Clone(linear);
    tt::SplitMix rng(seed);
    std::string trail;
    for (int step = 0; step < 5; ++step) {
      const auto cmds = Commands(linear, rng);
      const auto& cmd = cmds[rng.Below(static_cast<std::uint32_t>(cmds.size()))];
      trail += cmd.name + "; ";
      cmd.linear(linear);
      cmd.reference(literal);
      ASSERT_TRUE(SameRecording(linear, literal)) << "seed " << seed << ": " << trail;
    }
  }
}

}  // namespace

namespace {

Recording SmallRecording() {
  Recording rec = tt::MakeRecording({{0, 100}, {3, 150}, {0, 200}, {3, 250}, {0, 300}, {3, 350}, {0, 400}});
  tt::Census(rec);
  return rec;
}

// Each command says what it changed: the census rebuilt (the handler's recount happens
// inside), tacho marks, the order of the marks, the channels touched.
TEST(RunEditCommand, EachCommandReportsWhatItChanged) {
  struct Case {
    const char* step;
    bool recounted, tacho, order, changed;
    std::vector<int> channels;
  };
  const Case cases[] = {
      {"tacho1", true, false, false, false, {}},  // four even revolutions: nothing extra
      {"tacho2", true, false, false, false, {}},
      {"tacho3", true, true, false, true, {0}},  // the last mark always goes
      {"tacho4", true, false, false, false, {}},  // a window of five needs five tacho marks
      {"flush", false, false, false, false, {}},
      {"thin:4:2", false, false, false, true, {3, 32}},
      {"shift-tacho:0", true, false, false, false, {}},
      {"shift-tacho:100", true, true, false, true, {0}},
      {"shift:4:0", false, false, false, false, {}},
      {"shift:4:100", false, false, false, true, {3}},
      {"rearrange", true, false, false, false, {}},
      {"relative", false, false, false, true, {3}},
      {"delete-channel:4", false, false, false, true, {3}},
      {"delete-channel:1", false, true, false, true, {0}},
      {"clear:4", false, false, false, true, {3}},
      {"copy-to-34:4", false, false, false, true, {33}},
      {"move-from-34:4", false, false, false, false, {}},
      {"truncate:1:3", true, true, false, true, {0, 3}},
      // Blade marks at half a revolution: 3315.95 mm of the default 2111 mm stage.
      {"region-move33:4:3000:3400", false, false, false, true, {3, 32}},
      {"region-delete:4:3316:4000", false, false, false, false, {}},
      {"clear33", false, false, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Recording rec = SmallRecording();
    rec.InversionCount = -1;  // only a recount puts it right
    const EditEffect e = RunEditCommand(rec, ParseEditStep(c.step, EditSettings{}), EditSettings{}, 0.0);
    EXPECT_EQ(rec.InversionCount != -1, c.recounted);
    EXPECT_EQ(e.recounted, c.recounted);
    EXPECT_EQ(e.tachoChanged, c.tacho);
    EXPECT_EQ(e.orderChanged, c.order);
    EXPECT_EQ(e.marksChanged, c.changed);
    EXPECT_FALSE(e.refused);
    std::vector<int> touched;
    for (int code = 0; code < recording::kCountedCodes; ++code)
      if (e.channels.test(static_cast<std::size_t>(code))) touched.push_back(code);
    EXPECT_EQ(touched, c.channels);
  }
}

// The count a step reports is the marks it really changed: a shift by nothing, thinning
// channel 33 into itself and the conversion to offsets say so.
TEST(RunEditCommand, ReportedCountsAreTheMarksChanged) {
  const struct {
    const char* step;
    std::uint32_t marks;
    bool changed;
  } cases[] = {
      {"relative", 5, true},  // the five marks between the first and the last tacho mark
      {"shift:4:0", 0, false},
      {"shift:4:100", 3, true},
      {"thin:4:2", 1, true},
      {"thin:33:2", 0, false},
      // Less than a tick in every revolution (100 ticks; 0.001 mm of 6632 mm).
      {"shift-tacho:0.001", 0, false},
      {"shift:4:0.001", 0, false},
      {"shift-tacho:100", 4, true},
      // A statistics channel moved or merged into itself.
      {"region-move33:33:0:7000", 0, false},
      {"region-merge33:33:0:7000", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Recording rec = tt::MakeRecording({{0, 100}, {3, 150}, {32, 160}, {0, 200}, {3, 250}, {32, 260}, {0, 300},
                                       {3, 350}, {0, 400}});
    tt::Census(rec);
    const Recording before = Clone(rec);
    const EditEffect e = RunEditCommand(rec, ParseEditStep(c.step, EditSettings{}), EditSettings{}, 0.0);
    EXPECT_FALSE(e.refused) << e.message;
    EXPECT_EQ(e.marks, c.marks);
    EXPECT_EQ(e.marksChanged, c.changed);
    EXPECT_EQ(SameRecording(rec, before), !c.changed);
  }
  // Channel 34 "copied" into itself is emptied: nothing is copied, its marks are gone.
  Recording rec = tt::MakeRecording({{0, 100}, {33, 150}, {33, 160}, {0, 200}});
  tt::Census(rec);
  const EditEffect e = RunEditCommand(rec, ParseEditStep("copy-to-34:34", EditSettings{}), EditSettings{}, 0.0);
  EXPECT_EQ(rec.MarkCount, 2u);
  EXPECT_EQ(e.marks, 2u);
  EXPECT_TRUE(e.marksChanged);
}

TEST(RunEditCommand, MessagesAndRefusals) {
  Recording noTacho = tt::MakeRecording(tt::Channel(3, {1, 2, 3}));
  tt::Census(noTacho);
  const EditEffect o = RunEditCommand(noTacho, MakeEditStep("flush"), EditSettings{}, 0.0);
  EXPECT_FALSE(o.marksChanged);
  EXPECT_TRUE(o.refused);
  EXPECT_EQ(o.message, "В записи нет ни одной отметки тахоканала 1: хвосты не удалены");
  EXPECT_EQ(noTacho.MarkCount, 3u);

  const EditEffect t = RunEditCommand(noTacho, MakeEditStep("truncate", RangeParams{5, 9}), EditSettings{}, 0.0);
  EXPECT_FALSE(t.marksChanged);
  EXPECT_TRUE(t.refused);
  EXPECT_EQ(t.message, "Усечение не выполнено: обороты 5 – 9 не задают участка записи");

  // The thinning of the tacho channel changes tacho marks (the window replots).
  Recording rec = tt::MakeRecording({{0, 100}, {0, 200}, {0, 300}});
  tt::Census(rec);
  const EditEffect th = RunEditCommand(rec, MakeEditStep("thin", ThinParams{0, 2}), EditSettings{}, 0.0);
  EXPECT_TRUE(th.tachoChanged);
  EXPECT_EQ(rec.TachoCount(), 2u);

  EXPECT_TRUE(Throws<recording::RangeError>([&] { RunEditCommand(rec, MakeEditStep("delete-analog", ChannelParams{34}), EditSettings{}, 0.0); },
      kNoAnalogRowMessage));

  // A diameter of 0 leaves no circle to divide the shift by.
  EditSettings flat;
  flat.diameterMm = 0;
  EXPECT_TRUE(Throws<recording::RangeError>([&] { RunEditCommand(rec, MakeEditStep("shift-tacho", ShiftParams{1}), flat, 0.0); },
      "Длина окружности должна быть положительной, задана 0"));
}

// A gate file with one permitting gate on channel code 3, written once for the tests.
const std::string& SampleGateFile() {
  static const tt::TempDir dir;
  static const std::string name = [] {
    TAngleGates list;
    list.AddGt(tt::MakeGate(3, 0, 1, 0.2f, 0.6f));
    list.Gates2File(dir.File("sample.gts"), "", "");
    return dir.File("sample.gts");
  }();
  return name;
}

// A field value for each placeholder of the step syntax.
std::string Sample(const std::string& field) {
  if (field == "FILE") return SampleGateFile();
  if (field == "CH") return "4";
  if (field == "CODE") return "41";
  if (field == "D") return "2";
  if (field == "S") return "1,5";
  if (field == "MIN") return "1";
  if (field == "MAX") return "3";
  if (field == "DEEP]") return "1";
  return field;
}

// The table drives the step parser: each row's own syntax, filled in, parses back to that
// row with its parameter shape and runs; a field too many is refused with the syntax.
TEST(EditCommandTable, EveryRowParsesItsOwnSyntaxAndRuns) {
  std::vector<std::string_view> names;
  for (const EditCommandInfo& row : EditCommandTable()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(row.build && row.run);
    EXPECT_EQ(row.syntax().substr(0, row.name.size()), row.name);
    EXPECT_FALSE(row.usage.empty());
    EXPECT_FALSE(row.caption.empty());
    EXPECT_EQ(std::count(names.begin(), names.end(), row.name), 0);
    names.push_back(row.name);
    EXPECT_EQ(FindEditCommand(row.name), &row);

    std::string text(row.name);
    std::string syntax = row.syntax();
    for (std::size_t at = syntax.find(':'); at != std::string::npos;) {
      const std::size_t next = syntax.find(':', at + 1);
      text += ":" + Sample(syntax.substr(at + 1, next == std::string::npos ? next : next - at - 1));
      at = next;
    }
    const EditStep step = ParseEditStep(text, EditSettings{});
    EXPECT_EQ(step.command, &row) << text;
    EXPECT_EQ(step.params.index(), row.defaults.index()) << text;
    Recording rec = SmallRecording();
    EXPECT_NO_THROW(RunEditCommand(rec, step, EditSettings{}, 0.0)) << text;

    // A field too many is refused with the syntax; a file name as the last field takes
    // it in, and names a file that does not exist.
    const bool textLast = !row.params.empty() && row.params.back().kind == ParamKind::Text;
    const std::string expected = textLast
                                     ? "шаг «" + text + ":7»: не удалось открыть файл «" + SampleGateFile() + ":7»"
                                     : "шаг «" + text + ":7»: ожидается " + row.syntax();
    const auto parse = [&] { ParseEditStep(text + ":7", EditSettings{}); };
    EXPECT_TRUE(textLast ? Throws<recording::FileError>(parse, expected, ::tiprex::testing::Match::Beginning)
                         : Throws<recording::RangeError>(parse, expected, ::tiprex::testing::Match::Beginning))
        << text;
  }
  EXPECT_EQ(FindEditCommand("bogus"), nullptr);
  EXPECT_TRUE(Throws<std::logic_error>([&] { MakeEditStep("bogus"); }, "no editing command bogus"));
  EXPECT_TRUE(Throws<std::logic_error>([&] { MakeEditStep("thin", ShiftParams{1}); },
      "editing command thin takes other parameters"));  // another command's shape
}

// A shift step moves the marks by what the window's shift dialog would hold for the same
// typed text: single precision, so that the window and the command line write the same
// bytes. A figure beyond the single range stays as typed for the shift check to refuse.
TEST(ParseEditStep, ShiftsAreHeldAsTheShiftDialogHoldsThem) {
  const struct {
    const char* step;
    double shift;
  } cases[] = {
      {"shift-tacho:3000.3", 3000.300048828125},
      {"shift-tacho:-0,1", static_cast<double>(-0.1f)},
      {"shift:2:12.5", 12.5},
      {"shift:2:1e-50", 0.0},
      {"shift:2:1e39", 1e39},
  };
  for (const auto& c : cases) {
    const EditStep step = ParseEditStep(c.step, EditSettings{.diameterMm = 1e40});
    const double shift = std::holds_alternative<ShiftParams>(step.params)
                             ? std::get<ShiftParams>(step.params).shift
                             : std::get<ChannelShiftParams>(step.params).shift;
    EXPECT_EQ(shift, c.shift) << c.step;
  }
}

// Steps refused before anything runs, each with its reason.
TEST(ParseEditStep, RefusesBadStepsWithTheirText) {
  struct Case {
    const char* step;
    bool timeAxis;
    const char* message;
  };
  const Case cases[] = {
      {"bogus", false, "шаг «bogus»: неизвестный шаг"},
      {"tacho1:2", false, "шаг «tacho1:2»: ожидается tacho1"},
      {"thin:2", false, "шаг «thin:2»: ожидается thin:CH:D"},
      {"thin:2:0", false, "шаг «thin:2:0»: коэффициент прореживания 0 вне пределов 1..2147483647"},
      {"thin:x:2", false, "шаг «thin:x:2»: канал «x» не целое число"},
      {"thin:41:2", false, "шаг «thin:41:2»: канал 41 вне пределов 1..34"},
      {"clear:37", false, "шаг «clear:37»: канала 37 нет в таблице каналов"},
      {"delete-analog:39", false, "шаг «delete-analog:39»: аналоговый вход 39 вне пределов 40..43"},
      {"shift:3:x", false, "шаг «shift:3:x»: сдвиг «x» не число"},
      {"shift-tacho:1e309", false, "шаг «shift-tacho:1e309»: сдвиг «1e309» не число"},
      {"shift-tacho:1e300", false,
       "шаг «shift-tacho:1e300»: Сдвиг 1e+300 недопустим при длине окружности 6631.902092"},
      // The start after the end is no stretch, on either axis.
      {"truncate:5:3", false, "шаг «truncate:5:3»: начало 5 больше конца 3"},
      {"truncate:100.7:100,2", false, "шаг «truncate:100.7:100,2»: начало 100.7 больше конца 100.2"},
      {"truncate:10:2.5", true, "шаг «truncate:10:2.5»: начало 10 больше конца 2.5"},
      // Numbers no recording reaches are refused as typed.
      {"truncate:1e300:1e301", false, "шаг «truncate:1e300:1e301»: начало 1e300 вне пределов записи"},
      {"truncate:1:1e301", true, "шаг «truncate:1:1e301»: конец 1e301 вне пределов записи"},
      {"truncate:-2e12:1", false, "шаг «truncate:-2e12:1»: начало -2e12 вне пределов записи"},
      // The region steps: a channel of the table with time stamps, a stretch MIN <= MAX.
      {"region-delete:2:30:10", false, "шаг «region-delete:2:30:10»: начало 30 больше конца 10"},
      {"region-move33:2:90,5:90.25", false, "шаг «region-move33:2:90,5:90.25»: начало 90.5 больше конца 90.25"},
      {"region-move34:35:1:2", false, "шаг «region-move34:35:1:2»: канал 35 вне пределов 1..34"},
      {"region-merge33:0:1:2", false, "шаг «region-merge33:0:1:2»: канал 0 вне пределов 1..34"},
      {"region-merge34:41:1:2", false, "шаг «region-merge34:41:1:2»: канал 41 вне пределов 1..34"},
      {"region-delete:2:x:3", false, "шаг «region-delete:2:x:3»: начало «x» не число"},
      {"region-delete:2:1:nan", false, "шаг «region-delete:2:1:nan»: конец «nan» не число"},
      {"region-move33:2:1", false, "шаг «region-move33:2:1»: ожидается region-move33:CH:MIN:MAX"},
      {"clear33:1", false, "шаг «clear33:1»: ожидается clear33"},
      {"gates", false, "шаг «gates»: ожидается gates:FILE"},
      {"gates:", false, "шаг «gates:»: файл ворот не задан"},
  };
  for (const auto& c : cases) {
    EditSettings settings;
    settings.timeAxis = c.timeAxis;
    EXPECT_TRUE(Throws<recording::RangeError>([&] { ParseEditStep(c.step, settings); }, c.message)) << c.step;
  }
}

// Steps that cannot run on this recording change nothing and say why; the caller learns it
// from the effect, not from the text.
TEST(RunEditCommand, StepsThatCannotRunAreRefusedAndChangeNothing) {
  struct Case {
    const char* step;
    bool timeAxis;
    const char* message;
  };
  const Case cases[] = {
      {"truncate:40:50", false, "Усечение не выполнено: обороты 40 – 50 не задают участка записи"},
      {"truncate:2.2:2.8", false, "Усечение не выполнено: обороты 2 – 2 не задают участка записи"},
      {"truncate:0.5:3", false, "Усечение не выполнено: обороты 0 – 3 не задают участка записи"},
      {"truncate:1000:2000", true, "Усечение не выполнено: время 1000 – 2000 с не задает участка записи"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Recording rec = SmallRecording();
    const Recording before = Clone(rec);
    EditSettings settings;
    settings.timeAxis = c.timeAxis;
    const EditEffect e = RunEditCommand(rec, ParseEditStep(c.step, settings), settings, 0.0);
    EXPECT_TRUE(e.refused);
    EXPECT_FALSE(e.marksChanged);
    EXPECT_EQ(e.message, c.message);
    EXPECT_TRUE(SameRecording(rec, before));
  }
  // MIN = MAX on the time axis keeps the one mark at that time.
  Recording rec = SmallRecording();
  EditSettings time;
  time.timeAxis = true;
  const double at = 250.0 / 40e6;
  const EditEffect one = RunEditCommand(rec, MakeEditStep("truncate", RangeParams{at, at}), time, 0.0);
  EXPECT_FALSE(one.refused);
  EXPECT_EQ(rec.MarkCount, 1u);
}

// A tacho-relative recording holds offsets, not times: the edits that read the blade marks'
// times as absolute ones, or move tacho marks the offsets count from, are refused and change
// nothing; the edits that work by revolution still run. "ОтноситТахо" itself is refused
// while a dating inversion is counted, as the window then disables it.
TEST(RunEditCommand, EditsNeedingAbsoluteTimesRefuseTachoRelativeRecordings) {
  const char* kRelative = "» невозможно: времена отметок записаны относительно тахо (ОтноситТахо), а эта правка "
                          "требует абсолютных времён";
  struct Case {
    const char* step;
    bool timeAxis;
    const char* caption;  // empty: the step runs
  };
  const Case cases[] = {
      {"rearrange", false, "Переставить"},    {"tacho1", false, "Правка тахо"},
      {"tacho2", false, "Правка тахо"},       {"tacho3", false, "Правка тахо"},
      {"tacho4:1", false, "Правка тахо"},     {"shift-tacho:10", false, "Сдвинуть тахо"},
      {"truncate:0:1", true, "Усечение"},     {"truncate:1:2", false, ""},
      {"thin:4:2", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Recording rec = tt::MakeRecording({{0, 1'000'000}, {3, 1'000'150}, {3, 1'000'170}, {0, 1'000'200}, {3, 1'000'250},
                                       {0, 1'000'300}, {3, 1'000'350}, {0, 1'000'400}, {3, 1'000'450}, {0, 1'000'500}});
    tt::Census(rec);
    ASSERT_TRUE(MakeRelativeToTacho(rec));
    tt::Census(rec);
    const Recording before = Clone(rec);
    EditSettings settings;
    settings.timeAxis = c.timeAxis;
    const EditEffect e = RunEditCommand(rec, ParseEditStep(c.step, settings), settings, 0.0);
    if (*c.caption == 0) {
      EXPECT_FALSE(e.refused) << e.message;
      EXPECT_TRUE(e.marksChanged);
      continue;
    }
    EXPECT_TRUE(e.refused);
    EXPECT_EQ(e.message, std::string("«") + c.caption + kRelative);
    EXPECT_FALSE(e.marksChanged);
    EXPECT_TRUE(SameRecording(rec, before));
  }

  // A blade mark dated before its tacho mark: as an offset it would become 2^32 - 50.
  Recording inverted = tt::MakeRecording({{0, 1000}, {3, 1300}, {0, 2000}, {3, 1950}, {3, 2500}, {0, 3000}, {3, 3300}});
  tt::Census(inverted);
  ASSERT_EQ(inverted.InversionCount, 1);
  const Recording before = Clone(inverted);
  const EditEffect e = RunEditCommand(inverted, MakeEditStep("relative"), EditSettings{}, 0.0);
  EXPECT_TRUE(e.refused);
  EXPECT_EQ(e.message, "«ОтноситТахо» невозможно: в записи есть инверсии даты (Число инверсий=1), сначала «Переставить»");
  EXPECT_TRUE(SameRecording(inverted, before));
  // Rearranged first, it converts.
  EXPECT_FALSE(RunEditCommand(inverted, MakeEditStep("rearrange"), EditSettings{}, 0.0).refused);
  ASSERT_EQ(inverted.InversionCount, 0);
  const EditEffect relative = RunEditCommand(inverted, MakeEditStep("relative"), EditSettings{}, 0.0);
  EXPECT_FALSE(relative.refused);
  EXPECT_TRUE(relative.marksChanged);
  // The early mark went in front of the tacho mark at 2000 and counts from the one at 1000.
  EXPECT_EQ(inverted.Marks()[2].Ticks, 1950u - 1000u);
}

// A recording whose every tacho mark is dated a little late tests relative (each tacho mark
// is followed by an earlier blade mark) but holds times: its inversions are repaired and the
// tacho can be corrected, not refused as offsets.
TEST(RunEditCommand, LateDatedTachoMarksAreRepairedNotRefused) {
  std::vector<tt::M> marks;
  for (std::uint32_t k = 1; k <= 8; ++k)
    for (const tt::M& m : {tt::M{0, k * 1'000'000}, tt::M{3, k * 1'000'000 - 10}, tt::M{3, k * 1'000'000 + 400'000}})
      marks.push_back(m);
  for (const char* step : {"rearrange", "tacho1", "shift-tacho:10"}) {
    SCOPED_TRACE(step);
    Recording rec = tt::MakeRecording(marks);
    tt::Census(rec);
    ASSERT_TRUE(IsRelativeToTacho(rec));
    ASSERT_EQ(rec.InversionCount, 8);
    const EditSettings settings;
    const EditEffect e = RunEditCommand(rec, ParseEditStep(step, settings), settings, 0.0);
    EXPECT_FALSE(e.refused) << e.message;
  }
  Recording rec = tt::MakeRecording(marks);
  tt::Census(rec);
  RunEditCommand(rec, MakeEditStep("rearrange"), EditSettings{}, 0.0);
  EXPECT_EQ(rec.InversionCount, 0);
  EXPECT_EQ(rec.Marks()[0].Ticks, 1'000'000u - 10);  // the blade mark went in front of its tacho mark
  EXPECT_FALSE(IsRelativeToTacho(rec));
}

// A simulated recording whose statistics channels hold marks of channels 2 and 3 (codes
// 1 and 2), so that the merges have something to bring back.
Recording RegionRecording(std::uint64_t seed) {
  tt::SimulationOptions o;
  o.seed = seed;
  o.marks = 6000;
  o.channels = 4;
  o.blades = 7;
  Recording rec = tt::SimulateRecording(o);
  tt::Census(rec);
  RunRegionEdit(rec, {RegionCommand::MoveTo33, 1, 0.0, 180.0, 360.0f});
  RunRegionEdit(rec, {RegionCommand::MoveTo34, 2, 180.0, 360.0, 360.0f});
  return rec;
}

// Each region step, parsed from the command line with its axis settings, does what the
// region scan called directly does: same bytes, same counters, same effect.
TEST(EditCommandTable, RegionStepsRunTheRegionScan) {
  struct Case {
    const char* step;
    bool degrees;
    double diameter;
    RegionCommand command;
    std::uint8_t code;
    double min, max;
  };
  const Case cases[] = {
      {"region-delete:2:40:200", true, 2111, RegionCommand::Delete, 1, 40, 200},
      {"region-delete:4:0:6631.9", false, 2111, RegionCommand::Delete, 3, 0, 6631.9},
      {"region-move33:3:100,5:300", true, 2111, RegionCommand::MoveTo33, 2, 100.5, 300},
      {"region-move34:5:500:1500", false, 1000, RegionCommand::MoveTo34, 4, 500, 1500},
      {"region-merge33:4:0:360", true, 2111, RegionCommand::MergeFrom33, 3, 0, 360},
      {"region-merge34:3:1570.8:3141.6", false, 1000, RegionCommand::MergeFrom34, 2, 1570.8, 3141.6},
  };
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    const Recording original = RegionRecording(seed);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.step) + ", seed " + std::to_string(seed));
      EditSettings settings;
      settings.degrees = c.degrees;
      settings.diameterMm = c.diameter;
      Recording stepped = Clone(original), direct = Clone(original);
      const EditEffect e = RunEditCommand(stepped, ParseEditStep(c.step, settings), settings, 0.0);
      const EditEffect d =
          RunRegionEdit(direct, {c.command, c.code, c.min, c.max, StatisticsScale(c.degrees, c.diameter)});
      EXPECT_GT(d.marks, 0u);  // the region holds marks: the comparison says something
      EXPECT_TRUE(SameRecording(stepped, direct));
      EXPECT_EQ(e.marks, d.marks);
      EXPECT_EQ(e.channels, d.channels);
      EXPECT_EQ(e.tachoChanged, d.tachoChanged);
      EXPECT_FALSE(e.refused);
    }
    // "Очистить 33" as the statistics menu runs it.
    Recording stepped = Clone(original), direct = Clone(original);
    const EditEffect e = RunEditCommand(stepped, ParseEditStep("clear33", EditSettings{}), EditSettings{}, 0.0);
    const EditEffect d = ClearStatisticsChannel33(direct);
    EXPECT_GT(d.marks, 0u);
    EXPECT_TRUE(SameRecording(stepped, direct));
    EXPECT_EQ(e.marks, d.marks);
    EXPECT_EQ(stepped.ChannelCounts[recording::kStatChannelA], 0u);
  }
}

// The statistics axis needs a circle: a stage diameter of 0 (or one whose circle does not
// fit a float) is refused before anything runs.
TEST(EditCommandTable, RegionStepsNeedACircle) {
  for (const double diameter : {0.0, -5.0, 1e300}) {
    SCOPED_TRACE(diameter);
    EditSettings settings;
    settings.diameterMm = diameter;
    EXPECT_TRUE(Throws<recording::RangeError>([&] { ParseEditStep("region-delete:2:0:10", settings); },
                                                 "шаг «region-delete:2:0:10»: Длина окружности должна быть "
                                                 "положительной, задана ",
                                                 ::tiprex::testing::Match::Beginning));
    // Degrees need no diameter.
    settings.degrees = true;
    EXPECT_NO_THROW(ParseEditStep("region-delete:2:0:10", settings));
  }
}

// "Обработать" as a step: the gate file is loaded when the step is parsed, and the step
// keeps its list, so a second run starts from the state the first one left, as the window's
// single gate list does.
TEST(EditCommandTable, GateStepProcessesWithItsList) {
  const tt::TempDir dir;
  TAngleGates written;
  written.AddGt(tt::MakeGate(1, 0, 1, 0.1f, 0.5f));
  written.AddGt(tt::MakeGate(2, 0, 0, 0.3f, 0.4f));
  written.Setcomdemon(true);
  written.Gates2File(dir.File("two.gts"), "rig", "");

  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    tt::SimulationOptions o;
    o.seed = seed;
    o.inversion = 0;
    Recording stepped = tt::SimulateRecording(o);
    tt::Census(stepped);
    Recording direct = Clone(stepped);
    const EditStep step = ParseEditStep("gates:" + dir.File("two.gts"), EditSettings{});
    TAngleGates list(dir.File("two.gts"));
    for (int run = 0; run < 2; ++run) {
      const EditEffect e = RunEditCommand(stepped, step, EditSettings{}, 0.0);
      const EditEffect d = ProcessGates(direct, list);
      if (run == 0) {
        EXPECT_GT(d.marks, 0u);
      }
      EXPECT_TRUE(SameRecording(stepped, direct)) << "run " << run;
      EXPECT_EQ(e.marks, d.marks);
      EXPECT_EQ(e.channels, d.channels);
      const TAngleGates& kept = *std::get<GateListParams>(step.params).gates;
      EXPECT_EQ(kept.komega(), list.komega());
      EXPECT_EQ(kept.TurnDuration(), list.TurnDuration());
      EXPECT_EQ(kept.GetNGates(), 2);
    }
  }
}

// What the gate step refuses: a recording the processing cannot walk (nothing changes, the
// effect says why), and a gate file that cannot be read (refused when parsed). A file
// name may hold colons.
TEST(EditCommandTable, GateStepRefusals) {
  const tt::TempDir dir;
  std::filesystem::create_directories(dir.Path() / "a:b");
  TAngleGates written;
  written.AddGt(tt::MakeGate(3, 0, 1, 0.2f, 0.4f));
  written.Gates2File((dir.Path() / "a:b" / "g.gts").string(), "", "");
  const std::string colon = "gates:" + (dir.Path() / "a:b" / "g.gts").string();
  const EditStep step = ParseEditStep(colon, EditSettings{});
  EXPECT_EQ(std::get<GateListParams>(step.params).gates->GetNGates(), 1);
  // The file it names, whole, for a command that must not write over it.
  EXPECT_EQ(step.files, std::vector<std::string>{(dir.Path() / "a:b" / "g.gts").string()});
  EXPECT_TRUE(ParseEditStep("thin:3:2", EditSettings{}).files.empty());

  struct Case {
    const char* what;
    std::vector<tt::M> marks;
    bool relative;
    const char* message;
  };
  const Case cases[] = {
      {"relative", {{0, 1000}, {3, 1300}, {0, 2000}, {3, 2900}, {0, 3000}}, true,
       "обработка воротами невозможна: времена отметок записаны относительно тахо (ОтноситТахо), "
       "положение в обороте по ним не определить"},
      {"one tacho mark", {{0, 1000}, {3, 1300}, {3, 1400}}, false,
       "обработка воротами: в канале тахо 1 меньше двух отметок, нет ни одного оборота"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recording rec = tt::MakeRecording(c.marks);
    tt::Census(rec);
    if (c.relative) {
      ASSERT_TRUE(MakeRelativeToTacho(rec));
    }
    const Recording before = Clone(rec);
    const EditStep step = ParseEditStep(colon, EditSettings{});
    const EditEffect e = RunEditCommand(rec, step, EditSettings{}, 0.0);
    EXPECT_TRUE(e.refused);
    EXPECT_FALSE(e.marksChanged);
    EXPECT_EQ(e.message, c.message);
    EXPECT_TRUE(SameRecording(rec, before));
    EXPECT_EQ(std::get<GateListParams>(step.params).gates->TurnDuration(), 0u);
  }

  // A record for channel 25 in the file: the step is refused with the loader's message.
  TAngleGates bad;
  bad.AddGt(tt::MakeGate(3, 0, 1, 0.2f, 0.4f));
  bad.Gates2File(dir.File("bad.gts"), "", "");
  auto bytes = tt::ReadBytes(dir.File("bad.gts"));
  bytes[bytes.size() - 14] = 24;  // Chan of the only record
  dir.Write("bad.gts", bytes);
  const std::string badStep = "gates:" + dir.File("bad.gts");
  EXPECT_TRUE(Throws<recording::RangeError>([&] { ParseEditStep(badStep, EditSettings{}); },
      "шаг «" + badStep + "»: файл ворот «" + dir.File("bad.gts") + "», запись 1: ворота для канала 25: угловые ворота задаются только " "для каналов 1..24"));
  // A step made in code without a list is a refusal, not a crash.
  Recording empty;
  EXPECT_TRUE(Throws<recording::RangeError>([&] { RunEditCommand(empty, MakeEditStep("gates", GateListParams{}), EditSettings{}, 0.0); },
      "список угловых ворот не задан"));
}

}  // namespace
