#include "analysis/ChannelStatistics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/Inversions.h"
#include "analysis/Revolutions.h"
#include "analysis/TachoSpeed.h"
#include "recording/Threads.h"
#include "recording/Errors.h"
#include "recording/NumberRange.h"

namespace tiprex::analysis {

using recording::TIndex;

float StatisticsScale(bool degrees, double diameterMm) noexcept {
  // The parameters window holds the diameter in single precision (reDiametr); a diameter
  // given to the command line or to Python is held the same way, so that 2111.1 mm gives
  // the window's axis and not one a few units in the last place away.
  return static_cast<float>(RevolutionScale(degrees, recording::AsSingle(diameterMm)));
}

namespace {

// Marks per range of revolutions: small enough that two threads share the work evenly
// and progress moves, large enough that the per-range bookkeeping costs nothing.
constexpr std::uint32_t kDefaultRangeMarks = 1u << 20;

recording::RangeError TooFewTachoMarks(std::uint8_t code, std::uint32_t tachoMarks) {
  return recording::RangeError("статистика канала " + std::to_string(recording::UserChannelOfCode(code)) +
                               ": меньше двух тахоотметок (" + std::to_string(tachoMarks) + ")");
}

// `revolution` counted from 1, as the speed plot counts them.
recording::RangeError TooManyMarks(std::uint8_t code, std::uint64_t revolution) {
  return recording::RangeError("статистика канала " + std::to_string(recording::UserChannelOfCode(code)) +
                               ": больше " + std::to_string(kMaxMarksPerRevolution) + " отметок в обороте " +
                               std::to_string(revolution) + "; гистограмма не построена");
}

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
    throw TooFewTachoMarks(code, rec.TachoCount());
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
  unsigned threads = options.threads != 0 ? options.threads : recording::ThreadBudget();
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
    throw TooManyMarks(code, revolution);
  }
  for (const auto& r : results) result.revolutions += r.revolutions;
  result.overruns = hist.Overruns();
  progress.Report(1);
  return result;
}

ChannelStatisticsOnArrival::ChannelStatisticsOnArrival(std::uint8_t tachoCode, std::uint8_t code,
                                                       const THistogramm& shape,
                                                       const ChannelStatisticsOptions& options)
    : tacho_(tachoCode),
      code_(code),
      // Channel bytes are read through the 6-bit mask: 0xFF matches no mark.
      collected_(code == tachoCode ? std::uint8_t{0xFF} : code),
      options_(options),
      scale_(options.scale),
      binner_(shape.Binner()),
      sumOrigin_(shape.SumOrigin()),
      rangeMarks_(options.rangeMarks != 0 ? options.rangeMarks : kDefaultRangeMarks),
      counts_(static_cast<std::size_t>(shape.Ns()), 0u),
      ticks_(kMaxMarksPerRevolution + 1, 0u),
      positions_(kMaxMarksPerRevolution, 0.0),
      fractions_(kMaxMarksPerRevolution, 0.0) {}

void ChannelStatisticsOnArrival::OnBegin(std::uint32_t) {}

void ChannelStatisticsOnArrival::OnMarks(const TIndex* m, std::size_t n) {
  // The mark after the last tacho mark of the previous piece.
  if (lastWasTacho_ && lastTachoTicks_ < m[0].Ticks) ordinary_ = true;
  lastWasTacho_ = false;
  if (failed_ || overfull_) {
    WatchTacho(m, n);
    return;
  }
  const std::uint8_t tacho = tacho_, collected = collected_;
  std::uint32_t* const ticks = ticks_.data();
  std::uint32_t held = held_;
  const std::uint64_t first = Fed();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = m[i].RCh();
    // Written every time, kept only for a mark of the channel: no branch to mispredict on
    // the blade marks of the other channels. held stays within the one spare slot.
    ticks[held] = m[i].Ticks;
    held += c == collected ? 1u : 0u;
    if (c == tacho) [[unlikely]] {
      if (i + 1 < n) {
        if (m[i].Ticks < m[i + 1].Ticks) ordinary_ = true;
      } else {
        lastWasTacho_ = true;
        lastTachoTicks_ = m[i].Ticks;
      }
      const std::uint64_t index = first + i;
      if (open_) {
        held_ = held;
        CloseRevolution(m[i].Ticks);
        // A range opens at the first tacho mark at or past a multiple of rangeMarks.
        if (index / rangeMarks_ != openIndex_ / rangeMarks_) EndRange();
      }
      open_ = true;
      openTicks_ = m[i].Ticks;
      openIndex_ = index;
      held = 0;
    } else if (held > static_cast<std::uint32_t>(kMaxMarksPerRevolution)) [[unlikely]] {
      if (!open_) {
        held = 0;  // before the first tacho mark: no revolution's marks
      } else {
        // Too many for this revolution, if a tacho mark closes it at all (marks after the
        // last tacho mark belong to none).
        overfull_ = true;
        held_ = 0;
        WatchTacho(m + i + 1, n - i - 1);
        return;
      }
    }
  }
  held_ = held;
}

