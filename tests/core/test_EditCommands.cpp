#include "analysis/EditCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EditFixtures.h"
#include "ReferenceEdits.h"
#include "SimulatedRecording.h"
#include "analysis/ChannelOps.h"
#include "analysis/Inversions.h"
#include "analysis/Simulator.h"
#include "analysis/TachoCorrection.h"
#include "analysis/TachoSpeed.h"
#include "analysis/ThinShift.h"
#include "recording/Errors.h"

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
  if (a.TachoCount != b.TachoCount)
    return ::testing::AssertionFailure() << "TachoCount " << a.TachoCount << " vs " << b.TachoCount;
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

// What each menu handler does after the command: the recount happens inside, the view
// steps are left to the window.
TEST(RunEditCommand, EachCommandReportsItsHandlersRefreshSteps) {
  struct Case {
    EditCommand command;
    bool recounted, plot, refresh, leave, clear, redoRow, removeRow;
  };
  const Case cases[] = {
      {EditCommand::RemoveExtraTacho, true, true, true, false, false, false, false},
      {EditCommand::CenterTacho, true, true, true, false, false, false, false},
      {EditCommand::RemoveDoubledTacho, true, true, true, false, false, false, false},
      {EditCommand::SmoothTacho, true, true, true, false, false, false, false},
      {EditCommand::RemoveTails, false, false, true, false, false, false, false},
      {EditCommand::Thin, false, false, true, false, false, true, false},
      {EditCommand::ShiftTacho, true, true, true, false, true, false, false},
      {EditCommand::ShiftChannel, false, false, false, false, false, false, false},
      {EditCommand::Rearrange, true, true, true, true, false, false, false},
      {EditCommand::RelativeToTacho, false, false, false, false, false, false, false},
      {EditCommand::DeleteChannel, false, false, true, false, false, false, true},
      {EditCommand::ClearChannel, false, false, true, false, false, false, false},
      {EditCommand::CopyTo34, false, false, true, false, false, false, false},
      {EditCommand::MoveFrom34, false, false, true, false, false, false, false},
      {EditCommand::Truncate, true, true, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    Recording rec = tt::MakeRecording({{0, 100}, {3, 150}, {0, 200}, {3, 250}, {0, 300}, {3, 350}, {0, 400}});
    tt::Census(rec);
    rec.InversionCount = -1;  // only a recount puts it right
    EditStep step;
    step.command = c.command;
    step.code = 3;
    step.factor = 2;
    step.min = 1;
    step.max = 3;
    const EditOutcome o = RunEditCommand(rec, step, EditSettings{}, 0.0);
    const int n = static_cast<int>(c.command);
    EXPECT_EQ(rec.InversionCount != -1, c.recounted) << n;
    EXPECT_EQ(o.plotTachoSpeed, c.plot) << n;
    EXPECT_EQ(o.refreshView, c.refresh) << n;
    EXPECT_EQ(o.leaveStatistics, c.leave) << n;
    EXPECT_EQ(o.clearStatistics, c.clear) << n;
    EXPECT_EQ(o.redoRowStatistics, c.redoRow) << n;
    EXPECT_EQ(o.removeRowHistogram, c.removeRow) << n;
  }
}

TEST(RunEditCommand, MessagesAndRefusals) {
  Recording noTacho = tt::MakeRecording(tt::Channel(3, {1, 2, 3}));
  tt::Census(noTacho);
  EditStep tails;
  tails.command = EditCommand::RemoveTails;
  const EditOutcome o = RunEditCommand(noTacho, tails, EditSettings{}, 0.0);
  EXPECT_FALSE(o.changed);
  EXPECT_EQ(o.message, "В записи нет ни одной отметки тахоканала 1: хвосты не удалены");
  EXPECT_EQ(noTacho.MarkCount, 3u);

  EditStep truncate;
  truncate.command = EditCommand::Truncate;
  truncate.min = 5;
  truncate.max = 9;
  const EditOutcome t = RunEditCommand(noTacho, truncate, EditSettings{}, 0.0);
  EXPECT_FALSE(t.changed);
  EXPECT_EQ(t.message, "Усечение не выполнено: обороты 5 – 9 не задают участка записи");

  // The thinning of the tacho channel replots instead of redoing a histogram.
  Recording rec = tt::MakeRecording({{0, 100}, {0, 200}, {0, 300}});
  tt::Census(rec);
  EditStep thin;
  thin.command = EditCommand::Thin;
  thin.code = 0;
  thin.factor = 2;
  const EditOutcome th = RunEditCommand(rec, thin, EditSettings{}, 0.0);
  EXPECT_TRUE(th.plotTachoSpeed);
  EXPECT_FALSE(th.redoRowStatistics);
  EXPECT_EQ(rec.TachoCount, 2u);

  EditStep analog;
  analog.command = EditCommand::DeleteAnalog;
  analog.code = 34;
  try {
    RunEditCommand(rec, analog, EditSettings{}, 0.0);
    ADD_FAILURE();
  } catch (const recording::RangeError& e) {
    EXPECT_STREQ(e.what(), kNoAnalogRowMessage);
  }

  // A diameter of 0 leaves no circle to divide the shift by.
  EditStep shift;
  shift.command = EditCommand::ShiftTacho;
  shift.shift = 1;
  EditSettings flat;
  flat.diameterMm = 0;
  EXPECT_THROW(RunEditCommand(rec, shift, flat, 0.0), recording::RangeError);
}

}  // namespace
