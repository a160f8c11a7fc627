// Compressed recordings on a simulated 100-million-mark recording (600 MB of marks):
// encode and decode throughput of the .bldx coder on all cores and on one, then the
// same plain file through `zstd -3` and `gzip -6` for speed and size.
//
//   bench_bldx [--marks=N] [--no-external] [benchmark flags]
//
// Throughput is counted in bytes of mark data (6 per mark), compressed or not.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/Simulator.h"
#include "recording/BldArchiver.h"
#include "recording/ByteIO.h"
#include "recording/Recording.h"

namespace {

using namespace tiprex;
using namespace tiprex::recording;

// Set from --marks= in main before Plain() is first called. Plain() simulates only once, so any
// change after that first call has no effect.
std::size_t gMarks = 100'000'000;

// The project's simulator: 12 blades under 4 sensors sweeping 3000 to 9000 rpm on a
// 40 MHz board, slow analog inputs 40/41 sampled at 50 Hz, a few lost and spurious
// marks.
struct Simulated {
  // data() starts with the passport's PassportLength bytes, and the 6-byte marks follow. Every
  // throughput figure below therefore subtracts passport() from size().
  Recording rec;
  const std::uint8_t* data() const { return rec.Data(); }
  std::size_t size() const { return rec.Size(); }
  std::uint32_t passport() const { return rec.PassportLength; }
};

const Simulated& Plain() {
  // A function-local static, built on the first call from whatever gMarks holds then; later calls
  // return the same recording.
  static const Simulated sim = [] {
    analysis::SimulatorParams p;
    p.seed = 11;
    p.revolutions = 0;
    p.marks = gMarks;
    p.analogRate = 50;
    p.faults.missingBlade = 1e-3;
    p.faults.spuriousBlade = 1e-4;
    return Simulated{analysis::SimulateRecording(p)};
  }();
  return sim;
}
const std::vector<std::uint8_t>& Compressed() {
  // Encoded once from Plain() and shared by BM_Decode, BM_DecodeOneCore and the tool table, so
  // none of them times this encoding.
  static const std::vector<std::uint8_t> file =
      CompressRecordingBytes(Plain().data(), Plain().size(), Plain().passport());
  return file;
}

void BM_Encode(benchmark::State& state) {
  const auto& rec = Plain();
  std::size_t out = 0;
  for (auto _ : state) {
    auto file = CompressRecordingBytes(rec.data(), rec.size(), rec.passport());
    out = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  // Only mark bytes are counted: 100 million marks give 600 000 000 bytes per iteration. The ratio
  // below divides the whole file, passport included, by the last iteration's output size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (rec.size() - rec.passport())));
  state.counters["ratio"] = static_cast<double>(rec.size()) / static_cast<double>(out);
}

void BM_Decode(benchmark::State& state) {
  const auto& file = Compressed();
  std::size_t size = 0;
  ByteBlock block;
  for (auto _ : state) {
    block = DecompressRecording(file.data(), file.size(), size);
    benchmark::DoNotOptimize(block.data());
  }
  // Checks the round trip once, on the last iteration's block and size, so the check never falls
  // inside the timed loop.
  if (size != Plain().size() || std::memcmp(Plain().data(), block.data(), size) != 0)
    state.SkipWithError("round trip lost bytes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (size - Plain().passport())));
}

// One core, block by block: the per-core speed the parallel figures scale from.
void BM_EncodeOneCore(benchmark::State& state) {
  const auto& rec = Plain();
  // Capped at 10 million marks so one core finishes in reasonable time; fewer marks are used if
  // gMarks is smaller.
  const std::size_t marks = std::min<std::size_t>(gMarks, 10'000'000);
  const std::size_t per = 3125;
  std::vector<std::uint8_t> out(MaxEncodedBlockSize(per));
  for (auto _ : state)
    for (std::size_t b = 0; b + per <= marks; b += per)
      benchmark::DoNotOptimize(CompressBlock(rec.data() + rec.passport() + 6 * b, per, out.data()));
  // Counts whole blocks only. 10 000 000 / 3125 = 3200 blocks, so 3200 × 3125 × 6 = 60 000 000
  // bytes per iteration; a partial tail is neither encoded nor counted.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (marks / per * per * 6)));
}

void BM_DecodeOneCore(benchmark::State& state) {
  const auto& file = Compressed();
  const std::size_t marks = std::min<std::size_t>(gMarks, 10'000'000);
  // Starts at 100 000 marks of room; the loop grows it whenever a block's mark count n needs more.
  std::vector<std::uint8_t> out(6 * 100'000);
  std::size_t done = 0;
  for (auto _ : state) {
    std::size_t pos = Plain().passport();
    done = 0;
    // Walks the blocks after the passport until at least `marks` marks are decoded, which can
    // overshoot by one block; `done` records the exact count that was decoded.
    while (done < marks && pos < file.size()) {
      std::uint32_t n = 0;
      const std::size_t length = EncodedBlockLength(file.data() + pos, file.size() - pos, n);
      if (out.size() < 6u * n) out.resize(6u * n);
      // DecompressBlock's result is divided by 6 to count marks, and BytesProcessed multiplies
      // `done` back by 6.
      done += DecompressBlock(file.data() + pos, length, out.data()) / 6;
      pos += length;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * done * 6));
}

// Each benchmark runs exactly three iterations on wall time, because BM_Encode and BM_Decode are
// meant to spread over all cores.
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodeOneCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeOneCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double TimeCommand(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  // Returns -1 when the shell cannot run the command or it exits nonzero. CompareWithTools reports
  // that as "not available".
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void WriteFile(const std::string& name, const std::uint8_t* bytes, std::size_t size) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(bytes, 1, size, f);
  std::fclose(f);
}

// The same recording, as a plain file, through the general-purpose compressors.
void CompareWithTools() {
  const auto dir = std::filesystem::temp_directory_path() / "tiprex-bench-bldx";
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "sim.bld").string();
  WriteFile(plain, Plain().data(), Plain().size());
  // Decimal megabytes of mark data, passport excluded, matching the benchmarks' byte counts.
  const double mb = static_cast<double>(Plain().size() - Plain().passport()) / 1e6;
  std::printf("\n%-10s %12s %10s %14s %14s\n", "coder", "bytes", "ratio", "encode MB/s", "decode MB/s");
  std::printf("%-10s %12zu %10.2f %14s %14s\n", ".bldx", Compressed().size(),
              static_cast<double>(Plain().size()) / static_cast<double>(Compressed().size()), "(above)", "(above)");
  const struct {
    const char* name;
    const char* encode;
    const char* decode;
    const char* ext;
  } tools[] = {{"zstd -3", "zstd -q -3 -f -o", "zstd -q -d -f -o", ".zst"},
               {"gzip -6", nullptr, nullptr, ".gz"}};
  for (const auto& t : tools) {
    const std::string packed = plain + t.ext;
    // Both tools decode into the same file, overwriting it each time.
    const std::string back = plain + ".back";
    double enc, dec;
    if (t.encode) {
      enc = TimeCommand(std::string(t.encode) + " " + packed + " " + plain);
      dec = TimeCommand(std::string(t.decode) + " " + back + " " + packed);
    } else {
      enc = TimeCommand("gzip -6 -c " + plain + " > " + packed);
      dec = TimeCommand("gzip -d -c " + packed + " > " + back);
    }
    if (enc < 0 || dec < 0) {
      std::printf("%-10s not available\n", t.name);
      continue;
    }
    const auto size = std::filesystem::file_size(packed);
    // The ratio uses the whole plain file, passport included, as the .bldx row does.
    std::printf("%-10s %12ju %10.2f %14.0f %14.0f\n", t.name, static_cast<std::uintmax_t>(size),
                static_cast<double>(Plain().size()) / static_cast<double>(size), mb / enc, mb / dec);
  }
  // Removes the plain file, the packed files and the decoded copy together.
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  bool external = true;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // Consumes --marks= and --no-external here; every other argument goes to
    // benchmark::Initialize.
    if (std::strncmp(argv[i], "--marks=", 8) == 0)
      gMarks = std::strtoull(argv[i] + 8, nullptr, 10);
    else if (std::strcmp(argv[i], "--no-external") == 0)
      external = false;
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  // This first Plain() call runs the simulation, so it happens before any benchmark and is never
  // timed inside one; gMarks is fixed from this point.
  std::printf("simulated recording: %zu marks, %zu bytes\n", gMarks, Plain().size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after the benchmarks and reuses the cached Plain() and Compressed() data.
  if (external) CompareWithTools();
  return 0;
}
