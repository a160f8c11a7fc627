#include "analysis/ChannelStatistics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/Inversions.h"
#include "analysis/Revolutions.h"
#include "analysis/TachoSpeed.h"
#include "recording/Errors.h"

namespace tiprex::analysis {

using recording::TIndex;

float StatisticsScale(bool degrees, double diameterMm) noexcept {
  return static_cast<float>(RevolutionScale(degrees, diameterMm));
}

namespace {

// Marks per range of revolutions: small enough that two threads share the work evenly
// and progress moves, large enough that the per-range bookkeeping costs nothing.
constexpr std::uint32_t kDefaultRangeMarks = 1u << 20;

struct RangeResult {
  double sx = 0, sxx = 0;
  std::uint32_t count = 0;
  std::uint64_t overruns = 0;
  std::uint32_t revolutions = 0;  // revolutions added
  bool failed = false;            // revolution `revolutions` + 1 of the range held too many marks
};

struct Job {
  std::span<const TIndex> marks;
  std::uint8_t tacho = 0;
  std::uint8_t code = 0;
  bool relative = false;
  double scale = 0;
  HistogramBinner binner;
  double sumOrigin = 0;  // the histogram's SumOrigin: the sums are taken about it
  // starts[k]: the first tacho mark of range k (ranges.size() + 1 entries, the last is
  // the mark count). Range k holds the revolutions opening at starts[k] .. starts[k+1]-1.
  std::vector<std::uint32_t> starts;

  std::size_t Ranges() const noexcept { return starts.size() - 1; }

  void Run(std::size_t k, std::uint32_t* counts, RangeResult& out) const noexcept {
    const auto n = static_cast<std::uint32_t>(marks.size());
    const std::uint32_t begin = starts[k];
    const std::uint32_t end = starts[k + 1] < n ? starts[k + 1] + 1 : n;
    const TIndex* m = marks.data();
    const bool adds = binner.range != 0;  // a histogram of zero range takes nothing
    RevolutionWalker walker(marks, tacho, begin, end);
    Revolution r;
    std::uint32_t ticks[kMaxMarksPerRevolution];
    double sx = 0, sxx = 0;
    std::uint32_t count = 0;
    std::uint64_t overruns = 0;
    while (walker.Next(r)) {
      int collected = 0;
      for (std::uint32_t i = r.open + 1; i < r.close; ++i) {
        if (m[i].RCh() != code) continue;
        if (collected == kMaxMarksPerRevolution) {
          out.failed = true;
          break;
        }
        ticks[collected++] = m[i].Ticks;
      }
      if (out.failed) break;
      if (adds) {
        for (int j = 0; j < collected; ++j) {
          const double s = PositionInRevolution(OffsetInRevolution(r, ticks[j], relative), r.period, scale);
          const int bin = binner.Bin(s);
          if (bin < 0)
            ++overruns;
          else
            ++counts[bin];
          const double d = s - sumOrigin;
          sx += d;
          sxx += d * d;
        }
        count += static_cast<std::uint32_t>(collected);
      }
      ++out.revolutions;
    }
    out.sx = sx;
    out.sxx = sxx;
    out.count = count;
    out.overruns = overruns;
  }
};

std::vector<std::uint32_t> RangeStarts(std::span<const TIndex> marks, std::uint8_t tacho, std::uint32_t rangeMarks) {
  const auto n = static_cast<std::uint32_t>(marks.size());
  const std::uint32_t ranges = std::max<std::uint32_t>(1, (n + rangeMarks - 1) / rangeMarks);
  std::vector<std::uint32_t> starts(ranges + 1, n);
  std::uint32_t at = 0;
  for (std::uint32_t k = 0; k < ranges; ++k) {
    // Each search starts where the last one ended: the whole search reads each mark once
    // even when tacho marks are far apart.
    at = NextTachoMark(marks, tacho, std::max(at, k * rangeMarks));
    starts[k] = at;
  }
  return starts;
}

// Runs ranges 0 .. last-1 on `threads` threads (the caller's among them) and merges
// them into `hist` (cleared before). Returns false when the user stopped it.
bool RunRanges(const Job& job, std::size_t last, unsigned threads, THistogramm& hist, std::vector<RangeResult>& results,
               recording::ProgressSink& progress) {
  results.assign(last, RangeResult{});
  const std::size_t bins = static_cast<std::size_t>(hist.Ns());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> stop{false};
  // The first range that failed: later ranges need not be computed (they are dropped).
  std::atomic<std::size_t> firstFailed{last};
  std::vector<std::vector<std::uint32_t>> counts(threads, std::vector<std::uint32_t>(bins, 0u));

  auto work = [&](unsigned t, bool caller) {
    std::uint32_t* c = counts[t].data();
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= last) return;
      if (k > firstFailed.load(std::memory_order_relaxed)) continue;
      job.Run(k, c, results[k]);
      if (results[k].failed) {
        std::size_t f = firstFailed.load();
        while (k < f && !firstFailed.compare_exchange_weak(f, k)) {
        }
      }
      const std::size_t finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
      if (caller) {
        progress.Report(static_cast<double>(finished) / static_cast<double>(last));
        if (progress.Cancelled()) stop.store(true);
      }
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t, false);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one do the work.
  }
  try {
    work(0, true);
  } catch (...) {
    // A progress sink that throws: the other threads stop before the error goes on.
    stop.store(true);
    for (auto& th : pool) th.join();
    throw;
  }
  for (auto& th : pool) th.join();
  if (stop.load()) return false;

