#pragma once
// What the benchmarks over the big simulated recording share: the file itself (the demo
// rotor stretched to a mark count, generated once and reused while its size is right)
// and the --name=value options they take before Google Benchmark sees the rest.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "analysis/Simulator.h"
#include "recording/Passport.h"

namespace tiprex::bench {

inline constexpr std::uint64_t kDefaultMarks = 100'000'000;

inline analysis::SimulatorParams BenchParams(std::uint64_t marks) {
  analysis::SimulatorParams p;  // the demo rotor, stretched to the mark count
  p.seed = 7;
  p.revolutions = 0;
  p.marks = marks;
  return p;
}

// DIR/tiprex-bench-MARKS.bld, generated unless it is there with the expected size.
inline std::string EnsureBenchRecording(const std::string& dir, std::uint64_t marks) {
  const auto params = BenchParams(marks);
  const std::string name = (std::filesystem::path(dir) / ("tiprex-bench-" + std::to_string(marks) + ".bld")).string();
  const auto passport = recording::BuildPassport(analysis::SimulatedPassport(params));
  const std::uintmax_t expected = passport.size() + 6 * marks;
  std::error_code ec;
  if (std::filesystem::file_size(name, ec) == expected && !ec) return name;
  std::printf("generating %s (%llu marks)...\n", name.c_str(), static_cast<unsigned long long>(marks));
  std::fflush(stdout);
  analysis::WriteSimulatedRecording(name, params);
  return name;
}

// Removes the first argument starting with `prefix` and returns the rest of it ("" when
// there is none).
inline std::string TakeOption(int& argc, char** argv, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, n) != 0) continue;
    std::string value = argv[i] + n;
    for (int j = i; j < argc - 1; ++j) argv[j] = argv[j + 1];
    --argc;
    return value;
  }
  return {};
}

// The options the benchmarks over the big recording share, each taken out of argv:
// --dir=DIR (default $TIPREX_BENCH_DIR, else /tmp), --marks=N, --cli=PATH (default
// tiprex-cli beside this program's folder), --python=PATH (default the Debian interpreter,
// where python3-numpy is), --runs=N (default `defaultRuns`). `self` is this program.
struct BenchOptions {
  std::string dir, cli, python, self;
  std::uint64_t marks = kDefaultMarks;
  int runs = 0;
};
inline BenchOptions TakeBenchOptions(int& argc, char** argv, int defaultRuns) {
  BenchOptions o;
  o.dir = TakeOption(argc, argv, "--dir=");
  if (o.dir.empty()) o.dir = std::getenv("TIPREX_BENCH_DIR") ? std::getenv("TIPREX_BENCH_DIR") : "/tmp";
  const std::string marks = TakeOption(argc, argv, "--marks=");
  if (!marks.empty()) o.marks = std::stoull(marks);
  o.self = std::filesystem::read_symlink("/proc/self/exe").string();
  o.cli = TakeOption(argc, argv, "--cli=");
  if (o.cli.empty()) o.cli = (std::filesystem::path(o.self).parent_path().parent_path() / "tiprex-cli").string();
  o.python = TakeOption(argc, argv, "--python=");
  if (o.python.empty()) o.python = "/usr/bin/python3";
  const std::string runs = TakeOption(argc, argv, "--runs=");
  o.runs = runs.empty() ? defaultRuns : std::stoi(runs);
  return o;
}

}  // namespace tiprex::bench
