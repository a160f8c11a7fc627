#include "analysis/ShiftSearch.h"


#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "analysis/Fftw.h"
#include "recording/Errors.h"

namespace tiprex::analysis {

namespace {

void CheckBins(HistogramBins h) {
  if (h.size() != kShiftBins)
    throw recording::RangeError("гистограмма из " + std::to_string(h.size()) + " интервалов: расчет сдвига ведется по " +
                                std::to_string(kShiftBins));
}

// Coarse bins: sums of 8 neighbouring bins, in 32-bit arithmetic like the original sums.
std::vector<std::uint32_t> CoarseBins(HistogramBins h) {
  std::vector<std::uint32_t> c(kCoarseShiftBins);
  for (std::size_t i = 0; i < kCoarseShiftBins; ++i) {
    std::uint32_t s = 0;
    for (std::size_t k = 0; k < 8; ++k) s += h[8 * i + k];
    c[i] = s;
  }
  return c;
}

// Keeps the largest value seen, replaced only by a strictly larger one (the lowest shift
// wins a tie; nothing is found while every value is 0).
template <class T>
struct Best {
  T value = 0;
  std::optional<std::int64_t> shift;
  void Offer(std::int64_t s, T v) {
    if (v > value) {
      value = v;
      shift = s;
    }
  }
};

// Progress of one stage of one channel: the shift being tried within its range.
void ReportShift(recording::ProgressSink& progress, std::int64_t s, std::int64_t first, std::int64_t last,
                 double stageStart, double stageWidth) {
  if (((s - first) & 255) == 0)
    progress.Report(stageStart + stageWidth * static_cast<double>(s - first) / static_cast<double>(last - first + 1));
}

std::optional<std::int64_t> FineDirect(HistogramBins a, HistogramBins b, std::int64_t m,
                                       recording::ProgressSink& progress) {
  Best<double> best;
  for (std::int64_t s = m - kFineShiftRange; s <= m + kFineShiftRange; ++s) {
    ReportShift(progress, s, m - kFineShiftRange, m + kFineShiftRange, 0.9, 0.1);
    best.Offer(s, ShiftCorrelation(kShiftBins, s, a.data(), b.data()));
  }
  return best.shift;
}

}  // namespace

double ShiftCorrelation(std::size_t n, std::int64_t s, const std::uint32_t* a, const std::uint32_t* b) {
  // b[(n + i + s) mod n] runs as two contiguous stretches: from k = (n + s) mod n to the
  // end, then from the start.
  const std::size_t k = static_cast<std::size_t>(((static_cast<std::int64_t>(n) + s) % static_cast<std::int64_t>(n) +
                                                  static_cast<std::int64_t>(n)) %
                                                 static_cast<std::int64_t>(n));
  double sum = 0.0;
  const std::size_t split = n - k;
  for (std::size_t i = 0; i < split; ++i) sum += static_cast<double>(static_cast<std::uint64_t>(a[i]) * b[i + k]);
  for (std::size_t i = split; i < n; ++i) sum += static_cast<double>(static_cast<std::uint64_t>(a[i]) * b[i - split]);
  return sum;
}

std::optional<std::int32_t> FindShiftDirect(HistogramBins reference, HistogramBins channel,
                                            recording::ProgressSink& progress) {
  CheckBins(reference);
  CheckBins(channel);
  const auto r = CoarseBins(reference), c = CoarseBins(channel);
  Best<double> coarse;
  for (std::int64_t s = -kCoarseShiftRange; s <= kCoarseShiftRange; ++s) {
    ReportShift(progress, s, -kCoarseShiftRange, kCoarseShiftRange, 0.0, 0.9);
    coarse.Offer(s, ShiftCorrelation(kCoarseShiftBins, s, r.data(), c.data()));
  }
  if (!coarse.shift) return std::nullopt;
  const auto fine = FineDirect(reference, channel, 8 * *coarse.shift, progress);
  if (!fine) return std::nullopt;
  return static_cast<std::int32_t>(*fine);
}

// ---- the fast search ----------------------------------------------------------------

namespace {

// One pair of real transforms of a size, planned once per program run (FFTW's planner
// is not thread-safe and computes its twiddle factors each time; executing a plan on
// other aligned arrays is thread-safe).
struct Plans {
  fftw_plan forward = nullptr;
  fftw_plan inverse = nullptr;
};

const Plans& PlansFor(std::size_t n) {
  static Plans coarse, fine;
  std::lock_guard<std::mutex> guard(FftwPlannerLock());
  Plans& p = n == kCoarseShiftBins ? coarse : fine;
  if (!p.forward) {
    double* x = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    auto* c = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
    if (!x || !c) throw std::bad_alloc();
    p.forward = fftw_plan_dft_r2c_1d(static_cast<int>(n), x, c, FFTW_ESTIMATE);
    p.inverse = fftw_plan_dft_c2r_1d(static_cast<int>(n), c, x, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    fftw_free(x);
    fftw_free(c);
  }
  return p;
}


// Exact circular correlation of two count arrays: the integer the double sum of the
// definition equals while it stays below 2^53 (channels of fewer than 94 million marks;
// no 64-bit sum can wrap, a channel holding fewer than 2^32 marks).
std::uint64_t ExactCorrelation(const std::uint32_t* a, const std::uint32_t* b, std::size_t n, std::size_t k) {
  std::uint64_t sum = 0;
  const std::size_t split = n - k;
  for (std::size_t i = 0; i < split; ++i) sum += static_cast<std::uint64_t>(a[i]) * b[i + k];
  for (std::size_t i = split; i < n; ++i) sum += static_cast<std::uint64_t>(a[i]) * b[i - split];
  return sum;
}

std::size_t Wrap(std::int64_t s, std::size_t n) {
  const auto N = static_cast<std::int64_t>(n);
  return static_cast<std::size_t>(((s % N) + N) % N);
}

struct Norms {
  double l1 = 0, l2 = 0;
  std::uint32_t max = 0;
};
Norms NormsOf(const std::uint32_t* a, std::size_t n) {
  Norms s;
  double sq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    s.l1 += a[i];
    sq += static_cast<double>(a[i]) * a[i];
    s.max = std::max(s.max, a[i]);
  }
  s.l2 = std::sqrt(sq);
  return s;
}

// The nonzero bins of a histogram, for the exact correlation over a few shifts.
struct Sparse {
  std::vector<std::uint32_t> index, count;
};
Sparse SparseOf(HistogramBins h) {
  Sparse s;
  for (std::size_t i = 0; i < h.size(); ++i)
    if (h[i] != 0) {
      s.index.push_back(static_cast<std::uint32_t>(i));
      s.count.push_back(h[i]);
    }
  return s;
}

// One stage's transforms against a reference: its spectrum, kept, and work buffers.
class Correlator {
 public:
  Correlator(const std::uint32_t* reference, std::size_t n)
      : n_(n),
        plans_(PlansFor(n)),
        real_(FftwAlloc<double>(n)),
        spec_(FftwAlloc<fftw_complex>(n / 2 + 1)),
        refSpec_(FftwAlloc<fftw_complex>(n / 2 + 1)) {
    refNorms_ = NormsOf(reference, n);
    for (std::size_t i = 0; i < n; ++i) real_.get()[i] = reference[i];
    fftw_execute_dft_r2c(plans_.forward, real_.get(), refSpec_.get());
  }

