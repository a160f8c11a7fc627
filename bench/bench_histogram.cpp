// The channel statistics ("Просмотр стат.") of one blade channel of a 100-million-mark
// simulated recording, against the same computation written with numpy
// (bench/peers/histogram.py) on the same file in the same run.
// Target: at least 5x faster than numpy (both exclude the file read).
//
// Usage: bench_histogram [--dir=DIR] [--marks=N] [--python=PYTHON] [benchmark flags]
//   PYTHON (default /usr/bin/python3, the Debian one with python3-numpy) runs the peer.
//   DIR (default $TIPREX_BENCH_DIR or /tmp) holds the generated file (the same one
//   bench_load uses, reused when present with the expected size).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "analysis/ChannelStatistics.h"
#include "analysis/LoadSequence.h"
#include "analysis/Simulator.h"
#include "recording/RecordingFiles.h"
#include "BenchProcess.h"
#include "BenchRecording.h"

namespace {

using namespace tiprex;
using bench::JsonInteger;
using bench::JsonNumber;

constexpr std::uint8_t kChannel = 1;  // the first blade sensor of the demo rotor

std::uint64_t Checksum(const analysis::THistogramm& h) {
  std::uint64_t sum = 0;
  for (std::size_t j = 0; j < h.stick().size(); ++j) sum += std::uint64_t{h.stick()[j]} * (j + 1);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bench::BenchOptions given = bench::TakeBenchOptions(argc, argv, 0);
    const std::string& dir = given.dir;
    const std::uint64_t marks = given.marks;
    const std::string& python = given.python;

    const std::string file = bench::EnsureBenchRecording(dir, marks);
    auto rec = std::make_shared<recording::Recording>();
    recording::OpenPlainRecording(*rec, file);
    analysis::FirstRowAnswer answer;
    analysis::AfterLoadOptions options;
    options.question = &answer;
    analysis::ProcessLoadedRecording(*rec, options);
    if (rec->TachoChannel != 0 || rec->TachoCount() < 2) throw std::runtime_error("no tacho channel in " + file);
    const float scale = analysis::StatisticsScale(true, 0);

    benchmark::Initialize(&argc, argv);
    auto h = std::make_shared<analysis::THistogramm>(analysis::MakeStatisticsHistogram(scale));
    for (unsigned threads : {1u, 2u}) {
      benchmark::RegisterBenchmark(("channel_statistics/threads:" + std::to_string(threads)).c_str(),
                                   [rec, h, scale, threads](benchmark::State& state) {
                                     for (auto _ : state)
                                       analysis::ComputeChannelStatistics(*rec, kChannel, *h, {scale, threads});
                                     state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                                                             rec->MarkCount);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(5)
          ->UseRealTime();
    }
    struct Reporter : benchmark::ConsoleReporter {
      double best = 0;
      void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
          if (r.run_type == Run::RT_Iteration && r.run_name.function_name.find("threads:2") != std::string::npos)
            best = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
      }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The peer, on the same file.
    const std::string peer = std::string(TIPREX_BENCH_PEERS) + "/histogram.py";
    char scaleText[32];
    std::snprintf(scaleText, sizeof scaleText, "%.9g", static_cast<double>(scale));
    const std::string json = bench::RunCapturing(python + " " + peer + " '" + file + "' --offset " + std::to_string(rec->PassportLength) +
                                 " --tacho " + std::to_string(rec->TachoChannel) + " --channel " +
                                 std::to_string(kChannel) + " --scale " + scaleText);
    const double peerMs = JsonNumber(json, "ms");
    std::uint64_t nonzero = 0;
    for (auto c : h->stick()) nonzero += c != 0;
    const bool same = JsonInteger(json, "count") == h->Count() && JsonInteger(json, "checksum") == Checksum(*h) &&
                      JsonInteger(json, "nonzero_bins") == nonzero && JsonInteger(json, "max_bin_count") == h->stmax();
    std::printf("\nfile: %s, %u marks, channel %d: %u values, %llu bins with marks\n", file.c_str(), rec->MarkCount,
                kChannel + 1, h->Count(), static_cast<unsigned long long>(nonzero));
    std::printf("numpy peer: %s", json.c_str());
    std::printf("bins identical to numpy: %s\n", same ? "yes" : "NO");
    std::printf("time: core (2 threads) %.0f ms, numpy %.0f ms: core %.1fx faster (target >= 5x); %u cores\n",
                reporter.best, peerMs, peerMs / reporter.best, std::thread::hardware_concurrency());
    return same ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_histogram: %s\n", e.what());
    return 1;
  }
}
