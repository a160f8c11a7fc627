// The simulator's speed: `tiprex-cli simulate --marks 100000000` must write its file in
// well under a minute. Measures generation alone (marks per second into a reused
// chunk) and the streamed write of 10 million marks to a file in $TIPREX_BENCH_DIR
// (default /tmp), and prints the time that extrapolates to 100 million marks.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "analysis/Simulator.h"

namespace {

using namespace tiprex;

constexpr std::uint64_t kMarks = 10'000'000;

analysis::SimulatorParams Params() {
  analysis::SimulatorParams p;
  p.seed = 7;
  p.revolutions = 0;
  p.marks = kMarks;
  return p;
}

void ReportPer100M(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMarks));
  state.counters["s_per_100M_marks"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 10.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Generate(benchmark::State& state) {
  std::vector<recording::TIndex> chunk(1u << 20);
  for (auto _ : state) {
    analysis::Simulator sim(Params());
    while (const std::size_t n = sim.Generate(chunk)) benchmark::DoNotOptimize(chunk[n - 1]);
  }
  ReportPer100M(state);
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WriteFile(benchmark::State& state) {
  const char* dir = std::getenv("TIPREX_BENCH_DIR");
  const auto name = std::filesystem::path(dir ? dir : "/tmp") / "tiprex-bench-simulate.bld";
  for (auto _ : state) analysis::WriteSimulatedRecording(name.string(), Params());
  std::filesystem::remove(name);
  ReportPer100M(state);
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