  const Norms& ReferenceNorms() const noexcept { return refNorms_; }

  // Every circular correlation of the reference with `b` (approximate; Bound() holds
  // the error), index k = shift mod n. Valid until the next call.
  const double* Correlate(const std::uint32_t* b) {
    double* x = real_.get();
    for (std::size_t i = 0; i < n_; ++i) x[i] = b[i];
    fftw_complex* s = spec_.get();
    fftw_execute_dft_r2c(plans_.forward, x, s);
    // sum_i a[i] b[i+k]  <->  conj(A) * B
    const fftw_complex* r = refSpec_.get();
    const double inv = 1.0 / static_cast<double>(n_);
    for (std::size_t k = 0; k <= n_ / 2; ++k) {
      const double re = r[k][0] * s[k][0] + r[k][1] * s[k][1];
      const double im = r[k][0] * s[k][1] - r[k][1] * s[k][0];
      s[k][0] = re * inv;
      s[k][1] = im * inv;
    }
    fftw_execute_dft_c2r(plans_.inverse, s, x);
    return x;
  }

  // A bound on the error of every correlation from Correlate: the classic worst case of
  // an FFT convolution, c * u * log2(n) * max(|a|2 |b|1, |a|1 |b|2) with three transforms
  // and the pointwise product, taken twenty times over.
  double Bound(const Norms& b) const noexcept {
    const double u = std::numeric_limits<double>::epsilon() / 2;
    const double scale = std::max(refNorms_.l2 * b.l1, refNorms_.l1 * b.l2);
    return 60.0 * u * (std::log2(static_cast<double>(n_)) + 2.0) * scale + 1e-6;
  }