void ChannelStatisticsOnArrival::WatchTacho(const TIndex* m, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (m[i].RCh() != tacho_) continue;
    if (overfull_ && !failed_) {
      failed_ = true;
      EndRange();  // the histogram keeps the revolutions before the one at fault
    }
    if (i + 1 < n) {
      if (m[i].Ticks < m[i + 1].Ticks) ordinary_ = true;
    } else {
      lastWasTacho_ = true;
      lastTachoTicks_ = m[i].Ticks;
    }
  }
}

void ChannelStatisticsOnArrival::CloseRevolution(std::uint32_t closeTicks) noexcept {
  Revolution r;
  r.openTicks = openTicks_;
  r.closeTicks = closeTicks;
  r.period = recording::ForwardDiff(closeTicks, openTicks_, r.inverted);
  ++revolutions_;
  if (binner_.range == 0) return;  // a histogram of zero range takes nothing
  const std::uint32_t n = held_;
  // The positions and their fractions of the histogram's range first, two at a time where
  // the processor divides two at once (the same correctly rounded operations as one at a
  // time, so the same bits), then the bins and the sums in mark order.
  double* const pos = positions_.data();
  double* const frac = fractions_.data();
  std::uint32_t j = 0;
  if (r.period == 0) {
    std::fill(pos, pos + n, 0.0);
  } else {
#if defined(__SSE2__)
    const __m128d period = _mm_set1_pd(static_cast<double>(r.period)), scale = _mm_set1_pd(scale_);
    for (; j + 2 <= n; j += 2) {
      const auto a = static_cast<double>(OffsetInRevolution(r, ticks_[j], false));
      const auto b = static_cast<double>(OffsetInRevolution(r, ticks_[j + 1], false));
      _mm_storeu_pd(pos + j, _mm_mul_pd(_mm_div_pd(_mm_set_pd(b, a), period), scale));
    }
#endif
    for (; j < n; ++j) pos[j] = PositionInRevolution(OffsetInRevolution(r, ticks_[j], false), r.period, scale_);
  }
  j = 0;
#if defined(__SSE2__)
  const __m128d lo = _mm_set1_pd(binner_.lo), range = _mm_set1_pd(binner_.range);
  for (; j + 2 <= n; j += 2) _mm_storeu_pd(frac + j, _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(pos + j), lo), range));
#endif
  for (; j < n; ++j) frac[j] = binner_.Fraction(pos[j]);

  double sx = rangeSx_, sxx = rangeSxx_;
  std::uint64_t overruns = rangeOverruns_;
  std::uint32_t* const counts = counts_.data();
  for (j = 0; j < n; ++j) {
    const int bin = binner_.BinOfFraction(frac[j]);
    if (bin < 0)
      ++overruns;
    else
      ++counts[bin];
    const double d = pos[j] - sumOrigin_;
    sx += d;
    sxx += d * d;
  }
  rangeSx_ = sx;
  rangeSxx_ = sxx;
  rangeOverruns_ = overruns;
  rangeCount_ += n;
}

void ChannelStatisticsOnArrival::EndRange() noexcept {
  sx_ += rangeSx_;
  sxx_ += rangeSxx_;
  count_ += rangeCount_;
  overruns_ += rangeOverruns_;
  rangeSx_ = rangeSxx_ = 0;
  rangeCount_ = 0;
  rangeOverruns_ = 0;
}

void ChannelStatisticsOnArrival::OnEnd() {
  if (!failed_) EndRange();
}

bool ChannelStatisticsOnArrival::Applies(const recording::Recording& rec, const THistogramm& hist) const noexcept {
  const HistogramBinner& b = hist.Binner();
  return Covers(rec.PassportLength, rec.MarkCount) && rec.TachoChannel == tacho_ && ordinary_ &&
         b.lo == binner_.lo && b.range == binner_.range && b.ns == binner_.ns && hist.SumOrigin() == sumOrigin_ &&
         static_cast<std::size_t>(hist.Ns()) == counts_.size();
}

ChannelStatisticsResult ChannelStatisticsOnArrival::Compute(const recording::Recording& rec, THistogramm& hist,
                                                            recording::ProgressSink& progress) const {
  if (!Applies(rec, hist)) return ComputeChannelStatistics(rec, code_, hist, options_, progress);
  hist.Clear();
  if (rec.TachoCount() < 2)
    throw TooFewTachoMarks(code_, rec.TachoCount());
  progress.Report(0);
  hist.MergeCounts(counts_);
  hist.MergeSums(sx_, sxx_, count_, overruns_);
  if (failed_)
    throw TooManyMarks(code_, std::uint64_t{revolutions_} + 1);
  ChannelStatisticsResult result;
  result.revolutions = revolutions_;
  result.overruns = hist.Overruns();
  result.relativeToTacho = false;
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
