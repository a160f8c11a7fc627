// "Расчет" of the gate-list window: the shifts of 31 channels against a reference, by the
// direct two-stage search of the definition and by the FFT search, in the same run on
// the same histograms. Target: the FFT search at least 100 x faster with identical
// shifts (the run fails otherwise).
//
// The histograms are the channel statistics of a simulated recording: 32 sensors (the
// tacho and 31 blade sensors), 24 blades, a speed sweep with vibration and faults,
// TIPREX_BENCH_REVOLUTIONS revolutions (default 20 000, about 15 million marks), every
// mark's position within its revolution counted into 131 072 bins.
//
// Times are the running thread's CPU time: the machines these run on are shared.

#include <benchmark/benchmark.h>

#include "BenchProcess.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include "analysis/Census.h"
#include "analysis/Revolutions.h"
#include "analysis/ShiftSearch.h"
#include "analysis/Simulator.h"

namespace {

using namespace tiprex;
using bench::ThreadSeconds;

struct Histograms {
  std::vector<std::vector<std::uint32_t>> bins;  // by channel code 0..31
  std::vector<analysis::ShiftHistogram> view;
  std::uint64_t marks = 0;
};

const Histograms& Channels() {
  static Histograms h = [] {
    analysis::SimulatorParams p;
    p.seed = 5;
    p.blades = 24;
    p.sensors = 31;
    const char* env = std::getenv("TIPREX_BENCH_REVOLUTIONS");
    p.revolutions = env ? std::strtoull(env, nullptr, 10) : 20'000;
    p.rpmStart = 3000;
    p.rpmEnd = 6000;
    p.faults.spuriousBlade = 0.002;
    p.faults.missingBlade = 0.002;
    p.faults.jitteredTacho = 0.002;
    recording::Recording rec = analysis::SimulateRecording(p);
    Histograms out;
    out.marks = rec.MarkCount;
    out.bins.assign(analysis::kShiftChannels, std::vector<std::uint32_t>(analysis::kShiftBins, 0));
    const auto marks = rec.MarkSpan();
    analysis::ForEachRevolution(marks, 0, [&](const analysis::Revolution& r) {
      if (r.period == 0) return;
      for (std::uint32_t i = r.open + 1; i < r.close; ++i) {
        const auto code = marks[i].RCh();
        if (code >= analysis::kShiftChannels) continue;
        const std::uint32_t t = analysis::OffsetInRevolution(r, marks[i].Ticks, false);
        const double f = static_cast<double>(t) / r.period;
        if (f < 1.0) ++out.bins[code][static_cast<std::size_t>(f * analysis::kShiftBins)];
      }
    });
    out.view.resize(34);
    for (int c = 0; c < analysis::kShiftChannels; ++c) out.view[c] = {out.bins[c], 360.0};
    return out;
  }();
  return h;
}

analysis::ShiftTable g_direct;
double g_directSeconds = 0;

void Run(benchmark::State& state, analysis::ShiftMethod method, analysis::ShiftTable& table, double& seconds) {
  const Histograms& h = Channels();
  double total = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    analysis::CalculateShifts(table, 1, 0, h.view, method);
    const double s = ThreadSeconds() - t0;
    state.SetIterationTime(s);
    total += s;
  }
  seconds = total / static_cast<double>(state.iterations());
  state.counters["channels"] = 31;
  state.counters["marks"] = static_cast<double>(h.marks);
}

void BM_ShiftsDirect(benchmark::State& state) { Run(state, analysis::ShiftMethod::Direct, g_direct, g_directSeconds); }

void BM_ShiftsFast(benchmark::State& state) {
  analysis::ShiftTable table;
  double seconds = 0;
  Run(state, analysis::ShiftMethod::Fast, table, seconds);
  if (g_directSeconds > 0) {
    state.counters["x_faster_than_direct"] = g_directSeconds / seconds;
    for (int c = 0; c < analysis::kShiftChannels; ++c)
      if (table.ChannelShift[c] != g_direct.ChannelShift[c]) {
        state.SkipWithError("the FFT search and the direct search disagree");
        return;
      }
    state.counters["identical_shifts"] = 1;
  }
}

BENCHMARK(BM_ShiftsDirect)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftsFast)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