 private:
  std::size_t n_;
  const Plans& plans_;
  FftwBuffer<double> real_;
  FftwBuffer<fftw_complex> spec_;
  FftwBuffer<fftw_complex> refSpec_;
  Norms refNorms_;
};

// The winner of the shifts first..last by the definition's rule, from approximate
// correlations: every shift whose approximate value lies within twice the error bound of
// the largest one is recomputed exactly.
std::optional<std::int64_t> ConfirmBest(const double* approx, double bound, std::int64_t first, std::int64_t last,
                                        std::size_t n, const std::uint32_t* a, const std::uint32_t* b) {
  double top = -std::numeric_limits<double>::infinity();
  for (std::int64_t s = first, k = static_cast<std::int64_t>(Wrap(first, n)); s <= last; ++s) {
    top = std::max(top, approx[k]);
    if (++k == static_cast<std::int64_t>(n)) k = 0;
  }
  const double floor = top - 2.0 * bound;
  Best<std::uint64_t> best;
  for (std::int64_t s = first, k = static_cast<std::int64_t>(Wrap(first, n)); s <= last; ++s) {
    if (approx[k] >= floor) best.Offer(s, ExactCorrelation(a, b, n, static_cast<std::size_t>(k)));
    if (++k == static_cast<std::int64_t>(n)) k = 0;
  }
  return best.shift;
}

}  // namespace

struct FastShiftSearch::Impl {
  HistogramBins reference;
  std::vector<std::uint32_t> coarseRef;
  Sparse sparseRef;
  Correlator coarse;
  std::unique_ptr<Correlator> fine;  // made on the first channel whose fine stage needs it

  explicit Impl(HistogramBins ref)
      : reference(ref), coarseRef(CoarseBins(ref)), sparseRef(SparseOf(ref)), coarse(coarseRef.data(), kCoarseShiftBins) {}
};

FastShiftSearch::FastShiftSearch(HistogramBins reference) {
  CheckBins(reference);
  impl_ = std::make_unique<Impl>(reference);
}

FastShiftSearch::~FastShiftSearch() = default;

std::optional<std::int32_t> FastShiftSearch::Find(HistogramBins channel) {
  CheckBins(channel);
  Impl& m = *impl_;
  const std::vector<std::uint32_t> c = CoarseBins(channel);
  const Norms cn = NormsOf(c.data(), c.size());
  if (m.coarse.ReferenceNorms().max == 0 || cn.max == 0) return std::nullopt;  // every value 0

  const double* approx = m.coarse.Correlate(c.data());
  const auto coarse = ConfirmBest(approx, m.coarse.Bound(cn), -kCoarseShiftRange, kCoarseShiftRange,
                                  kCoarseShiftBins, m.coarseRef.data(), c.data());
  if (!coarse) return std::nullopt;
  const std::int64_t mid = 8 * *coarse;
  const std::int64_t first = mid - kFineShiftRange, last = mid + kFineShiftRange;

  // The fine stage tries only 201 shifts: over the nonzero reference bins that is exact
  // and cheaper than a transform of 131 072 bins unless the reference is dense.
  constexpr std::size_t kSparseWorthIt = kShiftBins / 16;
  if (m.sparseRef.index.size() <= kSparseWorthIt) {
    Best<std::uint64_t> best;
    const std::size_t nnz = m.sparseRef.index.size();
    const std::uint32_t* idx = m.sparseRef.index.data();
    const std::uint32_t* cnt = m.sparseRef.count.data();
    for (std::int64_t s = first; s <= last; ++s) {
      const std::size_t k = Wrap(s, kShiftBins);
      std::uint64_t sum = 0;
      for (std::size_t j = 0; j < nnz; ++j)
        sum += static_cast<std::uint64_t>(cnt[j]) * channel[(idx[j] + k) & (kShiftBins - 1)];
      best.Offer(s, sum);
    }
    if (!best.shift) return std::nullopt;
    return static_cast<std::int32_t>(*best.shift);
  }
  if (!m.fine) m.fine = std::make_unique<Correlator>(m.reference.data(), kShiftBins);
  const Norms fn = NormsOf(channel.data(), channel.size());
  const double* fineApprox = m.fine->Correlate(channel.data());
  const auto s = ConfirmBest(fineApprox, m.fine->Bound(fn), first, last, kShiftBins, m.reference.data(),
                             channel.data());
  if (!s) return std::nullopt;
  return static_cast<std::int32_t>(*s);
}

// ---- "Расчет" -------------------------------------------------------------------------

std::string FormatShiftValue(double v, char decimalPoint) {
  // Five significant digits: fewer decimals than two once the integer part is long.
  int decimals = 2;
  if (v != 0.0) {
    const int intDigits = static_cast<int>(std::floor(std::log10(std::fabs(v)))) + 1;
    decimals = std::min(2, 5 - intDigits);
  }
  const double scale = std::pow(10.0, decimals);
  double rounded = std::round(v * scale) / scale;
  if (rounded == 0.0) rounded = 0.0;  // no "-0.00"
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 2);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::string("?");
  for (char& ch : s)
    if (ch == '.') ch = decimalPoint;
  return s;
}

