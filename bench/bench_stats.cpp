// `tiprex-cli stats` as a whole process on the 100-million-mark recording of bench_load,
// against a plain read of the same file and against the same statistics written with
// numba (bench/peers/histogram_numba.py, Debian python3-numba), in the same run.
// Targets: with the tacho channel named, stats at most 1.1x the plain read, and at least
// 3x faster than the numba peer. Every figure twice: with the machine's cores, and with
// one core (this process and its children pinned to one CPU), where the counting thread
// cannot overlap the read and only lean work per mark helps.
//
// Usage: bench_stats [--dir=DIR] [--marks=N] [--cli=PATH] [--python=PY] [--runs=N]
//   DIR (default $TIPREX_BENCH_DIR or /tmp) holds the generated file, shared with
//   bench_load. PATH is tiprex-cli (default ../tiprex-cli beside this program's folder).
//   PY (default /usr/bin/python3, the Debian one) runs the peer; its compiled code is
//   cached in NUMBA_CACHE_DIR (default: numba-cache beside this program), filled by one
//   untimed run first. N (default 7): runs of each process, alternating, medians reported.
//   The peer's histogram is checked against tiprex's (count, bins with marks, largest
//   bin, a checksum of every bin): the run fails when they differ.

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "BenchRecording.h"
#include "recording/Passport.h"

namespace {

using namespace tiprex;

constexpr int kTachoUser = 1;    // tacho on user channel 1 (code 0)
constexpr int kChannelUser = 2;  // the first blade sensor of the demo rotor

// count, bins with marks, largest bin and sum of count * (bin + 1) from a --bins CSV.
struct BinSummary {
  std::uint64_t count = 0, nonzero = 0, largest = 0, checksum = 0;
};
BinSummary SummariseBins(const std::string& csv) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  BinSummary s;
  while (std::getline(in, line)) {
    std::uint64_t bin = 0, count = 0;
    double lower = 0;
    if (std::sscanf(line.c_str(), "%lu,%lf,%lu", &bin, &lower, &count) != 3) throw std::runtime_error("bad line " + line);
    s.count += count;
    ++s.nonzero;
    s.largest = std::max(s.largest, count);
    s.checksum += count * (bin + 1);
  }
  return s;
}

struct Series {
  std::string name;
  std::vector<std::string> args;
  std::vector<double> wall, cpu, inner;  // inner: the peer's own read + computation
};

cpu_set_t AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_getaffinity failed");
  return set;
}

// Pins this process (and so the children it starts) to the first allowed CPU.
void PinToOneCpu(const cpu_set_t& allowed) {
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(c, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("sched_setaffinity failed");
    return;
  }
}