  for (const auto& c : counts) hist.MergeCounts(c);
  for (const auto& r : results) hist.MergeSums(r.sx, r.sxx, r.count, r.overruns);
  return true;
}

}  // namespace

ChannelStatisticsResult ComputeChannelStatistics(const recording::Recording& rec, std::uint8_t code,
                                                 THistogramm& hist, const ChannelStatisticsOptions& options,
                                                 recording::ProgressSink& progress) {
  hist.Clear();
  if (rec.TachoCount() < 2)
    throw recording::RangeError("статистика канала " + std::to_string(recording::UserChannelOfCode(code)) +
                                ": меньше двух тахоотметок (" + std::to_string(rec.TachoCount()) + ")");
  ChannelStatisticsResult result;
  result.relativeToTacho = IsRelativeToTacho(rec);

  Job job;
  job.marks = rec.MarkSpan();
  job.tacho = rec.TachoChannel;
  job.code = code;
  job.relative = result.relativeToTacho;
  job.scale = options.scale;
  job.binner = hist.Binner();
  job.sumOrigin = hist.SumOrigin();
  job.starts = RangeStarts(job.marks, job.tacho, options.rangeMarks != 0 ? options.rangeMarks : kDefaultRangeMarks);

  const std::size_t ranges = job.Ranges();
  unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, ranges));

  std::vector<RangeResult> results;
  progress.Report(0);
  if (!RunRanges(job, ranges, threads, hist, results, progress)) {
    hist.Clear();
    throw recording::Cancelled();
  }
  std::size_t failed = ranges;
  for (std::size_t k = 0; k < ranges; ++k)
    if (results[k].failed) {
      failed = k;
      break;
    }
  if (failed < ranges) {
    // Keep exactly the revolutions before the one at fault: ranges after it were
    // counted (or skipped) meanwhile, so the histogram is made again up to it.
    hist.Clear();
    RunRanges(job, failed + 1, std::min<unsigned>(threads, static_cast<unsigned>(failed + 1)), hist, results,
              recording::NullProgress());
    std::uint64_t revolution = 1;
    for (const auto& r : results) revolution += r.revolutions;
    throw recording::RangeError("статистика канала " + std::to_string(recording::UserChannelOfCode(code)) +
                                ": больше " + std::to_string(kMaxMarksPerRevolution) + " отметок в обороте " +
                                std::to_string(revolution) + "; гистограмма не построена");
  }
  for (const auto& r : results) result.revolutions += r.revolutions;
  result.overruns = hist.Overruns();
  progress.Report(1);
  return result;
}