void CalculateShifts(ShiftTable& table, int refchan, int tachoChannel, std::span<const ShiftHistogram> histograms,
                     ShiftMethod method, char decimalPoint, recording::ProgressSink& progress,
                     const std::function<void(int code)>& onChannel) {
  table.label = "Сдвиг относительно канала " + std::to_string(refchan + 1);
  table.items.clear();
  auto has = [&](int code) {
    return code >= 0 && static_cast<std::size_t>(code) < histograms.size() && !histograms[code].bins.empty();
  };
  const bool refHas = has(refchan);
  std::unique_ptr<FastShiftSearch> fast;
  for (int c = 0; c < kShiftChannels; ++c) {
    ShiftItem item;
    item.code = c;
    if (refHas && has(c) && c != tachoChannel) {
      if (onChannel) onChannel(c);
      // This channel's part of the whole calculation.
      recording::PartProgress sub(progress, static_cast<double>(c) / kShiftChannels,
                                  static_cast<double>(c + 1) / kShiftChannels);
      if (method == ShiftMethod::Fast) {
        if (!fast) fast = std::make_unique<FastShiftSearch>(histograms[refchan].bins);
        item.shift = fast->Find(histograms[c].bins);
      } else {
        item.shift = FindShiftDirect(histograms[refchan].bins, histograms[c].bins, sub);
      }
    }
    if (item.shift) {
      const double v = static_cast<double>(*item.shift) * histograms[c].lastBound / static_cast<double>(kShiftBins);
      item.item = "Кан. " + std::to_string(c + 1) + "   " + FormatShiftValue(v, decimalPoint);
      table.ChannelShift[c] = *item.shift;
    } else {
      item.item = "Кан. " + std::to_string(c + 1) + "  не опред.";
      table.ChannelShift[c] = kShiftUndetermined;
    }
    table.items.push_back(std::move(item));
    progress.Report(static_cast<double>(c + 1) / kShiftChannels);
  }
}

// ---- "Добавить сдвинутые" ------------------------------------------------------------------

int AddShiftedGates(TAngleGates& gates, int refchan, int tchchan, const std::array<double, kShiftChannels>& channelShift,
                    const std::array<bool, kShiftChannels>& checked) {
  // The reference gates as they are now: the copies added below renumber the list, and
  // walking gate numbers while adding would copy some gates twice and skip others.
  std::vector<TAngleGate> reference;
  for (const TAngleGate& g : gates.AllGates())
    if (g.Chan == refchan) reference.push_back(g);
  int added = 0;
  // A copy of its reference gate moved: the blade number, the permitting flag and the two
  // spare bytes come along, so the pieces of one reference gate keep its blade on every
  // channel, and gates made permitting on the reference channel need not be ticked again
  // on each of the others.
  auto add = [&](const TAngleGate& from, int c, double l, double r) {
    TAngleGate g = from;
    g.Chan = static_cast<std::uint8_t>(c);
    g.TachoChan = static_cast<std::uint8_t>(tchchan);
    g.lpillar = static_cast<float>(l);
    g.rpillar = static_cast<float>(r);
    gates.AddGt(g);
    ++added;
  };
  for (int c = 0; c < kShiftChannels; ++c) {
    if (!checked[c] || !(channelShift[c] < kShiftLimit)) continue;
    const double h = channelShift[c] / static_cast<double>(kShiftBins);
    for (const TAngleGate& g : reference) {
      double l = static_cast<double>(g.lpillar) + h, r = static_cast<double>(g.rpillar) + h;
      if (l > 1) {
        add(g, c, l - 1, r - 1);
      } else if (r > 1) {
        add(g, c, 0, r - 1);
        add(g, c, l, 1);
      } else if (r < 0) {
        add(g, c, l + 1, r + 1);
      } else if (l < 0) {
        add(g, c, l + 1, 1);
        add(g, c, 0, r);
      } else {
        add(g, c, l, r);
      }
    }
  }
  return added;
}

}  // namespace tiprex::analysis