// Runs every series `runs` times, alternating, and prints the medians.
void Round(const char* title, std::vector<Series>& series, int runs) {
  const double loadBefore = bench::LoadAverage();
  for (auto& s : series) s.wall.clear(), s.cpu.clear(), s.inner.clear();
  for (int r = 0; r < runs; ++r) {
    for (auto& s : series) {
      const bool peer = s.name.find("numba") != std::string::npos;
      if (peer) {
        const auto start = std::chrono::steady_clock::now();
        std::string command;
        for (const auto& a : s.args) command += "'" + a + "' ";
        const std::string json = bench::RunCapturing(command);
        s.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        s.cpu.push_back(0);
        s.inner.push_back((bench::JsonNumber(json, "read_ms") + bench::JsonNumber(json, "ms")) / 1000);
      } else {
        const bench::ChildRun c = bench::RunChild(s.args);
        s.wall.push_back(c.seconds);
        s.cpu.push_back(c.cpuSeconds);
      }
    }
  }
  const double loadAfter = bench::LoadAverage();
  const double read = bench::Median(series[0].wall);
  std::printf("\n%s: median of %d alternating runs, load average %.2f before, %.2f after\n", title, runs, loadBefore,
              loadAfter);
  std::printf("  %-44s %9s %9s %8s\n", "process", "wall ms", "CPU ms", "x read");
  for (const auto& s : series) {
    const double wall = bench::Median(s.wall);
    std::printf("  %-44s %9.0f %9s %8.2f\n", s.name.c_str(), 1000 * wall,
                s.inner.empty() ? std::to_string(static_cast<int>(1000 * bench::Median(s.cpu))).c_str() : "-",
                wall / read);
    if (!s.inner.empty())
      std::printf("  %-44s %9.0f %9s %8.2f\n", "  (its own read + computation, in-process)", 1000 * bench::Median(s.inner),
                  "-", bench::Median(s.inner) / read);
  }
  const double stats = bench::Median(series[1].wall);
  for (const auto& s : series)
    if (!s.inner.empty())
      std::printf("  stats one pass: %.2fx the read (target <= 1.1); numba peer %.2fx slower as a process, "
                  "%.2fx counting only its read + computation (target >= 3)\n",
                  stats / read, bench::Median(s.wall) / stats, bench::Median(s.inner) / stats);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "--child-read") == 0) return bench::ReadPlain(argv[2]) > 0 ? 0 : 1;

    const bench::BenchOptions options = bench::TakeBenchOptions(argc, argv, 7);
    const std::string& dir = options.dir;
    const std::uint64_t marks = options.marks;
    const std::string& self = options.self;
    const std::filesystem::path here = std::filesystem::path(self).parent_path();
    const std::string& cli = options.cli;
    const std::string& python = options.python;
    const int runs = options.runs;
    if (!std::getenv("NUMBA_CACHE_DIR")) ::setenv("NUMBA_CACHE_DIR", (here / "numba-cache").c_str(), 1);

    const std::string file = bench::EnsureBenchRecording(dir, marks);
    const std::size_t passport =
        recording::BuildPassport(analysis::SimulatedPassport(bench::BenchParams(marks))).size();
    const std::string peer = std::string(TIPREX_BENCH_PEERS) + "/histogram_numba.py";
    const std::string user = std::to_string(kChannelUser), tacho = std::to_string(kTachoUser);

    // The same histogram on both sides (this also compiles and caches the peer's code and
    // brings the file into the page cache).
    const std::string csv = (std::filesystem::temp_directory_path() / "tiprex-bench-stats-bins.csv").string();
    const std::string cliJson =
        bench::RunCapturing("'" + cli + "' stats '" + file + "' " + user + " --tacho " + tacho + " --degrees --bins '" + csv + "'");
    const BinSummary bins = SummariseBins(csv);
    std::filesystem::remove(csv);
    const std::string peerJson = bench::RunCapturing(python + " '" + peer + "' '" + file + "' --offset " +
                                                     std::to_string(passport) + " --tacho " + std::to_string(kTachoUser - 1) +
                                                     " --channel " + std::to_string(kChannelUser - 1) + " --scale 360");
    const bool same = bench::JsonInteger(peerJson, "count") == bins.count &&
                      bench::JsonInteger(cliJson, "count") == bins.count &&
                      bench::JsonInteger(peerJson, "nonzero_bins") == bins.nonzero &&
                      bench::JsonInteger(peerJson, "max_bin_count") == bins.largest &&
                      bench::JsonInteger(peerJson, "checksum") == bins.checksum;
    std::printf("file: %s, %llu marks; channel %d, tacho %d, degrees\n", file.c_str(),
                static_cast<unsigned long long>(marks), kChannelUser, kTachoUser);
    std::printf("tiprex-cli stats: %s", cliJson.c_str());
    std::printf("numba peer: %s", peerJson.c_str());
    std::printf("peer's histogram identical to tiprex's (count %llu, %llu bins with marks, largest %llu, checksum): %s\n",
                static_cast<unsigned long long>(bins.count), static_cast<unsigned long long>(bins.nonzero),
                static_cast<unsigned long long>(bins.largest), same ? "yes" : "NO");

    std::vector<Series> series = {
        {"plain read (malloc + read())", {self, "--child-read", file}, {}, {}, {}},
        {"tiprex-cli stats --tacho 1 (one pass)", {cli, "stats", file, user, "--tacho", tacho, "--degrees"}, {}, {}, {}},
        {"tiprex-cli stats (tacho chosen: passes after)", {cli, "stats", file, user, "--degrees"}, {}, {}, {}},
        {"numba peer (python3, cached compiled code)",
         {python, peer, file, "--offset", std::to_string(passport), "--tacho", std::to_string(kTachoUser - 1),
          "--channel", std::to_string(kChannelUser - 1), "--scale", "360"},
         {}, {}, {}},
    };
    const cpu_set_t allowed = AllowedCpus();
    Round(("all cores (" + std::to_string(CPU_COUNT(&allowed)) + ")").c_str(), series, runs);
    PinToOneCpu(allowed);
    Round("one core (pinned)", series, runs);
    ::sched_setaffinity(0, sizeof allowed, &allowed);
    return same ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_stats: %s\n", e.what());
    return 1;
  }
}