WindowStatistics ComputeWindowStatistics(const THistogramm& hist, double axisMin, double axisMax, float scale) {
  WindowStatistics out;
  const std::int64_t ns = hist.Ns();
  const double L = scale;
  if (!(L > 0) || ns <= 0) return out;
  // Bins beyond one wrap either side hold nothing; the indexes are kept within a few
  // revolutions so that the arithmetic below cannot overflow whatever the axis says.
  auto binOf = [&](double x) {
    double b = std::nearbyint(x * static_cast<double>(ns) / L);
    if (!(b >= static_cast<double>(-4 * ns))) b = static_cast<double>(-4 * ns);  // also NaN
    if (b > static_cast<double>(4 * ns)) b = static_cast<double>(4 * ns);
    return static_cast<std::int64_t>(b);
  };
  const std::int64_t lo = binOf(axisMin), hi = binOf(axisMax);
  const auto stick = hist.stick();
  std::uint64_t n = 0;
  // S1 is exact in 64 bits (at most 2^32 values times an index below 2^20); S2 is summed
  // in extended precision, exact while it stays below 2^64.
  std::uint64_t s1 = 0;
  long double s2 = 0;
  for (std::int64_t j = std::max(lo, -ns); j <= std::min(hi, 2 * ns - 1); ++j) {
    const std::int64_t i = j < 0 ? j + ns : (j >= ns ? j - ns : j);
    const std::uint64_t c = stick[static_cast<std::size_t>(i)];
    if (c == 0) continue;
    const auto d = static_cast<std::uint64_t>(j - lo);
    n += c;
    s1 += c * d;
    s2 += static_cast<long double>(c * d) * static_cast<long double>(d);
  }
  out.n = n;
  if (n > 0) {
    const long double m = static_cast<long double>(s1) / n;
    const long double v = s2 / n - m * m;
    out.w = v > 0 ? static_cast<double>(std::sqrt(v) * L / static_cast<long double>(ns)) : 0.0;
  }
  return out;
}

namespace {

// Fixed point with `decimals` digits after the point and at most `precision`
// significant digits, rounded half away from zero on the exact binary value.
std::string FormatFixed(double x, int precision, int decimals, char separator) {
  if (!std::isfinite(x)) return std::to_string(x);
  const bool negative = x < 0;
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.80f", std::fabs(x));  // exact to far beyond any cut below
  std::string s = buf;
  const std::size_t point = s.find('.');
  std::string digits = s.substr(0, point) + s.substr(point + 1);
  int intDigits = static_cast<int>(point);
  // Significant digits before the point.
  std::size_t firstSig = digits.find_first_not_of('0');
  int keep;  // decimals kept
  if (firstSig == std::string::npos) {
    keep = decimals;
  } else if (static_cast<int>(firstSig) < intDigits) {
    const int sigBefore = intDigits - static_cast<int>(firstSig);
    if (sigBefore > precision) {
      std::snprintf(buf, sizeof buf, "%.*E", precision - 1, x);
      return buf;
    }
    keep = std::min(decimals, precision - sigBefore);
  } else {
    keep = decimals;
  }
  std::string kept = digits.substr(0, static_cast<std::size_t>(intDigits + keep));
  if (digits[static_cast<std::size_t>(intDigits + keep)] >= '5') {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0)
      ++kept[static_cast<std::size_t>(i)];
    else {
      kept.insert(kept.begin(), '1');
      ++intDigits;
    }
  }
  kept.append(static_cast<std::size_t>(decimals - keep), '0');
  std::string intPart = kept.substr(0, static_cast<std::size_t>(intDigits));
  const std::size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  std::string out = negative ? "-" : "";
  out += intPart;
  if (decimals > 0) {
    out += separator;
    out += kept.substr(static_cast<std::size_t>(intDigits));
  }
  return out;
}

}  // namespace

std::string WindowStatisticsText(const WindowStatistics& s, char decimalSeparator) {
  return std::to_string(s.n) + "/" + FormatFixed(s.w, 8, 4, decimalSeparator);
}

}  // namespace tiprex::analysis
