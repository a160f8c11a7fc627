// Growth: costs that once grew with the product of two sizes, timed at growing sizes
// with Google Benchmark fitting the growth (Complexity). Targets: linear in the size that
// grows, never quadratic.
//
// BM_GatesByGateCount: "Обработать" (and `edit gates:FILE`, the same core function) on a
// fixed simulated recording (TIPREX_BENCH_MARKS, default 2 million marks) with 1 k to
// 64 k narrow gates spread over 24 channels and the revolution. Each mark used to be
// tested against every gate of its channel and every revolution reset every gate (an
// 896 KB gate file: 48.6 s on 10 M marks). Target: the time grows with the gates only by
// building their index, far below marks x gates.
//
// BM_OrvoAppendBySections: appending the two export channels to a description of 1 k to
// 128 k sections (parse, write the keys, the text). Sections and keys used to be looked
// up by walking them (128 k sections: 40.5 s). Target: linear in the sections.
//
// Times are the running thread's CPU time: these machines are shared.

#include <benchmark/benchmark.h>

#include "BenchProcess.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "analysis/AngleGates.h"
#include "analysis/Census.h"
#include "analysis/GateProcessing.h"
#include "analysis/Simulator.h"
#include "export/IniDocument.h"

namespace {

using namespace tiprex;
using bench::ThreadSeconds;

const recording::Recording& Simulated() {
  static const recording::Recording rec = [] {
    analysis::SimulatorParams p;
    p.seed = 19;
    p.blades = 24;
    p.sensors = 8;
    p.revolutions = 0;
    const char* env = std::getenv("TIPREX_BENCH_MARKS");
    p.marks = env ? std::strtoull(env, nullptr, 10) : 2'000'000ULL;
    p.passport = true;
    recording::Recording r = analysis::SimulateRecording(p);
    analysis::CountMarks(r);
    r.TachoChannel = 0;
    return r;
  }();
  return rec;
}

void BM_GatesByGateCount(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const recording::Recording& original = Simulated();
  for (auto _ : state) {
    // The list and the copy of the recording are set up untimed, as a load would.
    analysis::TAngleGates gates;
    gates.Setcomdemon(false);
    for (int k = 0; k < n; ++k) {
      recording::TAngleGate g;
      g.Chan = static_cast<std::uint8_t>(k % 24);
      g.TachoChan = 0;
      g.demon = static_cast<std::uint8_t>(k % 2);
      const int slot = k / 24;
      g.lpillar = static_cast<float>(slot) / static_cast<float>(n / 24 + 1);
      g.rpillar = g.lpillar + 0.5f / static_cast<float>(n / 24 + 1);
      gates.AddGt(g);
    }
    recording::Recording rec = original.Clone();
    const double t0 = ThreadSeconds();
    analysis::ProcessGates(rec, gates);
    state.SetIterationTime(ThreadSeconds() - t0);
  }
  state.counters["marks"] = static_cast<double>(original.MarkCount);
  state.SetComplexityN(n);
}

void BM_OrvoAppendBySections(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::string text;
  for (int k = 0; k < n; ++k)
    text += "[Канал " + std::to_string(k) + "]\r\nFreq=2000\r\nYUnits=В\r\nChanNo=" + std::to_string(k + 1) + "\r\n\r\n";
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    auto ini = export_::IniDocument::Parse(text);
    for (const char* section : {"Аналоговый вход", "Тахоканал"})
      for (const char* key : {"Freq", "XUnits", "YUnits", "CharTP", "k0", "k1", "YFormat", "ChanID", "ChanNo"})
        ini.Write(section, key, "1");
    benchmark::DoNotOptimize(ini.Text());
    state.SetIterationTime(ThreadSeconds() - t0);
  }
  state.SetComplexityN(n);
}

}  // namespace

BENCHMARK(BM_GatesByGateCount)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime()
    ->Complexity();
BENCHMARK(BM_OrvoAppendBySections)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 17)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime()
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
