#pragma once
// What the benchmarks over the big simulated recording share: the file itself (the demo
// rotor stretched to a mark count, generated once and reused while its size is right)
// and the --name=value options they take before Google Benchmark sees the rest.

#include <cstdint>
#include <cstdio>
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

}  // namespace tiprex::bench
