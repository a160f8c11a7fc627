// Loading a big recording: OpenPlainRecording + ProcessLoadedRecording (read with the
// census and the tacho times taken while reading, passport parse, tacho choice, speed
// points) on a 100-million-mark simulated file, against reading the same file into memory
// with nothing else done.
// Targets: whole processes, `tiprex-cli info --json FILE` against a program that only
// reads the file, at most 1.15x; peak memory within file size + 10 %.
//
// Usage: bench_load [--dir=DIR] [--marks=N] [--cli=PATH] [--runs=N] [benchmark flags]
//   DIR (default $TIPREX_BENCH_DIR or /tmp) holds the generated file, which is reused
//   when present with the expected size. PATH is tiprex-cli (default: beside this
//   program's folder, ../tiprex-cli). Whole processes are timed from spawn to exit,
//   alternating read and info, N runs each (default 7), and the medians compared. Peak
//   memory is measured in fresh child processes (ru_maxrss from wait4), started before
//   this process touches the file, so the numbers carry nothing of the timing runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analysis/Census.h"
#include "analysis/LoadSequence.h"
#include "analysis/Simulator.h"
#include "BenchProcess.h"
#include "BenchRecording.h"
#include "recording/RecordingFiles.h"

extern char** environ;

namespace {

using namespace tiprex;
using bench::ChildRun;
using bench::Median;
using bench::ReadPlain;
using bench::RunChild;

// What opening the file in the program does, minus the drawing.
void LoadInto(recording::Recording& rec, const std::string& name) {
  recording::OpenPlainRecording(rec, name);
  analysis::FirstRowAnswer answer;
  analysis::AfterLoadOptions options;
  options.question = &answer;
  const auto result = analysis::ProcessLoadedRecording(rec, options);
  benchmark::DoNotOptimize(result.speed.size());
  if (rec.TachoChannel != 0 || rec.TachoCount() == 0) throw std::runtime_error("tacho channel not found in " + name);
}

std::uint32_t LoadAndCount(const std::string& name) {
  recording::Recording rec;
  LoadInto(rec, name);
  return rec.MarkCount;
}

// Runs this program again in `mode` on `file` and returns the child's peak resident
// set in bytes.
long ChildPeakBytes(const char* mode, const std::string& file) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv{self.data(), const_cast<char*>(mode), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + self);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(std::string(mode) + " failed");
  return usage.ru_maxrss * 1024L;
}

// Keeps the mean real time of each benchmark for the summary.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  CollectingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration)  // in the unit set: ms
        ms[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
  struct Times {
    double real, cpu;
  };
  std::map<std::string, Times> ms;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "--child-read") == 0) return ReadPlain(argv[2]) > 0 ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--child-load") == 0) return LoadAndCount(argv[2]) > 0 ? 0 : 1;

    const bench::BenchOptions options = bench::TakeBenchOptions(argc, argv, 7);
    const std::string& dir = options.dir;
    const std::uint64_t marks = options.marks;
    const std::string& cli = options.cli;
    const std::string& self = options.self;
    const int runs = options.runs;

    const std::string file = bench::EnsureBenchRecording(dir, marks);
    const double fileBytes = static_cast<double>(std::filesystem::file_size(file));
    const long peakRead = ChildPeakBytes("--child-read", file);
    const long peakLoad = ChildPeakBytes("--child-load", file);

    // Whole processes, as the user meets them: alternating so that both see the same
    // state of the machine and of the page cache.
    std::vector<double> readTimes, infoTimes, readCpu, infoCpu;
    long peakInfo = 0;
    const bool haveCli = std::filesystem::exists(cli);
    if (haveCli) {
      RunChild({cli, "info", "--json", file});  // warms the cache and the program's pages
      for (int r = 0; r < runs; ++r) {
        const ChildRun read = RunChild({self, "--child-read", file});
        readTimes.push_back(read.seconds);
        readCpu.push_back(read.cpuSeconds);
        const ChildRun info = RunChild({cli, "info", "--json", file});
        infoTimes.push_back(info.seconds);
        infoCpu.push_back(info.cpuSeconds);
        peakInfo = std::max(peakInfo, info.peakBytes);
      }
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("read_file", [file](benchmark::State& state) {
      for (auto _ : state) ReadPlain(file);
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                              static_cast<std::int64_t>(std::filesystem::file_size(file)));
    })->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("load_census_tacho", [file](benchmark::State& state) {
      for (auto _ : state) LoadAndCount(file);
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                              static_cast<std::int64_t>(std::filesystem::file_size(file)));
    })->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

    // Where the load's time goes: the two passes after the read, on a recording loaded once.
    auto loaded = std::make_shared<recording::Recording>();
    benchmark::RegisterBenchmark("census", [file, loaded](benchmark::State& state) {
      if (loaded->MarkCount == 0) LoadInto(*loaded, file);
      for (auto _ : state) analysis::CountMarks(*loaded);
    })->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("tacho_speed", [file, loaded](benchmark::State& state) {
      if (loaded->MarkCount == 0) LoadInto(*loaded, file);
      for (auto _ : state) benchmark::DoNotOptimize(analysis::ComputeTachoSpeed(*loaded, false).size());
    })->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double mb = 1024.0 * 1024.0;
    std::printf("\nfile: %s, %.1f MB, %llu marks\n", file.c_str(), fileBytes / mb,
                static_cast<unsigned long long>(marks));
    const auto read = reporter.ms.find("read_file");
    const auto load = reporter.ms.find("load_census_tacho");
    if (read != reporter.ms.end() && load != reporter.ms.end())
      // On a shared machine the CPU time is the steadier of the two.
      std::printf("time: plain read %.0f ms (CPU %.0f), load + census + tacho %.0f ms (CPU %.0f): "
                  "ratio %.2f, in CPU time %.2f\n",
                  read->second.real, read->second.cpu, load->second.real, load->second.cpu,
                  load->second.real / read->second.real, load->second.cpu / read->second.cpu);
    std::printf("peak memory: plain read %.1f MB, load + census + tacho %.1f MB = file size %+.1f %% "
                "(target <= +10 %%)\n",
                peakRead / mb, peakLoad / mb, 100.0 * (peakLoad - fileBytes) / fileBytes);
    if (haveCli)
      std::printf("whole processes, median of %d: plain read %.0f ms, tiprex-cli info --json %.0f ms: ratio %.2f "
                  "(target <= 1.15); CPU (all threads) %.0f ms against %.0f ms: %.2f; best runs %.0f / %.0f ms: %.2f; "
                  "info peak memory %.1f MB = file size %+.1f %%\n",
                  runs, 1000 * Median(readTimes), 1000 * Median(infoTimes), Median(infoTimes) / Median(readTimes),
                  1000 * Median(infoCpu), 1000 * Median(readCpu), Median(infoCpu) / Median(readCpu),
                  1000 * *std::min_element(infoTimes.begin(), infoTimes.end()),
                  1000 * *std::min_element(readTimes.begin(), readTimes.end()),
                  *std::min_element(infoTimes.begin(), infoTimes.end()) /
                      *std::min_element(readTimes.begin(), readTimes.end()),
                  peakInfo / mb, 100.0 * (peakInfo - fileBytes) / fileBytes);
    else
      std::printf("whole processes: %s not found (give --cli=PATH)\n", cli.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_load: %s\n", e.what());
    return 1;
  }
}
