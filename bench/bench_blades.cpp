// The blade vibration chain up to the filtered deflections (no resonances, no per-revolution
// file) on the 100-million-mark simulated recording of a 12-blade rotor seen by 4 probes,
// as whole processes: `tiprex-cli blades FILE --tacho 1 --probes 2,3,4,5 --blades 12`
// against a program that only reads the file into memory, alternating, in the same run.
// Targets: at most 1.5x the read; peak memory at most the file's size + 30 %.
//
// Usage: bench_blades [--dir=DIR] [--marks=N] [--cli=PATH] [--runs=N]
//   DIR (default $TIPREX_BENCH_DIR or /tmp) holds the generated file, reused when present
//   with the expected size. PATH is tiprex-cli (default: ../tiprex-cli beside this
//   program's folder). N runs of each (default 5); medians and best runs are compared, in
//   wall time and in CPU time (user + system of all threads), which is the steadier of the
//   two on a shared machine. The machine's load average is printed with the numbers.
//   In-process, the chain's phases are timed once more through AnalyseBladeVibrationFile.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analysis/vibration/BladeVibration.h"
#include "BenchProcess.h"
#include "BenchRecording.h"

extern char** environ;

namespace {

using namespace tiprex;
using bench::ChildRun;
using bench::LoadAverage;
using bench::Median;
using bench::ReadPlain;
using bench::RunChild;

// CPU seconds of all the process's threads.
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times the phases of the chain in this process by its progress, in wall and CPU time: the
// reading pass ends at one half, the probes' placement at 0.8, the per-blade work at the
// end. CPU time is the steadier on a shared machine.
class PhaseClock : public recording::ProgressSink {
 public:
  void Report(double fraction) override {
    if (fraction >= 0.5 && readEnd_ == 0) {
      readEnd_ = Now();
      readCpu_ = Cpu();
    }
    if (fraction >= 0.8 && placeEnd_ == 0) {
      placeEnd_ = Now();
      placeCpu_ = Cpu();
    }
  }
  double Now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  double Cpu() const { return ProcessSeconds() - startCpu_; }
  double ReadEnd() const { return readEnd_; }
  double PlaceEnd() const { return placeEnd_; }
  double ReadCpu() const { return readCpu_; }
  double PlaceCpu() const { return placeCpu_; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double startCpu_ = ProcessSeconds();
  double readEnd_ = 0, placeEnd_ = 0, readCpu_ = 0, placeCpu_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "--child-read") == 0) return ReadPlain(argv[2]) > 0 ? 0 : 1;

    const bench::BenchOptions options = bench::TakeBenchOptions(argc, argv, 5);
    const std::string& dir = options.dir;
    const std::uint64_t marks = options.marks;
    const std::string& cli = options.cli;
    const std::string& self = options.self;
    const int runs = options.runs;

    // The demo rotor of the benchmarks: 12 blades, 4 probes on user channels 2..5, tacho 1.
    const std::string file = bench::EnsureBenchRecording(dir, marks);
    const double fileBytes = static_cast<double>(std::filesystem::file_size(file));
    const std::vector<std::string> blades = {cli, "blades", file, "--tacho", "1", "--probes", "2,3,4,5", "--blades", "12"};
    if (!std::filesystem::exists(cli)) throw std::runtime_error(cli + " not found (give --cli=PATH)");

    std::printf("load average before: %.2f\n", LoadAverage());
    RunChild({self, "--child-read", file});  // warms the page cache
    std::vector<double> readWall, readCpu, bladesWall, bladesCpu;
    long peakRead = 0, peakBlades = 0;
    for (int r = 0; r < runs; ++r) {
      const ChildRun read = RunChild({self, "--child-read", file});
      const ChildRun chain = RunChild(blades);
      readWall.push_back(read.seconds);
      readCpu.push_back(read.cpuSeconds);
      bladesWall.push_back(chain.seconds);
      bladesCpu.push_back(chain.cpuSeconds);
      peakRead = std::max(peakRead, read.peakBytes);
      peakBlades = std::max(peakBlades, chain.peakBytes);
      std::printf("run %d: read %.2f s (CPU %.2f), blades %.2f s (CPU %.2f)\n", r + 1, read.seconds, read.cpuSeconds,
                  chain.seconds, chain.cpuSeconds);
      std::fflush(stdout);
    }

    // The phases, in this process.
    analysis::vibration::VibrationOptions o;
    o.tachoChannel = 1;
    o.probes = {2, 3, 4, 5};
    o.blades = 12;
    PhaseClock clock;
    const auto result = analysis::vibration::AnalyseBladeVibrationFile(file, o, clock);
    const double total = clock.Now();
    const double totalCpu = clock.Cpu();

    const double mb = 1024.0 * 1024.0;
    std::printf("\nfile: %s, %.1f MB, %llu marks, %lld revolutions\n", file.c_str(), fileBytes / mb,
                static_cast<unsigned long long>(marks), static_cast<long long>(result.revolutions));
    std::printf("whole processes, median of %d: plain read %.2f s, blades %.2f s: ratio %.2f (target <= 1.5); "
                "best %.2f / %.2f s: %.2f; CPU %.2f / %.2f s: %.2f\n",
                runs, Median(readWall), Median(bladesWall), Median(bladesWall) / Median(readWall),
                *std::min_element(bladesWall.begin(), bladesWall.end()),
                *std::min_element(readWall.begin(), readWall.end()),
                *std::min_element(bladesWall.begin(), bladesWall.end()) /
                    *std::min_element(readWall.begin(), readWall.end()),
                Median(bladesCpu), Median(readCpu), Median(bladesCpu) / Median(readCpu));
    std::printf("peak memory: plain read %.1f MB, blades %.1f MB = file size %+.1f %% (target <= +30 %%)\n",
                static_cast<double>(peakRead) / mb, static_cast<double>(peakBlades) / mb,
                100.0 * (static_cast<double>(peakBlades) - fileBytes) / fileBytes);
    std::printf("in process: reading pass %.2f s (CPU %.2f), revolutions and placement %.2f s (CPU %.2f), "
                "per-blade work %.2f s (CPU %.2f)\n",
                clock.ReadEnd(), clock.ReadCpu(), clock.PlaceEnd() - clock.ReadEnd(), clock.PlaceCpu() - clock.ReadCpu(),
                total - clock.PlaceEnd(), totalCpu - clock.PlaceCpu());
    std::printf("load average after: %.2f\n", LoadAverage());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_blades: %s\n", e.what());
    return 1;
  }
}
