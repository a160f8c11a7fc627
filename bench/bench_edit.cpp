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

#include "BenchProcess.h"

#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "analysis/Census.h"
#include "analysis/EditCommandTable.h"
#include "analysis/Inversions.h"
#include "analysis/Simulator.h"

namespace {

using namespace tiprex;
using bench::ThreadSeconds;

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
}

recording::Recording& Work() {
  static recording::Recording rec;
  return rec;
}

double g_countMarksSeconds = 0;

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

// The step of each command as the benchmark runs it: blade sensor code 3, thinning by 3,
// a shift of 100 mm of a 2111 mm stage, the middle half of the revolutions.
analysis::EditStep StepOf(std::string_view name) {
  using namespace analysis;
  const EditCommandInfo* row = FindEditCommand(name);
  EditParams p = row->defaults;
  if (std::holds_alternative<DepthParams>(p)) p = DepthParams{2};
  if (std::holds_alternative<ThinParams>(p)) p = ThinParams{3, 3};
  if (std::holds_alternative<ShiftParams>(p)) p = ShiftParams{100.0};
  if (std::holds_alternative<ChannelShiftParams>(p)) p = ChannelShiftParams{3, 100.0};
  if (std::holds_alternative<ChannelParams>(p))
    p = ChannelParams{static_cast<std::uint8_t>(name == "delete-analog" ? 40 : 3)};
  if (std::holds_alternative<RangeParams>(p)) {
    const double revolutions = Original().TachoCount();
    p = RangeParams{revolutions / 4, revolutions * 3 / 4};
  }
  return {row, p};
}

void Command(benchmark::State& state, std::string_view name) {
  const analysis::EditStep step = StepOf(name);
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
EDIT_BENCH(Tacho1_RemoveExtra, "tacho1");
EDIT_BENCH(Tacho2_Center, "tacho2");
EDIT_BENCH(Tacho3_RemoveDoubled, "tacho3");
EDIT_BENCH(Tacho4_Smooth, "tacho4");
EDIT_BENCH(RemoveTails, "flush");
EDIT_BENCH(Thin, "thin");
EDIT_BENCH(ShiftTacho, "shift-tacho");
EDIT_BENCH(ShiftChannel, "shift");
EDIT_BENCH(Rearrange, "rearrange");
EDIT_BENCH(RelativeToTacho, "relative");
EDIT_BENCH(DeleteChannel, "delete-channel");
EDIT_BENCH(DeleteAnalog, "delete-analog");
EDIT_BENCH(CopyTo34, "copy-to-34");
EDIT_BENCH(MoveFrom34, "move-from-34");
EDIT_BENCH(Truncate, "truncate");

}  // namespace

BENCHMARK_MAIN();
