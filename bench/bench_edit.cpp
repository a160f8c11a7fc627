// The editing commands on a large simulated recording with faults (extra, doubled and
// jittered tacho pulses, dating inversions, analog samples), each timed against one
// CountMarks pass over the same recording in the same run. Target: no command above
// 4 x CountMarks. Each command runs on a fresh copy of the recording (the copy is not
// timed) and includes the recount its menu handler runs.
//
// TIPREX_BENCH_MARKS sets the size (default 100 million marks, 600 MB; the run needs
// about three times that in memory).
//
// BM_RearrangeAlternating is the worst layout known for "Переставить": timed marks that
// are all out of order, each followed by an analog sample (TIPREX_BENCH_ALTERNATING
// marks, default 400 000). Every repair then carries the samples between the pair along;
// shifting them in place made this quadratic (31-38 s). Target: linear, like the rest.
//
// Times are the running thread's CPU time (user and system, page faults included): the
// machines these run on are shared, and wall time would charge a command for whatever
// else ran beside it.

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/Census.h"
#include "analysis/EditCommands.h"
#include "analysis/Inversions.h"
#include "analysis/Simulator.h"

namespace {

using namespace tiprex;
using analysis::EditCommand;

std::uint64_t MarksWanted() {
  const char* env = std::getenv("TIPREX_BENCH_MARKS");
  return env ? std::strtoull(env, nullptr, 10) : 100'000'000ULL;
}

analysis::SimulatorParams Params() {
  analysis::SimulatorParams p;
  p.seed = 11;
  p.blades = 24;
  p.sensors = 8;
  p.revolutions = 0;
  p.marks = MarksWanted();
  p.passport = true;
  p.analogRate = 2000;
  p.faults.extraTacho = 0.01;
  p.faults.doubledTacho = 0.01;
  p.faults.jitteredTacho = 0.01;
  p.faults.tachoJitterFraction = 0.1;
  p.faults.missingBlade = 0.001;
  p.faults.spuriousBlade = 0.001;
  p.faults.inversions = 0.001;
  return p;
}

recording::Recording& Original() {
  static recording::Recording rec = [] {
    recording::Recording r = analysis::SimulateRecording(Params());
    analysis::CountMarks(r);
    r.TachoChannel = 0;
    r.TachoCount = r.ChannelCounts[0];
    return r;
  }();
  return rec;
}

void Restore(recording::Recording& work) {
  const recording::Recording& o = Original();
  work.SetSize(o.Size());
  std::memcpy(work.Data(), o.Data(), o.Size());
  work.PassportLength = o.PassportLength;
  work.MarkCount = o.MarkCount;
  work.TickFrequency = o.TickFrequency;
  work.ChannelCounts = o.ChannelCounts;
  work.InversionCount = o.InversionCount;
  work.TachoChannel = o.TachoChannel;
  work.TachoCount = o.TachoCount;
}

recording::Recording& Work() {
  static recording::Recording rec;
  return rec;
}

double g_countMarksSeconds = 0;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename F>
void Timed(benchmark::State& state, F&& run) {
  double total = 0;
  for (auto _ : state) {
    Restore(Work());
    const double t0 = ThreadSeconds();
    run(Work());
    const double s = ThreadSeconds() - t0;
    state.SetIterationTime(s);
    total += s;
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["marks"] = static_cast<double>(Original().MarkCount);
  if (g_countMarksSeconds > 0) state.counters["x_CountMarks"] = mean / g_countMarksSeconds;
}

void BM_CountMarks(benchmark::State& state) {
  double total = 0;
  Restore(Work());
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    analysis::CountMarks(Work());
    const double s = ThreadSeconds() - t0;
    state.SetIterationTime(s);
    total += s;
  }
  g_countMarksSeconds = total / static_cast<double>(state.iterations());
  state.counters["marks"] = static_cast<double>(Original().MarkCount);
}

void Command(benchmark::State& state, EditCommand command) {
  analysis::EditStep step;
  step.command = command;
  step.deep = 2;
  step.factor = 3;
  step.shift = 100.0;  // millimetres of a 2111 mm stage
  switch (command) {
    case EditCommand::DeleteAnalog:
      step.code = 40;
      break;
    case EditCommand::Truncate: {
      const double revolutions = Original().TachoCount;
      step.min = revolutions / 4;
      step.max = revolutions * 3 / 4;
      break;
    }
    default:
      step.code = 3;  // a blade sensor
  }
  const analysis::EditSettings settings;
  Timed(state, [&](recording::Recording& rec) { analysis::RunEditCommand(rec, step, settings, 0.0); });
}

// Timed marks descending 100 ticks apart, each followed by an analog mark.
recording::Recording Alternating(std::uint64_t count) {
  recording::ByteBlock block(count * sizeof(recording::TIndex));
  auto* m = reinterpret_cast<recording::TIndex*>(block.data());
  for (std::uint64_t i = 0; i < count; ++i) {
    const bool timed = i % 2 == 0;
    m[i] = recording::TIndex{static_cast<std::uint8_t>(timed ? 3 : 40), 0,
                             timed ? static_cast<std::uint32_t>(2'000'000'000u - 50 * i)
                                   : static_cast<std::uint32_t>(i)};
  }
  recording::Recording rec;
  rec.AssignBlock(std::move(block), count * sizeof(recording::TIndex));
  rec.PassportLength = 0;
  rec.MarkCount = static_cast<std::uint32_t>(count);
  return rec;
}

void BM_RearrangeAlternating(benchmark::State& state) {
  const char* env = std::getenv("TIPREX_BENCH_ALTERNATING");
  const std::uint64_t count = env ? std::strtoull(env, nullptr, 10) : 400'000ULL;
  const recording::Recording original = Alternating(count);
  double total = 0;
  std::uint32_t moved = 0;
  for (auto _ : state) {
    recording::Recording work = original.Clone();
    const double t0 = ThreadSeconds();
    moved = analysis::RearrangeInversions(work);
    const double s = ThreadSeconds() - t0;
    state.SetIterationTime(s);
    total += s;
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["marks"] = static_cast<double>(count);
  state.counters["moved"] = moved;
  state.counters["ns_per_mark"] = mean * 1e9 / static_cast<double>(count);
}

constexpr int kIterations = 3;

#define EDIT_BENCH(name, command)                                                              \
  void BM_##name(benchmark::State& state) { Command(state, command); }                          \
  BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)->Iterations(kIterations)->UseManualTime()

BENCHMARK(BM_RearrangeAlternating)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_CountMarks)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
EDIT_BENCH(Tacho1_RemoveExtra, EditCommand::RemoveExtraTacho);
EDIT_BENCH(Tacho2_Center, EditCommand::CenterTacho);
EDIT_BENCH(Tacho3_RemoveDoubled, EditCommand::RemoveDoubledTacho);
EDIT_BENCH(Tacho4_Smooth, EditCommand::SmoothTacho);
EDIT_BENCH(RemoveTails, EditCommand::RemoveTails);
EDIT_BENCH(Thin, EditCommand::Thin);
EDIT_BENCH(ShiftTacho, EditCommand::ShiftTacho);
EDIT_BENCH(ShiftChannel, EditCommand::ShiftChannel);
EDIT_BENCH(Rearrange, EditCommand::Rearrange);
EDIT_BENCH(RelativeToTacho, EditCommand::RelativeToTacho);
EDIT_BENCH(DeleteChannel, EditCommand::DeleteChannel);
EDIT_BENCH(DeleteAnalog, EditCommand::DeleteAnalog);
EDIT_BENCH(CopyTo34, EditCommand::CopyTo34);
EDIT_BENCH(MoveFrom34, EditCommand::MoveFrom34);
EDIT_BENCH(Truncate, EditCommand::Truncate);

}  // namespace

BENCHMARK_MAIN();
