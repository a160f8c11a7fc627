#include "analysis/vibration/BladeVibration.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <charconv>
#include <chrono>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <thread>
#include <numeric>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/vibration/MarkKernels.h"
#include "analysis/vibration/MarkStreams.h"
#include "analysis/vibration/SeriesMath.h"
#include "recording/Threads.h"
#include "recording/BldArchiver.h"
#include "recording/Errors.h"
#include "recording/GateFile.h"
#include "recording/InputFile.h"
#include "recording/Passport.h"
#include "recording/RecordingFiles.h"
#include "recording/RecordingFormats.h"
#include "analysis/vibration/Resonances.h"

namespace tiprex::analysis::vibration {

using recording::RangeError;

namespace {

constexpr double kPi = 3.141592653589793238462643383279;
constexpr double kTwoPi = 2 * kPi;
constexpr double kDeg = 180.0 / kPi;
constexpr int kMaxBlades = 1024;  // the most blades a count, given or found, may be

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A whole number held in a double, in full (%g would round a count to six digits).
std::string Whole(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// ---------------------------------------------------------------------------------------
// Revolutions: the tacho instants with the faults found and (unless told not to) mended.
struct Revolutions {
  std::int64_t base = 0;        // the first tacho time; instants are ticks after it
  std::vector<double> t;        // N + 1 instants
  std::vector<double> rpm;      // N
  std::vector<double> omega;    // N, rad/s
  TachoReport report;
};

// p[i] = t[i+1] - t[i], into p's own memory when it is large enough.
void Periods(const std::vector<double>& t, std::vector<double>& p) {
  p.resize(t.size() - 1);
  for (std::size_t i = 0; i + 1 < t.size(); ++i) p[i] = t[i + 1] - t[i];
}

// The running median of 11 periods the tacho's faults are judged against. In the first and
// last five periods a window padded with its end's value is mostly that one period: a
// bounce or a lost pulse there makes its own median and is never found (one bounce after
// the first pulse gave a revolution more and four times the top speed). There the median
// of the nearest whole window (the first or last eleven periods) is taken instead. A run of
// fewer than eleven periods has no whole window but itself: every period is judged against
// the median of them all (padded windows let a lost pulse at an end of nine or ten periods
// make its own median, neither mended nor counted).
void TachoMedians(const std::vector<double>& p, std::vector<double>& med) {
  constexpr std::size_t kHalf = 5;
  const std::size_t n = p.size();
  if (n < 2 * kHalf + 1) {
    std::vector<double> all(p);
    med.assign(n, MedianInPlace(all));
    return;
  }
  RunningMedian11(p, med);
  for (std::size_t i = 0; i < kHalf; ++i) {
    med[i] = med[kHalf];
    med[n - 1 - i] = med[n - 1 - kHalf];
  }
}

// m >= 2 when `period` is m medians within a quarter (a period with m - 1 pulses missing),
// else 0.
double WholeMedians(double period, double median) {
  const double ratio = period / median, m = std::round(ratio);
  return ratio > 1.5 && m >= 2 && std::abs(ratio - m) < 0.25 ? m : 0.0;
}

// Every fresh array here is 16 MB for two million revolutions (4 000 page faults, the pages
// cleared): the periods and their medians are made once and reused by every pass and then
// become the speeds, and the instants are the tacho's own when nothing is inserted.
Revolutions BuildRevolutions(const std::vector<std::int64_t>& tacho, bool repair, double tickHz, int userChannel) {
  Revolutions r;
  r.base = tacho.front();
  std::vector<double> t(tacho.size());
  for (std::size_t i = 0; i < tacho.size(); ++i) t[i] = static_cast<double>(tacho[i] - r.base);

  // Double pulses: a short period that, merged with a neighbour, makes about one period.
  // The periods and their medians of the last look stay valid when it dropped nothing.
  std::vector<double> p, med;
  bool current = false;
  std::vector<std::size_t> drops;  // the marks dropped by this pass, in order (few)
  for (int pass = 0; repair && pass < 5 && t.size() >= 3; ++pass) {
    Periods(t, p);
    TachoMedians(p, med);
    current = true;
    drops.clear();
    const auto dropped = [&](std::size_t mark) { return !drops.empty() && drops.back() == mark; };
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (!(p[i] < 0.7 * med[i])) continue;
      double best = -1;
      std::size_t which = 0;
      // `merged` is the short period with its neighbour `beside` (as far as it reaches).
      const auto consider = [&](double merged, double beside, std::size_t mark, bool preferred) {
        // About one median; or, beside a missing pulse's period (the pulse after a bounce,
        // or before a stray pulse, lost), about m >= 2 of them, judged per period: merged,
        // the period is a missing pulse's, which the next step mends. Only one way merged to
        // about one median, and that kept the bounce and dropped the true pulse. A displaced
        // pulse (1.5 and 0.5 medians) is no such case and stays irregular.
        const double m = WholeMedians(merged, med[i]);
        double d;
        if (merged > 0.75 * med[i] && merged < 1.3 * med[i])
          d = std::abs(merged - med[i]);
        else if (m >= 2 && WholeMedians(beside, med[i]) >= 2)
          d = std::abs(merged / m - med[i]);
        else
          return;
        if (best < 0 || d < best || (d == best && preferred)) {
          best = d;
          which = mark;
        }
      };
      // Marks are dropped in increasing order, never two periods in a row, so only the last
      // one can be i - 1 (never i). The previous period is as this pass left it: from the
      // mark before a dropped i - 1. A bounce after a pulse and a stray pulse before the
      // next leave the stray one beside the bounce's merged period (without it, the true
      // pulse after the stray one went).
      const bool previous = i > 0;
      const double before = i == 0 ? 0 : i >= 2 && dropped(i - 1) ? t[i] - t[i - 2] : p[i - 1];
      if (previous) consider(before + p[i], before, i, false);
      if (i + 1 < p.size()) {
        // Merged with the next period, judged by where it ends once the short periods right
        // after it (more stray pulses of the same revolution, dropped later in this pass or
        // the next) are merged too: a bounce just after a pulse and a stray pulse before the
        // next make the merge with the next period short by the stray's part, and the true
        // pulse went instead of the bounce. Only periods that bring the sum nearer one
        // median are taken (a full period never does), at most a few.
        double merged = p[i] + p[i + 1];
        for (std::size_t j = i + 2; j < p.size() && j < i + 10; ++j) {
          if (!(std::abs(merged + p[j] - med[i]) < std::abs(merged - med[i]))) break;
          merged += p[j];
        }
        consider(merged, p[i + 1], i + 1, true);
      }
      // At an end of the run the short period has one neighbour, and merging with it drops
      // the pulse between them: the true last pulse when an echo follows it, the true first
      // one when a stray pulse comes before it (a revolution instant a bounce late, the last
      // revolution's deflections millimetres off). There the outer mark may go instead,
      // leaving the neighbour's period as it is, when that is nearer one median.
      if (best >= 0 && i == 0 && p.size() > 1 && std::abs(p[1] - med[0]) < best) {
        best = std::abs(p[1] - med[0]);
        which = 0;
      }
      if (best >= 0 && i + 1 == p.size() && previous && std::abs(before - med[i]) < best) {
        best = std::abs(before - med[i]);
        which = i + 1;
      }
      if (best >= 0) {
        drops.push_back(which);
        ++i;  // the merged period is done
      }
    }
    if (drops.empty()) break;
    current = false;
    std::size_t k = 0, d = 0;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (d < drops.size() && drops[d] == i) ++d;
      else t[k++] = t[i];
    r.report.doubleRemoved += drops.size();
    t.resize(k);
  }

  // Missing pulses and irregular periods.
  if (!current) {
    Periods(t, p);
    TachoMedians(p, med);
  }
  const auto missing = [&](std::size_t i, double& m) {
    m = WholeMedians(p[i], med[i]);
    return repair && m >= 2;
  };
  const auto irregular = [&](std::size_t i) {
    const double ratio = p[i] / med[i];
    return ratio < 0.7 || ratio > 1.5;
  };
  // The instants to insert, summed first: a period of any length can be a whole number of
  // medians (a paused recorder, or marks a tick apart then a counter turn), and one of a
  // million medians would insert a million revolutions. More synthetic revolutions than
  // the larger of the tacho's marks and 65 536 are not missing pulses: while the median is
  // one revolution at most half the pulses can be missing, and a tacho silent for longer
  // than it recorded and for 65 536 turns has stopped, not skipped. Refused before any
  // memory is taken, for the user to look at the tacho or keep the periods as they are.
  double toInsert = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    double m;
    if (missing(i, m)) toInsert += m - 1;
  }
  const bool inserts = toInsert > 0;
  if (toInsert > static_cast<double>(std::max<std::size_t>(tacho.size(), std::size_t{1} << 16)))
    throw RangeError("тахоканал " + std::to_string(userChannel) + ": восстановление пропущенных импульсов добавило бы " +
                     Whole(toInsert) + " оборотов к " + std::to_string(tacho.size()) +
                     " отметкам; это не пропуски (--no-tacho-repair оставит периоды как есть)");
  if (!inserts) {
    for (std::size_t i = 0; i < p.size(); ++i)
      if (irregular(i)) ++r.report.irregularPeriods;
    r.t = std::move(t);
  } else {
    r.t.reserve(t.size() + 16);
    r.t.push_back(t[0]);
    for (std::size_t i = 0; i < p.size(); ++i) {
      double m;
      if (missing(i, m)) {
        const auto parts = static_cast<std::int64_t>(m);
        for (std::int64_t j = 1; j < parts; ++j)
          r.t.push_back(t[i] + p[i] * static_cast<double>(j) / static_cast<double>(parts));
        r.report.missingInserted += static_cast<std::uint64_t>(parts - 1);
        r.report.syntheticRevolutions += static_cast<std::uint64_t>(parts);
      } else if (irregular(i)) {
        ++r.report.irregularPeriods;
      }
      r.t.push_back(t[i + 1]);
    }
  }
  const std::size_t n = r.t.size() - 1;
  // Two tacho marks at one instant (a repeated record) make a revolution of no length: no
  // shaft angle passes through it, and the spline's solve would divide by its length. The
  // repair drops such a mark as a double pulse while the median is a revolution; what is
  // left is refused.
  for (std::size_t i = 0; i < n; ++i)
    if (!(r.t[i + 1] > r.t[i]))
      throw RangeError("тахоканал " + std::to_string(userChannel) + ": две отметки в одно время, оборот " +
                       std::to_string(i) + " нулевой длины");
  r.rpm = std::move(p);
  r.omega = std::move(med);
  r.rpm.resize(n);
  r.omega.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double period = r.t[i + 1] - r.t[i];
    r.rpm[i] = 60.0 * tickHz / period;
    r.omega[i] = kTwoPi * tickHz / period;
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// Two doubles (and two 32-bit integers) as one value: the compiler runs the arithmetic on
// them lane by lane in one SSE2 instruction each (on any other processor, lane by lane), in
// the same IEEE operations as on a single double, so a lane holds what the scalar
// expression gives. The build contracts no a·b + c into one rounding (ISO C++ mode).
using Double2 = double __attribute__((vector_size(16)));
using Int2 = std::int32_t __attribute__((vector_size(8)));
using Float2 = float __attribute__((vector_size(8)));

inline Double2 Load2(const double* p) noexcept {
  Double2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store2(double* p, Double2 v) noexcept { std::memcpy(p, &v, sizeof v); }

// ---------------------------------------------------------------------------------------
// Arrival angles: every probe time in its revolution.
class AngleModel {
 public:
  // The marks of a column are handled in pieces of up to this many.
  static constexpr std::size_t kPiece = 512;

  AngleModel(const Revolutions& r, AoaModel model) : r_(r), model_(model), lanes_(WidestLanes()) {
    if (model == AoaModel::Accel) spline_.Build(r.t);
  }
  // For the times of `column` inside the revolutions, in order and in pieces: run(n, θ,
  // count) for each stretch of them in revolution n (θ[0..count) their angles), then
  // piece(θ, count) with all the angles of the piece. Returns how many times lay outside.
  template <class Run, class Piece>
  std::uint64_t ForEachPiece(const TimeColumn& column, Run&& run, Piece&& piece) const {
    return model_ == AoaModel::Accel ? Walk<true>(column, run, piece) : Walk<false>(column, run, piece);
  }
  // Calls fn(n, θ) for every time of `column` inside the revolutions; returns how many
  // lay outside.
  template <class Fn>
  std::uint64_t ForEach(const TimeColumn& column, Fn&& fn) const {
    return ForEachPiece(
        column,
        [&](std::size_t n, const double* theta, std::size_t count) {
          for (std::size_t i = 0; i < count; ++i) fn(n, theta[i]);
        },
        [](const double*, std::size_t) {});
  }

 private:
  // x[i] = high + low[i] − base as a double, for i < count.
  static void Ticks(std::int64_t high, std::int64_t base, const std::uint32_t* low, std::size_t count, double* x) noexcept {
    const std::int64_t offset = high - base;
    std::size_t i = 0;
    // offset + low is an integer below 2^53 in size, so (offset + 2^31) + (low − 2^31)
    // adds exact doubles to an exact result: the conversion of the 64-bit sum itself.
    if (offset > -(std::int64_t{1} << 52) && offset < (std::int64_t{1} << 52)) {
      const double shifted = static_cast<double>(offset) + 2147483648.0;
      for (; i + 2 <= count; i += 2) {
        Int2 v;
        std::memcpy(&v, low + i, sizeof v);
        v ^= std::numeric_limits<std::int32_t>::min();  // low − 2^31, as a signed word
        Store2(x + i, shifted + __builtin_convertvector(v, Double2));
      }
    }
    for (; i < count; ++i) x[i] = static_cast<double>(offset + static_cast<std::int64_t>(low[i]));
  }

  template <bool kAccel, class Run, class Piece>
  std::uint64_t Walk(const TimeColumn& column, Run& run, Piece& piece) const {
    std::uint64_t outside = 0;
    const double* t = r_.t.data();
    const std::size_t last = r_.t.size() - 1;
    const double first = t[0], end = t[last];
    const std::int64_t base = r_.base;
    std::size_t k = 0;
    ShaftAngleSpline::Revolution rev{};
    if constexpr (kAccel) rev = spline_.At(0);
    double x[kPiece], theta[kPiece];
    AngleStretch stretches[kPiece];
    std::size_t revolutionOf[kPiece];
    std::size_t stretch = 1;  // the last stretch's length: most revolutions have as many marks
    column.ForEachSpan([&](std::int64_t high, const std::uint32_t* low, std::size_t count) {
      for (std::size_t from = 0; from < count; from += kPiece) {
        const std::size_t m = std::min(kPiece, count - from);
        Ticks(high, base, low + from, m, x);
        std::size_t written = 0, runs = 0;
        for (std::size_t i = 0; i < m;) {
          const double xi = x[i];
          if (xi < first || xi >= end) {
            ++outside;
            ++i;
            continue;
          }
          if (t[k + 1] <= xi) {
            do ++k;
            while (t[k + 1] <= xi);
            if constexpr (kAccel) rev = spline_.At(k);
          }
          // The stretch of times in this revolution (the times are in order): as long as
          // the last one when it ends there, else found time by time.
          const double next = t[k + 1];
          std::size_t j = i + stretch;
          if (!(j <= m && x[j - 1] < next && (j == m || x[j] >= next))) {
            j = i + 1;
            while (j < m && x[j] < next && x[j] >= first) ++j;
            stretch = j - i;
          }
          revolutionOf[runs] = k;
          AngleStretch& st = stretches[runs++];
          st.from = i;
          st.to = j;
          st.out = written;
          st.rev = rev;
          st.start = t[k];
          st.length = next - t[k];
          written += j - i;
          i = j;
        }
        StretchAngles(lanes_, kAccel, stretches, runs, x, theta);
        for (std::size_t r = 0; r < runs; ++r) {
          const AngleStretch& st = stretches[r];
          run(revolutionOf[r], theta + st.out, st.to - st.from);
        }
        if (written > 0) piece(static_cast<const double*>(theta), written);
      }
    });
    return outside;
  }

  const Revolutions& r_;
  AoaModel model_;
  int lanes_;
  ShaftAngleSpline spline_;
};

// ---------------------------------------------------------------------------------------
// Frees a grid taken from a BlockPool.
struct GridUnmap {
  std::size_t bytes = 0;
  void operator()(float* p) const noexcept { BlockPool::FreeArray(p, bytes); }
};

using PoolArray = std::unique_ptr<float[], GridUnmap>;

// n floats taken from a BlockPool, contents undefined until written.
PoolArray TakeFloats(BlockPool& pool, std::size_t n) {
  return PoolArray(static_cast<float*>(pool.Take(n * sizeof(float))), GridUnmap{n * sizeof(float)});
}
// n floats taken from a BlockPool, every one a gap.
PoolArray TakeGaps(BlockPool& pool, std::size_t n) {
  PoolArray a = TakeFloats(pool, n);
  std::fill(a.get(), a.get() + n, std::numeric_limits<float>::quiet_NaN());
  return a;
}

// An array of floats taken from a BlockPool (contents undefined until written).
struct PoolFloats {
  PoolArray p;
  void Take(BlockPool& pool, std::size_t n) { p = TakeFloats(pool, n); }
  bool empty() const noexcept { return !p; }
  float* data() const noexcept { return p.get(); }
};

// One probe's marks placed on the grid of (slot, revolution).
struct ProbeGrid {
  int blades = 0;
  std::int64_t revs = 0;
  std::vector<double> nominal;          // c_s, rad, sorted
  PoolArray dev;                        // (slot, n): θ_u − c_s, NaN for a gap
  std::vector<int> bladeOfSlot;         // 0-based
  std::vector<double> meanDev;          // per slot: the mean of its present deviations (0 if none)
  ProbeReport report;
  float* Column(int s) { return dev.get() + static_cast<std::size_t>(s) * static_cast<std::size_t>(revs); }
  const float* Column(int s) const { return dev.get() + static_cast<std::size_t>(s) * static_cast<std::size_t>(revs); }
};

// The slot whose nominal angle is circularly nearest θ (c sorted in [0, 2π)).
int NearestSlot(const std::vector<double>& c, double theta) {
  const int b = static_cast<int>(c.size());
  if (b == 1) return 0;
  const auto it = std::upper_bound(c.begin(), c.end(), theta);
  const int hi = static_cast<int>(it - c.begin()) % b;
  const int lo = (hi + b - 1) % b;
  return std::abs(WrapPi(theta - c[static_cast<std::size_t>(lo)])) <= std::abs(WrapPi(c[static_cast<std::size_t>(hi)] - theta)) ? lo : hi;
}

// Angles in [0, 2π) gathered in fine bins (up to 2^20, about four per mark for fewer
// marks): per bin the count and the sums of the offsets from the bin's centre and of
// their squares (enough for circular means to 10⁻¹⁷ relative).
class AngleBins {
 public:
  std::size_t BinOf(double theta) const noexcept {
    const auto i = static_cast<std::ptrdiff_t>(theta * inverse_);
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(bins_) - 1));
  }
  double Centre(std::size_t i) const noexcept { return (static_cast<double>(i) + 0.5) * width_; }

  void Clear(std::size_t marks) {
    const std::size_t before = bins_;
    bins_ = 4096;
    while (bins_ < (std::size_t{1} << 20) && bins_ < 4 * marks) bins_ *= 2;
    width_ = kTwoPi / static_cast<double>(bins_);
    inverse_ = static_cast<double>(bins_) / kTwoPi;
    // Bins of the same number, all listed when sealed: only those listed hold anything.
    if (sealed_ && before == bins_ && bin_.size() == bins_) {
      for (const std::uint32_t i : used_) bin_[i] = Bin{};
    } else {
      bin_.assign(bins_, Bin{});
    }
    used_.clear();
    sealed_ = false;
  }
  void Release() {
    std::vector<Bin>().swap(bin_);
    used_.clear();
    sealed_ = false;
  }
  // Lists the bins holding angles, once the last angle is added: the rounds below look
  // at those alone (a few per mark's spread, not the 2^20 of the table).
  void Seal() {
    used_.clear();
    for (std::size_t i = 0; i < bins_; ++i)
      if (bin_[i].count != 0) used_.push_back(static_cast<std::uint32_t>(i));
    sealed_ = true;
  }
  // Where BinsAndFractions puts the angles.
  BinGeometry Geometry() const noexcept { return {inverse_, width_, static_cast<std::int32_t>(bins_ - 1)}; }
  // Adds the angles whose bins and offsets from the bins' centres BinsAndFractions gave,
  // in their order.
  void Add(const std::int32_t* index, const double* offset, std::size_t count) noexcept {
    Bin* const bin = bin_.data();
    for (std::size_t k = 0; k < count; ++k) {
      Bin& b = bin[static_cast<std::size_t>(index[k])];
      const double d = offset[k];
      ++b.count;
      b.sum += d;
      b.sum2 += d * d;
    }
  }
  // Σ e^{i·k·θ} over every angle added.
  std::complex<double> CircularSum(int k) const {
    std::complex<double> total = 0;
    for (const std::uint32_t i : used_) {
      const Bin& bin = bin_[i];
      total += std::polar(1.0, k * Centre(i)) * std::complex<double>(bin.count - 0.5 * k * k * bin.sum2, k * bin.sum);
    }
    return total;
  }
  // fn(index, centre, Σ e^{iθ} of the bin) for every bin holding angles.
  template <class Fn>
  void ForEachBin(Fn&& fn) const {
    for (const std::uint32_t i : used_) {
      const Bin& bin = bin_[i];
      fn(i, Centre(i), std::polar(1.0, Centre(i)) * std::complex<double>(bin.count - 0.5 * bin.sum2, bin.sum));
    }
  }
  // The window edges (midpoints between neighbouring nominal angles, c sorted), in angle
  // order, each with the slot that begins there.
  static std::vector<std::pair<double, std::uint16_t>> WindowEdges(const std::vector<double>& nominal) {
    const std::size_t b = nominal.size();
    std::vector<std::pair<double, std::uint16_t>> edges;
    if (b < 2) return edges;
    for (std::size_t s = 0; s < b; ++s) {
      const double next = nominal[(s + 1) % b];
      edges.push_back({Wrap2Pi(nominal[s] + 0.5 * Wrap2Pi(next - nominal[s])), static_cast<std::uint16_t>((s + 1) % b)});
    }
    std::sort(edges.begin(), edges.end());
    return edges;
  }
  // The bins holding angles that a window edge cuts (sorted, once sealed): their angles
  // belong to two slots, so they are given to slots one by one, not by the bin's centre.
  std::vector<std::uint32_t> CutBins(const std::vector<double>& nominal) const {
    std::vector<std::uint32_t> cut;
    for (const auto& edge : WindowEdges(nominal)) {
      const auto i = static_cast<std::uint32_t>(BinOf(edge.first));
      if (bin_[i].count != 0) cut.push_back(i);
    }
    std::sort(cut.begin(), cut.end());
    cut.erase(std::unique(cut.begin(), cut.end()), cut.end());
    return cut;
  }
  // The nearest slot of each bin's centre; kCutBin for a bin that a window edge cuts.
  static constexpr std::uint16_t kCutBin = 0xFFFF;  // above any slot (B is at most 1024)
  std::vector<std::uint16_t> SlotTable(const std::vector<double>& nominal) const {
    std::vector<std::uint16_t> t(bins_, 0);
    if (nominal.size() < 2) return t;
    const auto edges = WindowEdges(nominal);
    // A bin takes the slot of the last edge at or before its centre (the first edge's
    // slot before any): the bins from each edge's first on, filled in edge order.
    std::vector<std::size_t> first(edges.size() + 1, bins_);
    for (std::size_t k = 0; k < edges.size(); ++k) {
      std::size_t lo = 0, hi = bins_;  // the first bin whose centre is at or past the edge
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (Centre(mid) < edges[k].first) lo = mid + 1;
        else hi = mid;
      }
      first[k] = lo;
    }
    const auto at = [&](std::size_t i) { return t.begin() + static_cast<std::ptrdiff_t>(i); };
    std::fill(at(0), at(first[0]), edges.back().second);
    for (std::size_t k = 0; k < edges.size(); ++k) std::fill(at(first[k]), at(first[k + 1]), edges[k].second);
    for (const auto& edge : edges) t[BinOf(edge.first)] = kCutBin;
    return t;
  }

 private:
  std::size_t bins_ = 0;
  double width_ = 0, inverse_ = 0;
  std::vector<std::uint32_t> used_;  // the bins holding angles, in order, once sealed
  bool sealed_ = false;
  // One bin's moments together: a mark touches one cache line, not three arrays.
  struct Bin {
    double sum = 0, sum2 = 0;
    std::uint32_t count = 0;
  };
  std::vector<Bin> bin_;
};

// For each slot j, a range of 32-bit fractions of the turn (θ = fraction / 2^32 · 2π) that
// the bin table gives to slot j alone: a run of whole 2^16-fraction blocks all of whose
// fractions have slot j (the slot is a step function of the fraction, as the bin never
// decreases when the fraction grows: a block has one slot when the bins from its first
// fraction's to its last one's have one). A slot's window makes one run but for the slot
// whose window holds angle 0, slot 0 or B − 1, which has one at each end of the turn:
// slot 0 is given the run at the start, any other slot its last run (the marks of the
// other run are unwrapped into another row). The bounds are kept as signed words
// (fraction − 2^31) for signed comparison.
// Cost: one look at every bin to make. Only for B below 65535 (Usable()).
class SlotRanges {
 public:
  SlotRanges(const AngleBins& bins, const std::vector<std::uint16_t>& slotOfBin, double toFraction, int b) {
    if (b < 1 || b > 65534) return;
    constexpr std::size_t kBlocks = std::size_t{1} << 16;
    constexpr std::uint32_t kSpan = std::uint32_t{1} << 16;
    const auto none = static_cast<std::uint16_t>(b);
    std::vector<std::uint16_t> block(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
      const auto first = static_cast<std::uint32_t>(i) * kSpan;
      const std::size_t lo = bins.BinOf(first * (1.0 / toFraction));
      const std::size_t hi = bins.BinOf((first + (kSpan - 1)) * (1.0 / toFraction));
      std::uint16_t slot = slotOfBin[lo] == AngleBins::kCutBin ? none : slotOfBin[lo];
      for (std::size_t k = lo + 1; k <= hi && slot != none; ++k)
        if (slotOfBin[k] != slot) slot = none;
      block[i] = slot;
    }
    const auto slots = static_cast<std::size_t>(b);
    lo_.assign(slots, std::numeric_limits<std::int32_t>::max());  // empty: lo > hi
    hi_.assign(slots, std::numeric_limits<std::int32_t>::min());
    for (std::size_t i = 0; i < kBlocks;) {
      const std::uint16_t slot = block[i];
      std::size_t end = i + 1;
      while (end < kBlocks && block[end] == slot) ++end;
      if (slot != none && (slot != 0 || lo_[0] > hi_[0])) {
        lo_[slot] = Signed(static_cast<std::uint32_t>(i) * kSpan);
        hi_[slot] = Signed(static_cast<std::uint32_t>(end - 1) * kSpan + (kSpan - 1));
      }
      i = end;
    }
    usable_ = true;
  }
  bool Usable() const noexcept { return usable_; }
  // Slot j's bounds, fraction − 2^31 (lo > hi: none).
  const std::int32_t* Lo() const noexcept { return lo_.data(); }
  const std::int32_t* Hi() const noexcept { return hi_.data(); }
  static std::int32_t Signed(std::uint32_t fraction) noexcept {
    return static_cast<std::int32_t>(fraction ^ 0x80000000u);
  }

 private:
  std::vector<std::int32_t> lo_, hi_;
  bool usable_ = false;
};

// A mark whose angle lay whole turns off its revolution's [0, 2π): its ordinal among a
// probe's stored fractions and the turns.
struct OffTurn {
  std::uint64_t ordinal;
  std::int64_t turns;
};
// 2^32 fractions make one turn (θ = fraction / kToFraction); an angle thrown further than
// 2^40 turns off is held there (its row lies beyond the run either way).
constexpr double kTurnFractions = 4294967296.0;
constexpr double kToFraction = kTurnFractions / kTwoPi;
constexpr double kFarTurns = 1099511627776.0;

// The whole turns θ lies off [0, 2π), read on the 32-bit fraction of the turn, and in
// `within` the fraction it reaches on its own turn (an integer in [0, 2^32), exact). 0 for
// an angle that rounds onto the turn (its ends included) or is not a number.
double TurnsOff(double theta, double& within) noexcept {
  const double f = std::nearbyint(theta * kToFraction);
  if (!std::isfinite(f)) return 0;
  const double turns = std::floor(f * (1.0 / kTurnFractions));
  within = f - turns * kTurnFractions;
  return turns;
}

// θ moved into [0, 2π) by the whole turns it lies off (TurnsOff), else as it is.
double OnTurn(double theta) noexcept {
  double within = 0;
  return TurnsOff(theta, within) == 0 ? theta : within * (1.0 / kToFraction);
}

struct DoubleMark {
  int slot;
  std::int64_t row;
  float dev;
};

// One blade's gate of a probe channel, as fractions of the revolution: marks strictly
// inside one of its pieces are its passages. Most gates are one piece; a blade passing
// under the probe across the tacho instant has its gate split in two, [l, 1] and [0, r],
// and a blade's gate may be drawn in several pieces that meet (gates shifted from a
// reference channel come out so). Together the pieces make one arc [from, to] of the turn,
// to > 1 when it crosses the tacho instant; like every mark of a slot, a passage is filed
// in the row of the revolution its slot's nominal angle (the marks' circular mean) lies in.
struct GatePiece {
  double left, right;
  std::size_t rank;  // its place in the gate list: the first gate of the list that holds a mark decides
  // Forbidding gates listed before the piece that overlap it: a mark inside one of them is
  // no passage.
  std::vector<std::pair<double, double>> forbiddenFirst;
};
struct GateSlot {
  std::vector<GatePiece> pieces;  // in list order
  double from = 0, to = 0;       // the arc, in turns
  int blade = 0;                 // 0-based
  double Centre() const noexcept { return 0.5 * (from + to); }
};

void PlaceMarks(ProbeGrid& g, const AngleModel& angles, TimeColumn& column, const std::vector<GateSlot>* gates,
                AngleBins& binsScratch, BlockPool& pool) {
  const int b = g.blades;
  const auto revs = g.revs;
  const int lanes = WidestLanes();
  std::vector<DoubleMark> doubles;
  // The grid in the memory of the probes' times already placed, where there is some.
  // (Unless it came prepared, filled with gaps, in the right size.) The nearest-slot
  // placement writes every cell itself, gaps included, so it needs no filling first.
  const std::size_t cells = static_cast<std::size_t>(b) * static_cast<std::size_t>(revs);
  if (!g.dev || g.dev.get_deleter().bytes != cells * sizeof(float)) {
    g.dev.reset();  // a prepared grid of another size goes first: never two at once
    g.dev = gates ? TakeGaps(pool, cells) : TakeFloats(pool, cells);
  }
  std::vector<std::uint64_t> doubleCount(static_cast<std::size_t>(b), 0);
  // Per slot, when the placement took them: the sum of its present deviations in
  // revolution order and their count (summed[s] = 0: not taken, or changed since).
  std::vector<double> sumOf;
  std::vector<std::uint64_t> presentOf;
  std::vector<char> summed;
  std::uint64_t outsideRows = 0;
  const auto put = [&](int s, std::int64_t row, double dev) {
    if (row < 0 || row >= revs) {
      ++outsideRows;
      return;
    }
    float& cell = g.Column(s)[row];
    if (std::isnan(cell)) cell = static_cast<float>(dev);
    else doubles.push_back({s, row, static_cast<float>(dev)});
  };

  if (gates) {
    const std::size_t slots = gates->size();
    g.nominal.assign(slots, 0.0);
    // The slot of a mark: the first gate piece of the list it lies strictly inside (none: −1).
    std::vector<std::pair<const GatePiece*, std::ptrdiff_t>> pieces;
    for (std::size_t s = 0; s < slots; ++s)
      for (const GatePiece& piece : (*gates)[s].pieces) pieces.emplace_back(&piece, static_cast<std::ptrdiff_t>(s));
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first->rank < b.first->rank; });
    const auto slotOf = [&](double theta) -> std::ptrdiff_t {
      const double f = OnTurn(theta) / kTwoPi;
      for (const auto& [piece, s] : pieces) {
        if (!(f > piece->left && f < piece->right)) continue;
        for (const auto& [l, r] : piece->forbiddenFirst)
          if (f > l && f < r) return -1;
        return s;
      }
      return -1;
    };
    // A first pass for each slot's nominal angle, the circular mean of its marks: a
    // passage's row is the revolution its nominal angle lies in, and of a gate split at the
    // tacho instant the marks' mean can sit on the other side of it from the gate's centre
    // (a blade just after the tacho in a gate drawn mostly before it). Rows are found by
    // unwrapping around the gate's centre, then moved on by the turns between the two.
    std::vector<std::complex<double>> sum(slots);
    angles.ForEach(column, [&](std::size_t, double theta) {
      const std::ptrdiff_t s = slotOf(theta);
      if (s >= 0) sum[static_cast<std::size_t>(s)] += std::polar(1.0, theta);
    });
    std::vector<std::int64_t> rowShift(slots, 0);
    for (std::size_t s = 0; s < slots; ++s) {
      const double centre = (*gates)[s].Centre();
      const double c = Wrap2Pi(kTwoPi * centre);
      if (!(std::abs(sum[s]) > 0) || !std::isfinite(centre)) continue;
      const double meanTurns = centre + WrapPi(Wrap2Pi(std::arg(sum[s])) - c) / kTwoPi;
      rowShift[s] = static_cast<std::int64_t>(std::floor(meanTurns) - std::floor(centre));
    }
    g.report.outsideRevolutions = angles.ForEach(column, [&](std::size_t n, double theta) {
      const std::ptrdiff_t s = slotOf(theta);
      if (s < 0) return;
      // Unwrapped around the gate's centre, as a slot's marks around its nominal angle:
      // the deviation from the centre for now (re-centred on the marks' mean below).
      const double c = Wrap2Pi(kTwoPi * (*gates)[static_cast<std::size_t>(s)].Centre());
      const double dev = WrapPi(theta - c);
      put(static_cast<int>(s),
          static_cast<std::int64_t>(n) + std::llround((theta - c - dev) / kTwoPi) + rowShift[static_cast<std::size_t>(s)], dev);
    });
    for (std::size_t s = 0; s < gates->size(); ++s) {
      const double c = Wrap2Pi(kTwoPi * (*gates)[s].Centre());
      const double mean = std::abs(sum[s]) > 0 ? Wrap2Pi(std::arg(sum[s])) : Wrap2Pi(c);
      g.nominal[s] = mean;
      // The mean may sit on the other side of the tacho instant from the gate's centre.
      const float shift = static_cast<float>(WrapPi(c - mean));
      float* col = g.Column(static_cast<int>(s));
      for (std::int64_t n = 0; n < revs; ++n) col[n] += shift;
      for (auto& d : doubles)
        if (d.slot == static_cast<int>(s)) d.dev += shift;
      g.bladeOfSlot.push_back((*gates)[s].blade);
    }
  } else {
    // B-fold circular mean, then three rounds of nearest-slot assignment. The rounds work
    // on the marks' angles gathered in fine bins that keep, besides the count, the sums of
    // each mark's offset from its bin's centre and of its square: e^{iθ} = e^{iθ_bin}·(1 +
    // iδ − δ²/2 + …) with |δ| below 3·10⁻⁶ rad, so the circular means come out as from the
    // marks themselves, and a round costs the bins, not the marks.
    AngleBins& bins = binsScratch;
    bins.Clear(column.size());
    // The one pass over the times: each mark's angle goes into the bins and, as a 32-bit
    // fraction of the turn (10⁻⁹ rad), into the storage of the times already read, with the
    // number of marks per revolution beside it; the placement below reads them back.
    std::vector<std::uint32_t> perRevolution(static_cast<std::size_t>(revs), 0);
    TimeColumn::WordCursor written(column);
    std::uint32_t words[AngleModel::kPiece];
    std::int32_t binOf[AngleModel::kPiece];
    double offsetOf[AngleModel::kPiece];
    const BinGeometry geometry = bins.Geometry();
    // Angles off the turn [0, 2π): the shaft spline over unmended tacho faults can swing a
    // mark tens of degrees past its revolution's ends. Such an angle is kept as the fraction
    // of its turn, with the whole turns it lay off (the mark's ordinal among the stored
    // fractions, in order): its row moves by them, as θ − θ_u holds them. Rare; none on a
    // sound tacho.
    std::vector<OffTurn> offTurn;
    std::uint64_t stored = 0;
    g.report.outsideRevolutions = angles.ForEachPiece(
        column, [&](std::size_t n, const double*, std::size_t count) { perRevolution[n] += static_cast<std::uint32_t>(count); },
        [&](const double* theta, std::size_t count) {
          if (BinsAndFractions(lanes, theta, count, geometry, kToFraction, binOf, offsetOf, words))
            for (std::size_t k = 0; k < count; ++k) {
              double within = 0;
              const double turns = TurnsOff(theta[k], within);
              if (turns == 0) continue;  // rounds onto the turn's ends: held there
              const double reduced = within * (1.0 / kToFraction);
              BinsAndFractions(1, &reduced, 1, geometry, kToFraction, binOf + k, offsetOf + k, words + k);
              words[k] = static_cast<std::uint32_t>(within);
              offTurn.push_back({stored + k, static_cast<std::int64_t>(std::clamp(turns, -kFarTurns, kFarTurns))});
            }
          bins.Add(binOf, offsetOf, count);
          written.Write(words, count);
          stored += count;
        });
    bins.Seal();
    const double delta = Wrap2Pi(std::arg(bins.CircularSum(b))) / b;
    g.nominal.resize(static_cast<std::size_t>(b));
    for (int s = 0; s < b; ++s) g.nominal[static_cast<std::size_t>(s)] = Wrap2Pi(delta + kTwoPi * s / b);
    std::sort(g.nominal.begin(), g.nominal.end());
    std::vector<std::complex<double>> sum(static_cast<std::size_t>(b));
    std::size_t placed = 0;
    for (const std::uint32_t count : perRevolution) placed += count;
    for (int round = 0; round < 3; ++round) {
      std::fill(sum.begin(), sum.end(), 0.0);
      // A bin goes whole to the slot of its centre unless a window edge cuts it; the marks
      // of a cut bin go one by one to their nearest slot, read back from their fractions
      // of the turn (a pass over the stored words, only in a round that has such a bin).
      // (A fraction is the angle rounded to 2π/2^32: a mark that close to the first angle
      // of a bin can have gone into the bin before it, and is then seen in both or neither.)
      const std::vector<std::uint32_t> cut = bins.CutBins(g.nominal);
      const auto isCut = [&](std::size_t i) { return std::binary_search(cut.begin(), cut.end(), static_cast<std::uint32_t>(i)); };
      bins.ForEachBin([&](std::size_t i, double centre, const std::complex<double>& moment) {
        if (!isCut(i)) sum[static_cast<std::size_t>(NearestSlot(g.nominal, centre))] += moment;
      });
      if (!cut.empty()) {
        TimeColumn::WordCursor read(column);
        for (std::size_t k = 0; k < placed; ++k) {
          const double theta = read.Next() * (1.0 / kToFraction);
          if (isCut(bins.BinOf(theta))) sum[static_cast<std::size_t>(NearestSlot(g.nominal, theta))] += std::polar(1.0, theta);
        }
      }
      for (int s = 0; s < b; ++s)
        if (std::abs(sum[static_cast<std::size_t>(s)]) > 0)
          g.nominal[static_cast<std::size_t>(s)] = Wrap2Pi(std::arg(sum[static_cast<std::size_t>(s)]));
      std::sort(g.nominal.begin(), g.nominal.end());
    }
    // The final windows as a table over the bins; a mark goes to its bin's slot.
    const std::vector<std::uint16_t> slotOfBin = bins.SlotTable(g.nominal);
    const double* c = g.nominal.data();
    // The marks of each revolution in turn. The grid is written row by row: the rows up to
    // `ready` hold their marks or gaps, the rows after it are not written yet. A revolution
    // writes only its own row and its two neighbours, and a cell once written keeps its
    // mark, so the rows two before the one being placed are final (but for the doubles
    // below): they are summed for the slot reports while they are still in the cache.
    //
    // A revolution of B marks in B different slots, none unwrapped into a neighbouring
    // row, fills its row with no double and no gap: the common case, placed on a short
    // path (below). Any other revolution, or one whose row holds marks of the revolution
    // before already, is placed mark by mark: its rows are filled with gaps first and each
    // mark goes to its cell unless that holds one (a double).
    const std::size_t slots = static_cast<std::size_t>(b);
    float* const grid = g.dev.get();
    const auto stride = static_cast<std::size_t>(revs);
    constexpr float kGap = std::numeric_limits<float>::quiet_NaN();
    std::int64_t ready = -1;
    const auto fillRow = [&](std::int64_t row) {
      for (std::size_t s = 0; s < slots; ++s) grid[s * stride + static_cast<std::size_t>(row)] = kGap;
    };
    sumOf.assign(slots, 0.0);
    presentOf.assign(slots, 0);
    summed.assign(slots, 1);
    std::int64_t rowsSummed = 0;
    const auto sumRows = [&](std::int64_t end) {
      for (; rowsSummed < end; ++rowsSummed)
        for (std::size_t s = 0; s < slots; ++s) {
          const float v = grid[s * stride + static_cast<std::size_t>(rowsSummed)];
          if (!std::isnan(v)) {
            sumOf[s] += v;
            ++presentOf[s];
          }
        }
    };
    const auto placeOne = [&](std::int64_t n, std::uint32_t fraction, std::int64_t turns) {
      const double theta = fraction * (1.0 / kToFraction);
      const std::uint16_t binSlot = slotOfBin[bins.BinOf(theta)];
      const int s = binSlot == AngleBins::kCutBin ? NearestSlot(g.nominal, theta) : binSlot;
      double dev = theta - c[s];
      auto row = n + turns;
      // θ_u = c_s + wrap_π(θ − c_s); the row moves by the turns θ − θ_u holds.
      if (dev > kPi) {
        dev -= kTwoPi;
        ++row;
      } else if (dev <= -kPi) {
        dev += kTwoPi;
        --row;
      }
      if (row >= 0 && row < revs)
        while (ready < row) fillRow(++ready);
      put(s, row, dev);
      // A mark off its turn can land in a row already summed: that slot is summed again.
      if (row >= 0 && row < rowsSummed) summed[static_cast<std::size_t>(s)] = 0;
    };
    // The fractions of each slot's marks on the short path.
    const SlotRanges quick(bins, slotOfBin, kToFraction, b);
    std::vector<float*> cellOf(slots);
    for (std::size_t s = 0; s < slots; ++s) cellOf[s] = grid + s * stride;
    std::vector<float> rowValues(slots);
    std::uint64_t fullRows = 0;  // rows summed on the short path: present in every slot
    TimeColumn::WordCursor read(column);
    std::vector<std::uint32_t> scratch;
    std::uint64_t readSoFar = 0;  // the ordinal of the revolution's first stored fraction
    std::size_t nextOff = 0;      // the next mark off its turn
    for (std::int64_t n = 0; n < revs; ++n) {
      const std::uint32_t count = perRevolution[static_cast<std::size_t>(n)];
      if (count == 0) continue;
      while (ready < n - 1) fillRow(++ready);
      sumRows(n - 1);
      const std::uint32_t* f = read.Span(count, scratch);
      const std::uint64_t first = readSoFar;
      readSoFar += count;
      if (nextOff < offTurn.size() && offTurn[nextOff].ordinal < readSoFar) {
        for (std::uint32_t j = 0; j < count; ++j) {
          std::int64_t turns = 0;
          if (nextOff < offTurn.size() && offTurn[nextOff].ordinal == first + j) turns = offTurn[nextOff++].turns;
          placeOne(n, f[j], turns);
        }
        continue;
      }
      // The short path: B marks, the j-th in slot j (the angles of a revolution rise, and
      // so do the windows of the slots in it, unless a mark is unwrapped into a
      // neighbouring row), none unwrapped, and nothing in the row yet.
      if (count == slots && ready == n - 1 && quick.Usable() &&
          FullRow(lanes, f, quick.Lo(), quick.Hi(), c, count, kToFraction, rowValues.data())) {
        // The row is final: written, and summed after the rows before it, in slot order
        // (two slots at a time, every one present).
        ready = n;
        sumRows(n);
        const auto row = static_cast<std::size_t>(n);
        std::size_t s = 0;
        for (; s + 2 <= slots; s += 2) {
          Float2 v;
          std::memcpy(&v, rowValues.data() + s, sizeof v);
          cellOf[s][row] = v[0];
          cellOf[s + 1][row] = v[1];
          Store2(sumOf.data() + s, Load2(sumOf.data() + s) + __builtin_convertvector(v, Double2));
        }
        for (; s < slots; ++s) {
          cellOf[s][row] = rowValues[s];
          sumOf[s] += rowValues[s];
        }
        ++fullRows;
        rowsSummed = n + 1;
        continue;
      }
      for (std::uint32_t j = 0; j < count; ++j) placeOne(n, f[j], 0);
    }
    while (ready + 1 < revs) fillRow(++ready);
    sumRows(revs);
    for (auto& p : presentOf) p += fullRows;
    g.bladeOfSlot.resize(static_cast<std::size_t>(b));
    std::iota(g.bladeOfSlot.begin(), g.bladeOfSlot.end(), 0);
  }
  g.report.outsideRevolutions += outsideRows;

  // Doubles: the mark nearest the slot's median deviation stays.
  const int slots = static_cast<int>(g.nominal.size());
  std::vector<double> scratch;
  for (int s = 0; s < slots; ++s) {
    const float* col = g.Column(s);
    bool has = false;
    for (const auto& d : doubles) has = has || d.slot == s;
    double median = 0;
    if (has) {
      scratch.clear();
      for (std::int64_t n = 0; n < revs; ++n)
        if (!std::isnan(col[n])) scratch.push_back(col[n]);
      for (const auto& d : doubles)
        if (d.slot == s) scratch.push_back(d.dev);
      median = MedianInPlace(scratch);
    }
    for (const auto& d : doubles) {
      if (d.slot != s) continue;
      ++doubleCount[static_cast<std::size_t>(s)];
      float& cell = g.Column(s)[d.row];
      if (std::abs(d.dev - median) < std::abs(cell - median)) {
        cell = d.dev;
        if (!summed.empty()) summed[static_cast<std::size_t>(s)] = 0;
      }
    }
  }

  // Slot reports.
  g.report.slots.resize(static_cast<std::size_t>(slots));
  g.meanDev.assign(static_cast<std::size_t>(slots), 0.0);
  presentOf.resize(static_cast<std::size_t>(slots), 0);
  sumOf.resize(static_cast<std::size_t>(slots), 0.0);
  summed.resize(static_cast<std::size_t>(slots), 0);
  std::vector<double> sum2Of(static_cast<std::size_t>(slots), 0.0);
  {
    // Each slot's sums in revolution order, unless the placement took them; then the sums
    // of squares four slots side by side (four independent chains of additions overlap in
    // the processor instead of each waiting on its own previous sum).
    constexpr int kSide = 4;
    for (int s0 = 0; s0 < slots; s0 += kSide) {
      const int m = std::min(kSide, slots - s0);
      const float* col[kSide];
      double sum2[kSide] = {}, mean[kSide] = {};
      for (int j = 0; j < kSide; ++j) col[j] = g.Column(s0 + std::min(j, m - 1));
      for (int j = 0; j < m; ++j) {
        const auto k = static_cast<std::size_t>(s0 + j);
        if (!summed[k]) {
          sumOf[k] = 0;
          presentOf[k] = 0;
          for (std::int64_t n = 0; n < revs; ++n)
            if (!std::isnan(col[j][n])) {
              ++presentOf[k];
              sumOf[k] += col[j][n];
            }
        }
        mean[j] = presentOf[k] ? sumOf[k] / static_cast<double>(presentOf[k]) : 0.0;
      }
      // (A padded lane repeats the last column: its mean is that column's.)
      for (int j = m; j < kSide; ++j) mean[j] = mean[m - 1];
      SquaredDeviations4(lanes, col, revs, mean, sum2);
      for (int j = 0; j < m; ++j) {
        const auto k = static_cast<std::size_t>(s0 + j);
        g.meanDev[k] = mean[j];
        sum2Of[k] = sum2[j];
      }
    }
  }
  for (int s = 0; s < slots; ++s) {
    auto& sr = g.report.slots[static_cast<std::size_t>(s)];
    const std::uint64_t present = presentOf[static_cast<std::size_t>(s)];
    const double mean = g.meanDev[static_cast<std::size_t>(s)];
    const double sum2 = sum2Of[static_cast<std::size_t>(s)];
    const double c = g.nominal[static_cast<std::size_t>(s)];
    double left, right;
    double centre = c + mean;
    if (gates) {
      const GateSlot& gate = (*gates)[static_cast<std::size_t>(s)];
      left = kTwoPi * gate.from;
      right = kTwoPi * gate.to;
      // Measured on the gate's own side of the tacho instant.
      centre = kTwoPi * gate.Centre() + WrapPi(centre - kTwoPi * gate.Centre());
    } else if (slots == 1) {
      left = c - kPi;
      right = c + kPi;
    } else {
      const double prev = g.nominal[static_cast<std::size_t>((s + slots - 1) % slots)];
      const double next = g.nominal[static_cast<std::size_t>((s + 1) % slots)];
      left = c - 0.5 * Wrap2Pi(c - prev);
      right = c + 0.5 * Wrap2Pi(next - c);
    }
    sr.nominalDeg = c * kDeg;
    sr.gateLeftDeg = left * kDeg;
    sr.gateRightDeg = right * kDeg;
    sr.present = present;
    sr.missing = static_cast<std::uint64_t>(revs) - present;
    sr.doubles = doubleCount[static_cast<std::size_t>(s)];
    sr.stdDeg = present > 1 ? std::sqrt(sum2 / static_cast<double>(present - 1)) * kDeg : kNaN;
    sr.marginInStd = std::min(centre - left, right - centre) * kDeg / sr.stdDeg;
  }
}

// Blade numbers of probe p's slots relative to the reference probe.
void Align(ProbeGrid& g, const ProbeGrid& ref, const VibrationOptions& o, std::size_t p) {
  const int b = g.blades;
  const double c0 = ref.nominal[0];
  int first = 0;  // the slot that is blade 1
  if (p == 0) {
    g.report.alignment = Alignment::Reference;
    g.report.measuredAngleDeg = 0;
  } else if (!o.probeAnglesDeg.empty()) {
    g.report.alignment = Alignment::ProbeAngles;
    first = NearestSlot(g.nominal, Wrap2Pi(c0 + o.probeAnglesDeg[p] / kDeg));
  } else {
    g.report.alignment = Alignment::StackPlot;
    std::vector<double> gr(static_cast<std::size_t>(b)), gp(static_cast<std::size_t>(b));
    for (int s = 0; s < b; ++s) {
      gr[static_cast<std::size_t>(s)] = Wrap2Pi(ref.nominal[static_cast<std::size_t>((s + 1) % b)] - ref.nominal[static_cast<std::size_t>(s)]);
      gp[static_cast<std::size_t>(s)] = Wrap2Pi(g.nominal[static_cast<std::size_t>((s + 1) % b)] - g.nominal[static_cast<std::size_t>(s)]);
    }
    if (b == 1) {
      gr[0] = gp[0] = kTwoPi;
    }
    std::vector<double> cost(static_cast<std::size_t>(b));
    for (int k = 0; k < b; ++k) {
      double c = 0;
      for (int s = 0; s < b; ++s) {
        const double d = gp[static_cast<std::size_t>((s + k) % b)] - gr[static_cast<std::size_t>(s)];
        c += d * d;
      }
      cost[static_cast<std::size_t>(k)] = c;
    }
    first = static_cast<int>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    if (b > 1) {
      double second = std::numeric_limits<double>::infinity();
      for (int k = 0; k < b; ++k)
        if (k != first) second = std::min(second, cost[static_cast<std::size_t>(k)]);
      // What the right shift costs through the uncertainty of the nominal angles alone (a
      // gap difference holds four of them), added to both: evenly pitched blades, whose
      // shifts all cost about that, give a ratio near 1 instead of one of rounding noise.
      double noise = 0;
      for (const ProbeGrid* probe : {static_cast<const ProbeGrid*>(&g), &ref})
        for (const auto& sr : probe->report.slots)
          if (sr.present > 1 && std::isfinite(sr.stdDeg))
            noise += 2 * std::pow(sr.stdDeg / kDeg, 2) / static_cast<double>(sr.present);
      const double best = cost[static_cast<std::size_t>(first)];
      g.report.secondBestRatio = second + noise > 0 ? (best + noise) / (second + noise) : kNaN;
    }
  }
  if (p > 0) g.report.measuredAngleDeg = Wrap2Pi(g.nominal[static_cast<std::size_t>(first)] - c0) * kDeg;
  g.report.bladeOffset = (b - first) % b;
  for (int s = 0; s < b; ++s) g.bladeOfSlot[static_cast<std::size_t>(s)] = (s - first + b) % b;
}

// ---------------------------------------------------------------------------------------
// Detrending.

// Legendre polynomials P_0..P_k at u into out.
void Legendre(double u, int k, double* out) {
  out[0] = 1;
  if (k >= 1) out[1] = u;
  for (int j = 2; j <= k; ++j) out[j] = ((2 * j - 1) * u * out[j - 1] - (j - 1) * out[j - 2]) / j;
}

// Above this condition number of the Legendre normal equations their solution loses more
// than single precision (2^-52 × 10^7 ≈ 2·10^-9 of the values); the fit is then made
// without them. A spread of speeds keeps it in the tens; a few revolutions far from the
// rest (a run-up's first slow turns, an irregular period) stretch the scaled speed so that
// the others crowd one end, and it reaches 10^16.
constexpr double kNormalEquationsCondition = 1e7;

// x − its least-squares polynomial of order k in the scaled speed over the present values,
// by Vandermonde with Arnoldi: a basis orthonormal on the present speeds themselves, each
// vector the previous one times the speed orthogonalised twice against those before, and
// x projected on it. Accurate however the speeds crowd together, at the cost of the basis
// (k + 1 doubles per present value); an order the speeds cannot carry (fewer distinct
// speeds than k + 1) ends the basis, as its vector vanishes.
void DetrendPolyArnoldi(const float* x, float* y, const std::vector<double>& scaled, int k) {
  const auto n = static_cast<std::int64_t>(scaled.size());
  std::vector<std::int64_t> at;
  for (std::int64_t i = 0; i < n; ++i)
    if (!std::isnan(x[i])) at.push_back(i);
  const auto p = static_cast<Eigen::Index>(at.size());
  Eigen::VectorXd s(p), v(p), values(p);
  for (Eigen::Index j = 0; j < p; ++j) {
    s(j) = scaled[static_cast<std::size_t>(at[static_cast<std::size_t>(j)])];
    values(j) = x[at[static_cast<std::size_t>(j)]];
  }
  Eigen::MatrixXd q(p, k + 1);
  q.col(0).setConstant(1.0 / std::sqrt(static_cast<double>(p)));
  Eigen::Index columns = 1;
  while (columns <= k) {
    v = s.cwiseProduct(q.col(columns - 1));
    const double before = v.norm();
    for (int pass = 0; pass < 2; ++pass) v -= q.leftCols(columns) * (q.leftCols(columns).transpose() * v);
    const double after = v.norm();
    if (!(after > 1e-10 * before)) break;
    q.col(columns++) = v / after;
  }
  const Eigen::VectorXd fit = q.leftCols(columns) * (q.leftCols(columns).transpose() * values);
  for (std::int64_t i = 0; i < n; ++i)
    if (std::isnan(x[i])) y[i] = x[i];
  for (Eigen::Index j = 0; j < p; ++j) {
    const auto i = at[static_cast<std::size_t>(j)];
    y[i] = static_cast<float>(x[i] - fit(j));
  }
}

// x − its least-squares polynomial of order k in the scaled speed, over the present values:
// by the normal equations of the Legendre basis (one pass, no copy), unless they are too
// ill-conditioned for single precision (see kNormalEquationsCondition).
void DetrendPoly(const float* x, float* y, const std::vector<double>& scaled, int k) {
  const auto n = static_cast<std::int64_t>(scaled.size());
  const int m = k + 1;
  Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(m, m);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(m);
  std::vector<double> basis(static_cast<std::size_t>(m));
  std::int64_t present = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (std::isnan(x[i])) continue;
    ++present;
    Legendre(scaled[static_cast<std::size_t>(i)], k, basis.data());
    for (int a = 0; a < m; ++a) {
      rhs(a) += basis[static_cast<std::size_t>(a)] * x[i];
      for (int b = 0; b <= a; ++b) gram(a, b) += basis[static_cast<std::size_t>(a)] * basis[static_cast<std::size_t>(b)];
    }
  }
  for (int a = 0; a < m; ++a)
    for (int b = a + 1; b < m; ++b) gram(a, b) = gram(b, a);
  if (present > 0) {
    const Eigen::VectorXd eigen = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(gram, Eigen::EigenvaluesOnly).eigenvalues();
    if (!(eigen(0) * kNormalEquationsCondition >= eigen(m - 1))) return DetrendPolyArnoldi(x, y, scaled, k);
  }
  Eigen::VectorXd coef = Eigen::VectorXd::Zero(m);
  if (present > 0) coef = gram.completeOrthogonalDecomposition().solve(rhs);
  for (std::int64_t i = 0; i < n; ++i) {
    if (std::isnan(x[i])) {
      y[i] = x[i];
      continue;
    }
    Legendre(scaled[static_cast<std::size_t>(i)], k, basis.data());
    double fit = 0;
    for (int a = 0; a < m; ++a) fit += coef(a) * basis[static_cast<std::size_t>(a)];
    y[i] = static_cast<float>(x[i] - fit);
  }
}

// x − a least-squares line in the revolution number on each stretch between breakpoints.
void DetrendSegments(const float* x, float* y, std::int64_t n, const std::vector<std::int64_t>& breaks) {
  std::vector<std::int64_t> edges{0};
  for (auto b : breaks)
    if (b > edges.back() && b < n) edges.push_back(b);
  edges.push_back(n);
  for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
    const std::int64_t lo = edges[e], hi = edges[e + 1];
    const double mid = 0.5 * static_cast<double>(lo + hi - 1);
    double s0 = 0, s1 = 0, s2 = 0, sy = 0, sxy = 0;
    for (std::int64_t i = lo; i < hi; ++i) {
      if (std::isnan(x[i])) continue;
      const double u = static_cast<double>(i) - mid;
      s0 += 1;
      s1 += u;
      s2 += u * u;
      sy += x[i];
      sxy += u * x[i];
    }
    const double det = s0 * s2 - s1 * s1;
    double a = s0 > 0 ? sy / s0 : 0, b = 0;
    if (s0 >= 2 && det > 0) {
      b = (s0 * sxy - s1 * sy) / det;
      a = (sy - b * s1) / s0;
    }
    for (std::int64_t i = lo; i < hi; ++i)
      y[i] = std::isnan(x[i]) ? x[i] : static_cast<float>(x[i] - (a + b * (static_cast<double>(i) - mid)));
  }
}

// Runs of consecutive present values: fn(first, length). The present stretches, usually
// most of the series, are crossed sixteen values at a time.
template <class Fn>
void ForEachRun(const float* x, std::int64_t n, Fn&& fn) {
  std::int64_t i = 0;
  while (i < n) {
    while (i < n && std::isnan(x[i])) ++i;
    const std::int64_t start = i;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
      const __m128 a = _mm_loadu_ps(x + i), b = _mm_loadu_ps(x + i + 4);
      const __m128 c = _mm_loadu_ps(x + i + 8), d = _mm_loadu_ps(x + i + 12);
      if (_mm_movemask_ps(_mm_or_ps(_mm_cmpunord_ps(a, b), _mm_cmpunord_ps(c, d))) != 0) break;
    }
#endif
    while (i < n && !std::isnan(x[i])) ++i;
    if (i > start) fn(start, i - start);
  }
}

// x[i] = scale · (ref − dev[i]) in double precision, rounded to single, for i in
// [from, to); four at a time in two vectors of doubles (the same operations, the same
// roundings: the build does not vectorise this loop by itself).
void ZeroDeviations(const float* dev, std::size_t from, std::size_t to, double scale, double ref, float* x) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128d s = _mm_set1_pd(scale), r = _mm_set1_pd(ref);
  for (; i + 4 <= to; i += 4) {
    const __m128 d = _mm_loadu_ps(dev + i);
    const __m128d lo = _mm_mul_pd(s, _mm_sub_pd(r, _mm_cvtps_pd(d)));
    const __m128d hi = _mm_mul_pd(s, _mm_sub_pd(r, _mm_cvtps_pd(_mm_movehl_ps(d, d))));
    _mm_storeu_ps(x + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
#endif
  for (; i < to; ++i) x[i] = static_cast<float>(scale * (ref - dev[i]));
}

// a[i] = c + dev[i] in double precision, rounded to single, for i in [from, to); four at a
// time as ZeroDeviations.
void AnglesOfDeviations(const float* dev, std::size_t from, std::size_t to, double c, float* a) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128d centre = _mm_set1_pd(c);
  for (; i + 4 <= to; i += 4) {
    const __m128 d = _mm_loadu_ps(dev + i);
    const __m128d lo = _mm_add_pd(centre, _mm_cvtps_pd(d));
    const __m128d hi = _mm_add_pd(centre, _mm_cvtps_pd(_mm_movehl_ps(d, d)));
    _mm_storeu_ps(a + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
#endif
  for (; i < to; ++i) a[i] = static_cast<float>(c + dev[i]);
}

// ---------------------------------------------------------------------------------------
// The chain after the marks are gathered.

// Runs fn(i, worker, poll) for i in 0..count−1 on the calling thread and, when there is a
// second core to give (recording::ThreadBudget), one more thread (probes and blades are
// independent of each other). Progress is reported and a stop looked for on the calling
// thread only (a sink may be bound to it: Python's looks at the signals under the GIL); the
// first error stops the others and is thrown here. `poll` is a sink for a long step inside
// fn (a blade's resonance search): its Cancelled() is true once a stop was asked for or
// another item failed, and on the calling thread it looks at the progress's stop itself, so
// a stop ends the step within one of its own pieces, not after the whole item.
std::size_t WorkersFor(std::size_t count) {
  return std::min<std::size_t>({2, recording::ThreadBudget(), count});
}

class StopPoll final : public recording::ProgressSink {
 public:
  StopPoll(recording::ProgressSink& progress, std::atomic<bool>& stop, bool caller) noexcept
      : progress_(progress), stop_(stop), caller_(caller) {}
  bool Cancelled() const override {
    if (caller_ && !stop_.load() && progress_.Cancelled()) stop_.store(true);
    return stop_.load();
  }

 private:
  recording::ProgressSink& progress_;
  std::atomic<bool>& stop_;
  bool caller_;
};

template <class Fn>
void ForEachInParallel(std::size_t count, recording::ProgressSink& progress, double from, double to, Fn&& fn) {
  const std::size_t workers = WorkersFor(count);
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  std::exception_ptr error;
  std::mutex errorMutex;
  const auto run = [&](std::size_t worker) {
    StopPoll poll(progress, stop, worker == 0);
    try {
      for (;;) {
        if (stop.load()) return;
        if (worker == 0) {
          progress.Report(from + (to - from) * static_cast<double>(done.load()) / static_cast<double>(count));
          if (progress.Cancelled()) throw recording::Cancelled();
        }
        const std::size_t i = next.fetch_add(1);
        if (i >= count) return;
        fn(i, worker, poll);
        done.fetch_add(1);
      }
    } catch (...) {
      std::lock_guard lock(errorMutex);
      if (!error) error = std::current_exception();
      stop.store(true);
    }
  };
  std::vector<std::thread> threads;
  try {
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(run, w);
  } catch (...) {
    stop.store(true);
    for (auto& t : threads) t.join();
    throw;
  }
  run(0);
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);
  progress.Report(to);
}

void CheckChannelHasMarks(std::size_t marks, int user, const char* what) {
  if (marks == 0) throw RangeError(std::string(what) + " " + std::to_string(user) + ": нет отметок");
}

// The arc that gate pieces make when they meet (touch or overlap, across the tacho
// instant too): [from, to] in turns, from in the first piece's turn; false if they lie
// apart.
bool ArcOf(std::vector<std::pair<double, double>> pieces, double& from, double& to) {
  std::sort(pieces.begin(), pieces.end());
  std::vector<std::pair<double, double>> runs;
  for (const auto& [l, r] : pieces) {
    if (!runs.empty() && l <= runs.back().second) runs.back().second = std::max(runs.back().second, r);
    else runs.emplace_back(l, r);
  }
  // A run ending at the tacho instant goes on into one starting there.
  if (runs.size() > 1 && runs.back().second >= 1 && runs.front().first <= 0) {
    runs.back().second = std::max(runs.back().second, 1.0 + runs.front().second);
    runs.erase(runs.begin());
  }
  if (runs.size() != 1) return false;
  from = runs.front().first;
  to = runs.front().second;
  return true;
}

// The permitting gates of one probe channel (for this tacho), one slot per blade, in the
// gate list's order (of each blade's first piece).
// - Blade numbers: gates made in the gate-list window carry none (0). Unless every gate of
//   the channel carries one, the blades are numbered in list order, which is the order of
//   the reference channel's gates for shifted gates, so a blade keeps its number across
//   probes.
// - Numbered, the pieces of one blade are one gate when they meet; pieces of one blade
//   that lie apart are refused.
// - Not numbered, a gate that crosses the tacho instant is stored as two, [0, r] and
//   [l, 1]; two such gates next to each other in the list are one blade's gate, joined
//   here so that the passage keeps its row. Other pieces are told from gates of
//   neighbouring blades only by their numbers (gates drawn edge to edge for every blade
//   touch as the pieces of one shifted gate do).
std::vector<GateSlot> GatesOf(const recording::GateFileImage& image, std::uint8_t code, std::uint8_t tachoCode, int user) {
  std::vector<const recording::TAngleGate*> list, forbidding;
  for (const auto& g : image.records)
    if (g.Chan == code && g.TachoChan == tachoCode) (g.demon == 1 ? list : forbidding).push_back(&g);
  if (list.empty()) throw RangeError("в файле ворот нет разрешающих ворот для канала " + std::to_string(user));
  // A bound that is no number would put the gate's centre, and with it every row, nowhere.
  for (const auto* g : list)
    for (const float bound : {g->lpillar, g->rpillar})
      if (!std::isfinite(bound))
        throw RangeError("в файле ворот у канала " + std::to_string(user) + " граница ворот " + Num(bound) + " не число");
  const bool numbered = std::all_of(list.begin(), list.end(), [](const auto* g) { return g->Blade > 0; });
  // A piece with the forbidding gates listed before it that overlap it (the records are in
  // list order, so "before" is "at a lower address").
  const auto pieceOf = [&](std::size_t i) {
    const recording::TAngleGate* g = list[i];
    GatePiece piece{g->lpillar, g->rpillar, i, {}};
    for (const recording::TAngleGate* f : forbidding) {
      // (Copied out first: the records are packed, their floats not aligned for a reference.)
      const double l = f->lpillar, r = f->rpillar;
      if (f < g && l < piece.right && r > piece.left) piece.forbiddenFirst.emplace_back(l, r);
    }
    return piece;
  };
  const auto slotOf = [&](std::vector<std::size_t> at, int blade) {
    GateSlot slot;
    slot.blade = blade;
    std::vector<std::pair<double, double>> bounds;
    for (const std::size_t i : at) {
      slot.pieces.push_back(pieceOf(i));
      bounds.emplace_back(slot.pieces.back().left, slot.pieces.back().right);
    }
    if (!ArcOf(bounds, slot.from, slot.to))
      throw RangeError("в файле ворот у канала " + std::to_string(user) + " несколько ворот лопатки " +
                       std::to_string(blade + 1));
    return slot;
  };
  std::vector<GateSlot> out;
  if (numbered) {
    std::vector<int> order;  // blade numbers by their first piece
    std::map<int, std::vector<std::size_t>> at;
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto& mine = at[list[i]->Blade];
      if (mine.empty()) order.push_back(list[i]->Blade);
      mine.push_back(i);
    }
    for (const int blade : order) out.push_back(slotOf(at[blade], blade - 1));
    return out;
  }
  // Unnumbered, each gate is a blade in list order, but for one gate split at the tacho
  // instant: its pieces [l, 1] and [0, r] are one blade, at the first piece's place,
  // wherever they stand in the list (a list sorted by angle has them first and last).
  // With more than one piece of either kind the pairs are told by standing side by side.
  std::size_t before = list.size(), after = list.size(), befores = 0, afters = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i]->rpillar >= 1 && list[i]->lpillar > 0) before = i, ++befores;
    if (list[i]->lpillar <= 0 && list[i]->rpillar < 1) after = i, ++afters;
  }
  if (befores == 1 && afters == 1 && list[before]->lpillar > list[after]->rpillar) {
    const std::size_t first = std::min(before, after), second = std::max(before, after);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i == second) continue;
      out.push_back(slotOf(i == first ? std::vector<std::size_t>{first, second} : std::vector<std::size_t>{i},
                           static_cast<int>(out.size())));
    }
    return out;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::vector<std::size_t> at{i};
    if (i + 1 < list.size()) {
      const recording::TAngleGate& g = *list[i];
      const recording::TAngleGate& h = *list[i + 1];
      const recording::TAngleGate* before = g.rpillar >= 1 ? &g : h.rpillar >= 1 ? &h : nullptr;
      const recording::TAngleGate* after = g.lpillar <= 0 ? &g : h.lpillar <= 0 ? &h : nullptr;
      if (before && after && before != after && before->lpillar > after->rpillar) at.push_back(++i);
    }
    out.push_back(slotOf(at, static_cast<int>(out.size())));
  }
  return out;
}

// How many times of `column` (in order) lie in [lo, hi): a binary search in each stretch.
std::size_t TimesWithin(const TimeColumn& column, std::int64_t lo, std::int64_t hi) {
  std::size_t count = 0;
  column.ForEachSpan([&](std::int64_t high, const std::uint32_t* low, std::size_t n) {
    const auto at = [&](std::int64_t t) {
      return static_cast<std::size_t>(
          std::partition_point(low, low + n, [&](std::uint32_t v) { return high + static_cast<std::int64_t>(v) < t; }) - low);
    };
    count += at(hi) - at(lo);
  });
  return count;
}

// fn(revolution, fraction of the turn) for each time of `column` (in order) inside the
// revolutions, constant speed taken within each: a walk along the revolution instants.
template <class Fn>
void ForEachInRevolution(const TimeColumn& column, const Revolutions& revs, Fn&& fn) {
  const std::vector<double>& t = revs.t;
  std::size_t k = 0;
  column.ForEachTime([&](std::int64_t time) {
    const auto x = static_cast<double>(time - revs.base);
    if (x < t.front() || x >= t.back()) return;
    while (t[k + 1] <= x) ++k;
    fn(k, (x - t[k]) / (t[k + 1] - t[k]));
  });
}

// A probe's marks per revolution over the revolutions it saw anything in, its marks fed
// in order. A probe whose signal comes only above some speed, as on many run-ups, is not
// diluted by the revolutions it was blind in: one that saw twelve blades in the last
// quarter of the run is a probe of twelve, not of three.
struct SeenRevolutions {
  std::size_t marks = 0, seen = 0, last = std::numeric_limits<std::size_t>::max();
  void Add(std::size_t revolution) noexcept {
    ++marks;
    seen += revolution != last;
    last = revolution;
  }
  double MarksPerRevolution() const noexcept {
    return seen == 0 ? 0.0 : static_cast<double>(marks) / static_cast<double>(seen);
  }
};

double MarksPerSeenRevolution(const TimeColumn& column, const Revolutions& revs) {
  SeenRevolutions seen;
  ForEachInRevolution(column, revs, [&](std::size_t k, double) { seen.Add(k); });
  return seen.MarksPerRevolution();
}

// The blade count of a probe when none is given. Its marks per revolution, rounded, count
// the passages it saw, not the blades: a probe that misses one passage in ten on a rotor of
// twelve gives 10.8, and eleven slots then share twelve blades' marks out wrongly; one that
// adds a stray mark to one passage in five gives 14.4. The blades show as clusters of its
// arrival angles instead (constant speed over each revolution is ample at 0.1°).
//
// A cluster is a run of 0.1° bins whose ±0.2° neighbourhood holds more than three times the
// median neighbourhood (the level of stray marks strewn round the turn, which would
// otherwise bridge the gaps between blades), that the marks of at least one revolution in
// ten fall in, and at least half the median cluster's marks (a mark at a fixed angle in
// some revolutions, crosstalk, is no blade). The clusters are taken, within the slots the
// marks allow (twice the marks per revolution), unless
//   - two neighbouring clusters seldom hold marks of the same revolution (fewer than a
//     quarter of the smaller one's): one blade's angles split in two, where two blades
//     however close would both pass in most revolutions;
//   - the marks outside the clusters gather at one place (a tenth of a revolution's worth
//     or more within 10°, three times their even share): a blade too scattered to make a
//     cluster;
//   - they are fewer than the rounded count and one holds two marks of a revolution for
//     more than a tenth of its marks: blades too close for the bins run together.
// Then the rounded count stands. Two passes over the probe's times with a walk along the
// revolutions.
int AutomaticBladeCount(const TimeColumn& probe, const Revolutions& revs) {
  constexpr int kBins = 3600, kReach = 2, kCoarse = 36;
  // fn(revolution, bin) for each of the probe's marks inside the revolutions.
  const auto forEachMark = [&](auto&& fn) {
    ForEachInRevolution(probe, revs, [&](std::size_t k, double f) {
      fn(k, static_cast<std::size_t>(std::min(kBins - 1, static_cast<int>(f * kBins))));
    });
  };
  const auto at = [](int i) { return static_cast<std::size_t>(((i % kBins) + kBins) % kBins); };
  std::vector<std::uint64_t> bins(kBins);
  SeenRevolutions seen;
  forEachMark([&](std::size_t k, std::size_t bin) {
    ++bins[bin];
    seen.Add(k);
  });
  const double perRev = seen.MarksPerRevolution();
  const int rounded = std::max(1, static_cast<int>(std::lround(perRev)));
  std::vector<std::uint64_t> near(kBins);
  for (int i = 0; i < kBins; ++i)
    for (int j = -kReach; j <= kReach; ++j) near[at(i)] += bins[at(i + j)];
  std::vector<std::uint64_t> sorted(near);
  std::nth_element(sorted.begin(), sorted.begin() + kBins / 2, sorted.end());
  const std::uint64_t strays = 3 * sorted[kBins / 2];
  const auto firstEmpty = std::find_if(near.begin(), near.end(), [&](std::uint64_t c) { return c <= strays; });
  if (firstEmpty == near.end()) return rounded;  // no gap anywhere: no clusters to tell apart
  const auto revolutions = static_cast<double>(seen.seen);
  struct Run {
    int first, end;  // bins [first, end) counted from `start`
    double mass;
  };
  std::vector<Run> runs;
  const auto start = static_cast<int>(firstEmpty - near.begin());
  for (int i = 0; i < kBins;) {
    if (near[at(start + i)] <= strays) {
      ++i;
      continue;
    }
    Run r{i, i, 0};
    for (; i < kBins && near[at(start + i)] > strays; ++i) r.mass += static_cast<double>(bins[at(start + i)]);
    r.end = i;
    if (r.mass >= 0.1 * revolutions) runs.push_back(r);
  }
  if (runs.empty()) return rounded;
  std::vector<double> masses;
  for (const Run& r : runs) masses.push_back(r.mass);
  const double medianMass = MedianInPlace(masses);
  std::erase_if(runs, [&](const Run& r) { return r.mass < 0.5 * medianMass; });
  const auto clusters = static_cast<int>(runs.size());
  if (clusters == rounded || clusters > 2.0 * perRev) return rounded;
  std::vector<int> clusterOf(kBins, -1);
  for (int c = 0; c < clusters; ++c)
    for (int j = runs[static_cast<std::size_t>(c)].first; j < runs[static_cast<std::size_t>(c)].end; ++j)
      clusterOf[at(start + j)] = c;

  std::vector<std::size_t> lastRevolution(runs.size(), std::numeric_limits<std::size_t>::max());
  std::vector<double> seconds(runs.size()), together(runs.size());  // together[c]: c and c + 1
  std::vector<double> outside(kCoarse);
  forEachMark([&](std::size_t k, std::size_t bin) {
    const int c = clusterOf[bin];
    if (c < 0) {
      ++outside[bin * kCoarse / kBins];
      return;
    }
    const auto cu = static_cast<std::size_t>(c);
    if (lastRevolution[cu] == k) {
      ++seconds[cu];
      return;
    }
    // Each pair of neighbours counted once per revolution, when its second mark comes (two
    // clusters are each other's neighbour both ways: both their counts are the same).
    const std::size_t before = (cu + runs.size() - 1) % runs.size(), after = (cu + 1) % runs.size();
    if (lastRevolution[before] == k) ++together[before];
    if (lastRevolution[after] == k) ++together[cu];
    lastRevolution[cu] = k;
  });
  for (std::size_t c = 0; runs.size() > 1 && c < runs.size(); ++c) {
    const double smaller = std::min(runs[c].mass, runs[(c + 1) % runs.size()].mass);
    if (together[c] < 0.25 * smaller) return rounded;
  }
  const double outsideMarks = std::accumulate(outside.begin(), outside.end(), 0.0);
  const double crowded = *std::max_element(outside.begin(), outside.end());
  if (crowded >= 0.1 * revolutions && crowded > 3 * outsideMarks / kCoarse) return rounded;
  if (clusters > rounded) return clusters;
  for (std::size_t c = 0; c < runs.size(); ++c)
    if (seconds[c] > 0.1 * runs[c].mass) return rounded;
  return clusters;
}

VibrationResult RunChain(MarkStreams& streams, const VibrationOptions& o, double tickHz,
                         recording::ProgressSink& progress) {
  streams.Finish();
  const std::size_t probeCount = o.probes.size();
  CheckChannelHasMarks(streams.tacho.size(), o.tachoChannel, "тахоканал");
  for (std::size_t p = 0; p < probeCount; ++p) CheckChannelHasMarks(streams.probes[p].size(), o.probes[p], "канал");
  if (streams.tacho.size() < 2)
    throw RangeError("тахоканал " + std::to_string(o.tachoChannel) + ": одна отметка, нужно не меньше двух");

  VibrationResult result;
  result.counterWraps = streams.counterWraps;
  result.backwardSteps = streams.backwardSteps;
  result.aoaModel = o.aoa;

  // Each probe's times are released once it is placed, into a pool whose memory the later
  // probes' grids and the per-blade series take over.
  BlockPool pool;
  std::vector<ProbeGrid> grids(probeCount);
  // The first two probes' grids have no such memory: fresh pages, faulted in (one store a
  // page: the placement writes every cell itself, gaps included) on the second core while
  // this one builds the revolutions and the shaft angle (sized for the revolutions as the
  // tacho marks stand; a grid of another size is made again in place).
  std::future<void> preparing;
  if (o.gatesFile.empty() && WorkersFor(probeCount) >= 2) {
    const std::size_t revolutions = streams.tacho.size() - 1;
    const std::size_t bladesGuess = o.blades ? static_cast<std::size_t>(*o.blades)
        : static_cast<std::size_t>(std::max(1L, std::lround(static_cast<double>(streams.probes[0].size()) / static_cast<double>(revolutions))));
    preparing = std::async(std::launch::async, [&grids, &pool, cells = bladesGuess * revolutions] {
      for (std::size_t p = 0; p < 2; ++p) {
        grids[p].dev = TakeFloats(pool, cells);
        for (std::size_t i = 0; i < cells; i += 1024) grids[p].dev[i] = 0.0f;
      }
    });
  }
  Revolutions revs = BuildRevolutions(streams.tacho, o.tachoRepair, tickHz, o.tachoChannel);
  revs.report.channel = o.tachoChannel;
  revs.report.marks = streams.tacho.size();
  std::vector<std::int64_t>().swap(streams.tacho);
  const auto n = static_cast<std::int64_t>(revs.t.size() - 1);
  result.revolutions = n;
  result.tacho = revs.report;
  result.rpmMin = *std::min_element(revs.rpm.begin(), revs.rpm.end());
  result.rpmMax = *std::max_element(revs.rpm.begin(), revs.rpm.end());

  // Blades and gates.
  std::vector<std::vector<GateSlot>> gates;
  int blades = o.blades.value_or(0);
  if (!o.gatesFile.empty()) {
    const auto image = ReadVibrationGates(o.gatesFile);
    const auto tachoCode = static_cast<std::uint8_t>(recording::CodeOfUserChannel(o.tachoChannel));
    for (std::size_t p = 0; p < probeCount; ++p)
      gates.push_back(GatesOf(image, static_cast<std::uint8_t>(recording::CodeOfUserChannel(o.probes[p])), tachoCode, o.probes[p]));
    blades = 0;
    for (const auto& list : gates)
      for (const auto& g : list) blades = std::max(blades, g.blade + 1);
  }
  // A probe's marks per revolution, of those inside the revolutions: with few revolutions
  // the marks before the first tacho mark and after the last would take a share of their
  // own (two tacho marks and a probe recording three turns made eight blades of four).
  const auto perRevolution = [&](std::size_t p) {
    const std::int64_t first = revs.base + static_cast<std::int64_t>(revs.t.front());
    const std::int64_t last = revs.base + static_cast<std::int64_t>(revs.t.back());
    return static_cast<double>(TimesWithin(streams.probes[p], first, last)) / static_cast<double>(n);
  };
  if (gates.empty() && !o.blades) {
    blades = AutomaticBladeCount(streams.probes[0], revs);
    // More than a count may be given is no rotor's: a probe of noise, or two tacho pulses
    // round a long stretch (200 000 "blades" took a minute and a summary of them all).
    if (blades > kMaxBlades)
      throw RangeError("число лопаток по отметкам канала " + std::to_string(o.probes[0]) + " — " +
                       std::to_string(blades) + " — больше " + std::to_string(kMaxBlades) + ": задайте число лопаток");
  }
  // Up to twice a probe's marks per revolution (over the revolutions it saw anything in): a
  // probe that loses up to half its passages (a weak signal, a dirty probe) is still
  // analysed at the rotor's true blade count, its missing passages gaps, and so is one
  // blind over part of the run. Beyond that the slots outnumber the blades it can have seen; a
  // slot given no mark shows as present 0 in its report.
  // The marks per revolution over all revolutions first (a binary search): only a probe
  // that seems short of marks is walked for the revolutions it saw anything in.
  if (gates.empty())
    for (std::size_t p = 0; p < probeCount; ++p) {
      double perRev = perRevolution(p);
      if (blades > std::max(1.0, 2.0 * perRev)) perRev = MarksPerSeenRevolution(streams.probes[p], revs);
      if (blades > std::max(1.0, 2.0 * perRev))
        throw RangeError("лопаток " + std::to_string(blades) + " больше, чем позволяют отметки канала " +
                         std::to_string(o.probes[p]) + ": " + Num(std::round(perRev * 100) / 100) + " на оборот");
    }

  // Steps 3-5 per probe.
  {
    // The shaft angle (spline and instants) is needed only here.
    const AngleModel angles(revs, o.aoa);
    if (preparing.valid()) preparing.get();
    std::array<AngleBins, 2> bins;
    ForEachInParallel(probeCount, progress, 0.5, 0.8, [&](std::size_t p, std::size_t worker, recording::ProgressSink&) {
      auto& g = grids[p];
      g.blades = gates.empty() ? blades : static_cast<int>(gates[p].size());
      g.revs = n;
      g.report.channel = o.probes[p];
      g.report.marks = streams.probes[p].size();
      PlaceMarks(g, angles, streams.probes[p], gates.empty() ? nullptr : &gates[p], bins[worker], pool);
      streams.probes[p].Release(&pool);
    });
  }
  std::vector<double>().swap(revs.t);
  for (std::size_t p = 0; p < probeCount; ++p) {
    auto& g = grids[p];
    if (gates.empty()) Align(g, grids[0], o, p);
    else {
      g.report.alignment = p == 0 ? Alignment::Reference : Alignment::Gates;
      // The gates number the blades: an offset only when the slots follow them round.
      g.report.bladeOffset = -1;
      const auto slotCount = static_cast<int>(g.bladeOfSlot.size());
      for (int k = 0; k < blades && g.report.bladeOffset < 0; ++k) {
        bool holds = slotCount > 0;
        for (int s = 0; s < slotCount && holds; ++s) holds = g.bladeOfSlot[static_cast<std::size_t>(s)] == (s + k) % blades;
        if (holds) g.report.bladeOffset = k;
      }
      // Between the two probes' slots of the same blade: the first blade both gate lists name.
      double measured = kNaN;
      for (int b = 0; p > 0 && b < blades && std::isnan(measured); ++b) {
        const auto here = std::find(g.bladeOfSlot.begin(), g.bladeOfSlot.end(), b);
        const auto there = std::find(grids[0].bladeOfSlot.begin(), grids[0].bladeOfSlot.end(), b);
        if (here != g.bladeOfSlot.end() && there != grids[0].bladeOfSlot.end())
          measured = Wrap2Pi(g.nominal[static_cast<std::size_t>(here - g.bladeOfSlot.begin())] -
                             grids[0].nominal[static_cast<std::size_t>(there - grids[0].bladeOfSlot.begin())]) * kDeg;
      }
      g.report.measuredAngleDeg = p == 0 ? 0.0 : measured;
    }
    for (std::size_t s = 0; s < g.report.slots.size() && s < g.bladeOfSlot.size(); ++s)
      g.report.slots[s].blade = g.bladeOfSlot[s] + 1;
  }

  // Steps 6-7 per blade.
  const auto P = static_cast<int>(probeCount);
  const double rUm = o.radiusMm * 1000.0;
  const auto N = static_cast<std::size_t>(n);
  std::vector<double> scaledSpeed;
  if (o.detrend == DetrendMode::Poly) {
    const double lo = *std::min_element(revs.omega.begin(), revs.omega.end());
    const double hi = *std::max_element(revs.omega.begin(), revs.omega.end());
    scaledSpeed.resize(N);
    for (std::size_t i = 0; i < N; ++i) scaledSpeed[i] = hi > lo ? (2 * revs.omega[i] - lo - hi) / (hi - lo) : 0.0;
  }
  const IirFilter butter = ButterLowpass(o.butterOrder, o.butterWn);
  const std::vector<double> kernel = o.gaussSigma > 0 ? GaussianKernel(o.gaussSigma) : std::vector<double>{};

  PerRevTable& table = result.perRev;
  const bool keep = o.keepPerRev;
  const std::size_t cells = static_cast<std::size_t>(blades) * probeCount * N;
  if (keep) {
    table.revolutions = n;
    table.blades = blades;
    table.probes = P;
    table.channels = o.probes;
    table.rpm = revs.rpm;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    table.aoaRad.assign(cells, nan);
    table.xUm.assign(cells, nan);
    table.xDetrendedUm.assign(cells, nan);
    table.xFilteredUm.assign(cells, nan);
    table.xGaussUm.assign(cells, nan);
    table.pkpkUm.assign(static_cast<std::size_t>(blades) * N, nan);
  }
  // Per-worker buffers: P series of each kind when the table is not kept, and scratch.
  struct BladeBuffers {
    PoolFloats bufX, bufAoa, bufDet, bufFilt, bufGauss, bufPk, bufFilterWork;
    std::vector<double> work, out;
    std::vector<float> scratch;
    std::unique_ptr<ForwardBackwardRuns> filter;
  };
  std::array<BladeBuffers, 2> buffers;
  const bool wantAoa = keep || o.resonances;
  // When nothing reads the detrended values after the filter (no table, no resonance
  // search, no Gaussian of them), the filter writes over them: one series fewer per probe.
  const bool filterInPlace = !keep && !o.resonances && kernel.empty();
  // The workers' series, taken from the pool first; what it keeps beyond them goes back to
  // the system.
  if (!keep)
    for (std::size_t k = 0; k < WorkersFor(static_cast<std::size_t>(blades)); ++k) {
      BladeBuffers& w = buffers[k];
      w.bufX.Take(pool, probeCount * N);
      if (o.detrend != DetrendMode::None) w.bufDet.Take(pool, probeCount * N);
      if (!filterInPlace) w.bufFilt.Take(pool, probeCount * N);
      if (o.resonances) w.bufPk.Take(pool, N);
      if (wantAoa) w.bufAoa.Take(pool, probeCount * N);
      if (!kernel.empty()) w.bufGauss.Take(pool, probeCount * N);
    }
  // The filters' working memory from the pool too (pages already mapped).
  const std::size_t filterWork = ForwardBackwardRuns(butter).LendSize(N);
  for (std::size_t k = 0; k < WorkersFor(static_cast<std::size_t>(blades)); ++k) {
    BladeBuffers& w = buffers[k];
    w.bufFilterWork.Take(pool, 2 * filterWork);
    w.filter = std::make_unique<ForwardBackwardRuns>(butter);
    w.filter->Lend(reinterpret_cast<double*>(w.bufFilterWork.data()), filterWork);
  }
  pool.Clear();
  result.blades.resize(static_cast<std::size_t>(blades));
  ForEachInParallel(static_cast<std::size_t>(blades), progress, 0.8, 1.0,
                    [&](std::size_t bIndex, std::size_t worker, recording::ProgressSink& poll) {
    BladeBuffers& w = buffers[worker];
    // Plain references, not a structured binding: the run lambda below captures them, which
    // clang 14 (the fuzz and sanitizer builds) does not allow for bindings.
    auto& bufX = w.bufX;
    auto& bufAoa = w.bufAoa;
    auto& bufDet = w.bufDet;
    auto& bufFilt = w.bufFilt;
    auto& bufGauss = w.bufGauss;
    auto& bufPk = w.bufPk;
    auto& work = w.work;
    auto& out = w.out;
    if (!w.filter) w.filter = std::make_unique<ForwardBackwardRuns>(butter);
    ForwardBackwardRuns& filter = *w.filter;
    const int b = static_cast<int>(bIndex);
    BladeReport& br = result.blades[static_cast<std::size_t>(b)];
    br.blade = b + 1;
    br.zeroRad.assign(probeCount, kNaN);
    br.noiseFloorUm.assign(probeCount, kNaN);
    const std::size_t off = keep ? static_cast<std::size_t>(b) * probeCount * N : 0;
    float* X = keep ? table.xUm.data() + off : bufX.data();
    float* A = keep ? table.aoaRad.data() + off : (wantAoa ? bufAoa.data() : nullptr);
    // Without a detrend the detrended values are the zeroed ones: shared unless kept apart.
    float* D = keep ? table.xDetrendedUm.data() + off : o.detrend == DetrendMode::None ? X : bufDet.data();
    float* F = keep ? table.xFilteredUm.data() + off : filterInPlace ? D : bufFilt.data();
    float* G = kernel.empty() ? nullptr : keep ? table.xGaussUm.data() + off : bufGauss.data();
    float* PK = keep ? table.pkpkUm.data() + static_cast<std::size_t>(b) * N : bufPk.data();
    for (std::size_t p = 0; p < probeCount; ++p) {
      const ProbeGrid& g = grids[p];
      float* x = X + p * N;
      float* d = D + p * N;
      float* f = F + p * N;
      // The slot of probe p that is blade b (none when the gates name no such blade).
      int slot = -1;
      for (std::size_t s = 0; s < g.bladeOfSlot.size(); ++s)
        if (g.bladeOfSlot[s] == b) slot = static_cast<int>(s);
      if (slot < 0) {
        std::fill(x, x + N, std::numeric_limits<float>::quiet_NaN());
        std::fill(d, d + N, std::numeric_limits<float>::quiet_NaN());
        std::fill(f, f + N, std::numeric_limits<float>::quiet_NaN());
        if (A) std::fill(A + p * N, A + (p + 1) * N, std::numeric_limits<float>::quiet_NaN());
        if (G) std::fill(G + p * N, G + (p + 1) * N, std::numeric_limits<float>::quiet_NaN());
        continue;
      }
      const float* dev = g.Column(slot);
      const double c = g.nominal[static_cast<std::size_t>(slot)];
      // Step 6: zero (the mean deviation is the one the slot's report took).
      double ref = 0;
      if (o.zero == ZeroMode::Mean) {
        ref = g.meanDev[static_cast<std::size_t>(slot)];
      } else {
        auto& scratch = w.scratch;
        scratch.clear();
        for (std::size_t i = 0; i < N; ++i)
          if (!std::isnan(dev[i])) scratch.push_back(dev[i]);
        ref = scratch.empty() ? 0.0 : MedianInPlace(scratch);
      }
      br.zeroRad[p] = c + ref;
      // The zeroed deviations, the angles and (without a detrend, when kept apart) their
      // copy, a cache-sized piece at a time: each piece of dev is read once.
      float* a = A ? A + p * N : nullptr;
      const bool copy = o.detrend == DetrendMode::None && d != x;
      constexpr std::size_t kPiece = 4096;
      for (std::size_t from = 0; from < N; from += kPiece) {
        const std::size_t to = std::min(N, from + kPiece);
        ZeroDeviations(dev, from, to, rUm, ref, x);
        if (a) AnglesOfDeviations(dev, from, to, c, a);
        if (copy) std::copy(x + from, x + to, d + from);
      }
      // Detrend.
      switch (o.detrend) {
        case DetrendMode::None:
          break;
        case DetrendMode::Poly: DetrendPoly(x, d, scaledSpeed, o.polyOrder); break;
        case DetrendMode::Segments: DetrendSegments(x, d, n, o.breakpoints); break;
      }
      // Step 7: filters on each run of present values (the Butterworth runs of all probes
      // of the blade are filtered side by side below); gaps stay gaps.
      if (G) std::copy(d, d + N, G + p * N);
      // Noise floor: robust σ of the first differences, per sample (selected in single
      // precision, as the series are kept); before the filter, which may write over d.
      br.noiseFloorUm[p] = RobustSigmaOfSteps(d, N, w.scratch) / std::sqrt(2.0);
      std::int64_t done = 0;
      ForEachRun(d, n, [&](std::int64_t start, std::int64_t len) {
        if (f != d) std::copy(d + done, d + start, f + done);
        done = start + len;
        filter.Add(d + start, f + start, static_cast<std::size_t>(len));
        if (G) {
          work.assign(d + start, d + start + len);
          out.resize(work.size());
          GaussianSmooth(kernel, work.data(), out.data(), work.size());
          for (std::int64_t i = 0; i < len; ++i) G[p * N + static_cast<std::size_t>(start + i)] = static_cast<float>(out[static_cast<std::size_t>(i)]);
        }
      });
      if (f != d) std::copy(d + done, d + N, f + done);
    }
    filter.Flush();
    // Peak-to-peak across the probes (one probe: the absolute filtered value), for the
    // resonance search and the kept table: nothing else reads it. A revolution counts only
    // when every probe that saw the blade at all has its value there: the spread of fewer
    // probes is smaller, and each dropped mark would notch the crossing's peak.
    if (keep || o.resonances) {
      PeakToPeak(F, probeCount, N, PK, ProbesWithValues(F, probeCount, N));
    }
    if (o.resonances) {
      BladeSeriesView view;
      view.revolutions = n;
      view.omega = revs.omega.data();
      view.rpm = revs.rpm.data();
      for (std::size_t p = 0; p < probeCount; ++p) {
        view.zeroed.push_back(X + p * N);
        view.aoa.push_back(A + p * N);
        view.filtered.push_back(F + p * N);
      }
      view.pkpk = PK;
      view.zero = br.zeroRad;
      ResonanceOptions ro;
      ro.eoMin = o.eoMin;
      ro.eoMax = o.eoMax;
      ro.medianRevs = o.medianRevs;
      br.resonances = FindResonances(view, ro, poll);
    }
  });
  if (o.resonances) {
    result.campbell = CampbellList(result.blades);
    result.pairs = PairCrossings(result.blades);
  }
  for (auto& g : grids) result.probes.push_back(std::move(g.report));
  return result;
}

std::vector<std::uint8_t> ProbeCodes(const VibrationOptions& o) {
  std::vector<std::uint8_t> codes;
  for (int p : o.probes) codes.push_back(static_cast<std::uint8_t>(recording::CodeOfUserChannel(p)));
  return codes;
}

}  // namespace

const char* Name(AoaModel m) noexcept { return m == AoaModel::Linear ? "linear" : "accel"; }
const char* Name(ZeroMode m) noexcept { return m == ZeroMode::Mean ? "mean" : "median"; }
const char* Name(DetrendMode m) noexcept {
  return m == DetrendMode::None ? "none" : m == DetrendMode::Poly ? "poly" : "segments";
}
const char* Name(Alignment a) noexcept {
  return a == Alignment::Reference     ? "reference"
         : a == Alignment::ProbeAngles ? "probe_angles"
         : a == Alignment::StackPlot   ? "stack_plot"
                                       : "gates";
}
const char* Name(Direction d) noexcept { return d == Direction::Up ? "up" : "down"; }
const char* Name(EoMethod m) noexcept {
  return m == EoMethod::Cff ? "cff" : m == EoMethod::Sdof ? "sdof" : nullptr;
}
const char* Name(FitState f) noexcept {
  switch (f) {
    case FitState::Ok: return "ok";
    case FitState::Unresolved: return "unresolved";
    case FitState::Uncertain: return "uncertain";
    case FitState::None: break;
  }
  return "none";
}

recording::GateFileImage ReadVibrationGates(const std::string& path) {
  recording::InputFile file(path);
  std::vector<std::uint8_t> bytes(file.Size());
  bytes.resize(file.ReadAt(bytes.data(), bytes.size(), 0, recording::NullProgress()));
  auto image = recording::DecodeGateFile(bytes, path);
  // Any file long enough for the length its bytes 16-17 give decodes; a gate file's
  // header ends in its marker. (Else a recording given by mistake would be refused
  // only for holding no permitting gate.)
  if (!image.textBlock.ends_with(recording::kGateEndMarker))
    throw RangeError("«" + path + "» не файл ворот: заголовок не кончается меткой «tttt»");
  return image;
}

void CheckVibrationOptions(const VibrationOptions& o) {
  const auto sensor = [](int user, const std::string& what) {
    if (user < 1 || user > recording::kSensorChannels)
      throw RangeError(what + " " + std::to_string(user) + " вне диапазона 1.." + std::to_string(recording::kSensorChannels));
  };
  sensor(o.tachoChannel, "тахоканал");
  if (o.probes.empty()) throw RangeError("не заданы каналы датчиков");
  for (std::size_t i = 0; i < o.probes.size(); ++i) {
    sensor(o.probes[i], "канал датчика");
    if (o.probes[i] == o.tachoChannel)
      throw RangeError("канал датчика " + std::to_string(o.probes[i]) + " совпадает с тахоканалом");
    for (std::size_t j = 0; j < i; ++j)
      if (o.probes[j] == o.probes[i]) throw RangeError("канал датчика " + std::to_string(o.probes[i]) + " задан дважды");
  }
  if (o.blades && *o.blades < 1) throw RangeError("число лопаток " + std::to_string(*o.blades) + " меньше 1");
  if (o.blades && *o.blades > kMaxBlades)
    throw RangeError("число лопаток " + std::to_string(*o.blades) + " больше " + std::to_string(kMaxBlades));
  // With a gate list the gates number the blades; a count given beside it would be ignored.
  if (o.blades && !o.gatesFile.empty())
    throw RangeError("число лопаток задают ворота: --blades и --gates вместе не задаются");
  // So do they the blades' positions under each probe: angles given beside them would be
  // ignored without a word, however wrong.
  if (!o.probeAnglesDeg.empty() && !o.gatesFile.empty())
    throw RangeError("положение лопаток у датчиков задают ворота: --probe-angles и --gates вместе не задаются");
  if (!o.probeAnglesDeg.empty()) {
    if (o.probeAnglesDeg.size() != o.probes.size())
      throw RangeError("углов датчиков " + std::to_string(o.probeAnglesDeg.size()) + ", а датчиков " +
                       std::to_string(o.probes.size()));
    if (o.probeAnglesDeg[0] != 0)
      throw RangeError("угол первого датчика должен быть 0, задан " + Num(o.probeAnglesDeg[0]));
    for (double a : o.probeAnglesDeg) {
      if (!std::isfinite(a)) throw RangeError("угол датчика " + Num(a) + " не число");
      // Within a turn either way: 1e300° was taken, a place on the casing no one can mean
      // (its remainder of a turn is rounding noise).
      if (std::abs(a) > 360) throw RangeError("угол датчика " + Num(a) + "° вне −360…360°");
    }
  }
  if (!(o.radiusMm > 0) || !std::isfinite(o.radiusMm))
    throw RangeError("радиус " + Num(o.radiusMm) + " мм должен быть положительным");
  if (o.radiusMm > kMaxRadiusMm) throw RangeError("радиус " + Num(o.radiusMm) + " мм больше " + Num(kMaxRadiusMm) + " мм");
  if (o.polyOrder < 0 || o.polyOrder > 30)
    throw RangeError("порядок полинома " + std::to_string(o.polyOrder) + " вне диапазона 0..30");
  for (std::size_t i = 0; i < o.breakpoints.size(); ++i)
    if (o.breakpoints[i] < 1 || (i > 0 && o.breakpoints[i] <= o.breakpoints[i - 1]))
      throw RangeError("точки разбиения должны возрастать и быть не меньше 1");
  if (o.detrend == DetrendMode::Segments && o.breakpoints.empty())
    throw RangeError("для вычитания тренда по участкам нужны точки разбиения (--breakpoints)");
  // Given without the segments they would be taken without a word and nothing detrended.
  if (o.detrend != DetrendMode::Segments && !o.breakpoints.empty())
    throw RangeError("точки разбиения (--breakpoints) действуют только при --detrend segments");
  if (o.butterOrder < 1 || o.butterOrder > 10)
    throw RangeError("порядок фильтра Баттерворта " + std::to_string(o.butterOrder) + " вне диапазона 1..10");
  if (!(o.butterWn >= kMinButterWn && o.butterWn < 1))
    throw RangeError("частота среза " + Num(o.butterWn) + " должна лежать между " + Num(kMinButterWn) +
                     " и 1 (доля частоты Найквиста)");
  if (ButterPoleShift(o.butterOrder, o.butterWn) > kMaxButterPoleShift)
    throw RangeError("фильтр Баттерворта порядка " + std::to_string(o.butterOrder) + " со срезом " + Num(o.butterWn) +
                     " неустойчив в вычислениях: понизьте порядок или частоту среза");
  if (!std::isfinite(o.gaussSigma)) throw RangeError("ширина гауссова фильтра " + Num(o.gaussSigma) + " не число");
  if (o.gaussSigma < 0) throw RangeError("ширина гауссова фильтра " + Num(o.gaussSigma) + " не может быть отрицательной");
  // (The kernel is cut at 4σ: 8σ + 1 weights held, and folded onto every run of values.)
  if (o.gaussSigma > kMaxGaussSigma)
    throw RangeError("ширина гауссова фильтра " + Num(o.gaussSigma) + " больше " + Num(kMaxGaussSigma) + " оборотов");
  if (o.eoMin < 1 || o.eoMax < o.eoMin)
    throw RangeError("диапазон порядков " + std::to_string(o.eoMin) + ":" + std::to_string(o.eoMax) + " неверен");
  if (o.eoMax > kMaxEo)
    throw RangeError("порядок возбуждения " + std::to_string(o.eoMax) + " больше " + std::to_string(kMaxEo));
  if (o.clockMHz && *o.clockMHz != kClockMHz40 && *o.clockMHz != kClockMHz80)
    throw RangeError("частота счётчика " + std::to_string(*o.clockMHz) + " МГц: возможны 40 и 80");
  CheckMedianRevs(o.medianRevs);
}

namespace {

template <class A, class B>
void ParsePair(const std::string& text, const char* option, A& a, B& b) {
  const auto bad = [&] { return RangeError(std::string(option) + " «" + text + "»: ожидается два числа через двоеточие"); };
  const auto colon = text.find(':');
  if (colon == std::string::npos) throw bad();
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto r1 = std::from_chars(begin, begin + colon, a);
  const auto r2 = std::from_chars(begin + colon + 1, end, b);
  if (r1.ec != std::errc() || r1.ptr != begin + colon || r2.ec != std::errc() || r2.ptr != end) throw bad();
}

}  // namespace

void ParseNumberPair(const std::string& text, const char* option, int& first, double& second) {
  ParsePair(text, option, first, second);
}
void ParseNumberPair(const std::string& text, const char* option, int& first, int& second) {
  ParsePair(text, option, first, second);
}

namespace {

// The one pass over marks [0, count) of a recording in file order, into `streams`.
// - `feed(into, from, to, done, stop, report)` feeds marks [from, to) into `into`, adding
//   to `done` the marks fed as it goes, calling `report` after each piece, and returns the
//   mark it reached: early when `stop` is set or `report` says no, or when the file shrank
//   while it was read (what was read is used then, as by a pass in one part).
// - `lastTimedBefore(i, ticks)` finds the ticks of the last timed mark before mark i (false
//   when there is none).
// With a second core to give (recording::ThreadBudget), the second half of the marks is fed
// on another thread into streams of its own, begun after the first half's last timed mark,
// and appended: the same streams as one pass in order, in about half the time. Progress
// (the first half of the whole command) is reported, and a stop looked for, on this
// thread.
template <class Feed, class LastTimed>
void FeedMarks(MarkStreams& streams, std::size_t count, Feed&& feed, LastTimed&& lastTimedBefore,
               recording::ProgressSink& progress) {
  std::atomic<std::size_t> done{0};
  std::atomic<bool> stop{false};
  const auto report = [&] {
    progress.Report(0.5 * static_cast<double>(done.load()) / static_cast<double>(std::max<std::size_t>(count, 1)));
    if (progress.Cancelled()) {
      stop.store(true);
      return false;
    }
    return true;
  };
  // Few marks are not worth a thread.
  constexpr std::size_t kSplitAbove = std::size_t{1} << 16;
  if (recording::ThreadBudget() < 2 || count < kSplitAbove) {
    feed(streams, 0, count, done, stop, report);
    if (stop.load()) throw recording::Cancelled();
    return;
  }
  const std::size_t half = count / 2;
  MarkStreams later = streams.EmptyLike();
  std::size_t reached = 0;
  std::uint32_t ticks = 0;
  if (lastTimedBefore(half, ticks)) later.ContinueAfter(ticks);
  std::exception_ptr laterError;
  std::atomic<bool> laterDone{false};
  std::thread second([&] {
    try {
      feed(later, half, count, done, stop, [] { return true; });
    } catch (...) {
      laterError = std::current_exception();
      stop.store(true);
    }
    laterDone.store(true);
  });
  try {
    reached = feed(streams, 0, half, done, stop, report);
  } catch (...) {
    stop.store(true);
    second.join();
    throw;
  }
  // The first half done, the second is waited for with progress still shown.
  while (!stop.load() && !laterDone.load()) {
    if (!report()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  second.join();
  if (laterError) std::rethrow_exception(laterError);
  if (stop.load()) throw recording::Cancelled();
  if (reached == half) streams.Append(std::move(later));
  progress.Report(0.5);  // the last look above may have come just before the second half ended
}

}  // namespace

VibrationResult AnalyseBladeVibration(const recording::Recording& rec, const VibrationOptions& options,
                                      recording::ProgressSink& progress) {
  CheckVibrationOptions(options);
  MarkStreams streams(static_cast<std::uint8_t>(recording::CodeOfUserChannel(options.tachoChannel)), ProbeCodes(options));
  const auto marks = rec.MarkSpan();
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  FeedMarks(
      streams, marks.size(),
      [&](MarkStreams& into, std::size_t from, std::size_t to, std::atomic<std::size_t>& done,
          const std::atomic<bool>& stop, auto&& report) {
        std::size_t i = from;
        while (i < to && !stop.load()) {
          const std::size_t n = std::min(kPiece, to - i);
          into.Feed(marks.data() + i, n);
          i += n;
          done.fetch_add(n);
          if (!report()) break;
        }
        return i;
      },
      [&](std::size_t i, std::uint32_t& ticks) {
        while (i > 0)
          if (marks[--i].IsTimed()) {
            ticks = marks[i].Ticks;
            return true;
          }
        return false;
      },
      progress);
  // The board code of the recording's own passport names the rate; without one, the rate
  // asked for. A recording without a passport still carries the board code of the one
  // loaded before it: that board is not this recording's.
  const auto board = recording::PassportTickFrequency(rec);
  const double tickHz = board                ? static_cast<double>(*board)
                        : options.clockMHz ? *options.clockMHz * 1e6
                                           : static_cast<double>(rec.TickFrequency);
  VibrationResult result = RunChain(streams, options, tickHz, progress);
  result.tickHz = tickHz;
  result.strayTailBytes = rec.StrayTailBytes;
  // The passport was parsed at load; parsed again here (a few hundred bytes) for what it
  // warns of, as the file's analysis says it.
  if (rec.PassportLength > 0 && recording::HasPassport(rec.Data(), rec.Size()))
    result.passportWarning = recording::ParsePassport(rec.Data(), rec.Size()).warning;
  return result;
}

VibrationResult AnalyseBladeVibrationFile(const std::string& path, const VibrationOptions& options,
                                          recording::ProgressSink& progress) {
  CheckVibrationOptions(options);
  if (recording::HasCompressedExtension(path)) {
    recording::Recording rec;
    recording::OpenRecordingFile(rec, path, true);
    return AnalyseBladeVibration(rec, options, progress);
  }
  recording::InputFile file(path);
  const std::size_t size = file.Size();
  // The passport (if any) lies within its largest possible length.
  std::vector<std::uint8_t> head(std::min(size, recording::kMaxPassportLength));
  head.resize(file.ReadAt(head.data(), head.size(), 0, recording::NullProgress()));
  std::size_t start = 0;
  double tickHz = options.clockMHz.value_or(kClockMHz40) * 1e6;
  std::string passportWarning;
  if (recording::HasPassport(head.data(), head.size())) {
    recording::PassportInfo info;
    try {
      info = recording::ParsePassport(head.data(), head.size());
    } catch (const RangeError& e) {
      throw RangeError("файл «" + path + "»: " + e.what());
    } catch (const recording::OverflowError& e) {
      throw recording::OverflowError("файл «" + path + "»: " + e.what());
    }
    start = info.length;
    passportWarning = info.warning;
    if (const auto rate = recording::BoardTickFrequency(info.board)) tickHz = static_cast<double>(*rate);
  }
  MarkStreams streams(static_cast<std::uint8_t>(recording::CodeOfUserChannel(options.tachoChannel)), ProbeCodes(options));
  constexpr std::size_t kMark = sizeof(recording::TIndex);
  const std::size_t count = (size - std::min(size, start)) / kMark;
  // Each part is read into a buffer of its own, reused piece after piece: no page of the
  // file is mapped or faulted in.
  constexpr std::size_t kPieceMarks = (std::size_t{256} << 10) / kMark;
  FeedMarks(
      streams, count,
      [&](MarkStreams& into, std::size_t from, std::size_t to, std::atomic<std::size_t>& done,
          const std::atomic<bool>& stop, auto&& report) {
        std::vector<recording::TIndex> buffer(std::min(kPieceMarks, to - from));
        std::size_t i = from;
        while (i < to && !stop.load()) {
          const std::size_t want = std::min(buffer.size(), to - i) * kMark;
          const std::size_t got = file.ReadAt(reinterpret_cast<std::uint8_t*>(buffer.data()), want, start + i * kMark,
                                              recording::NullProgress(), want) / kMark;
          if (got == 0) break;  // the file shrank while it was read
          into.Feed(buffer.data(), got);
          i += got;
          done.fetch_add(got);
          if (!report()) break;
        }
        return i;
      },
      [&](std::size_t i, std::uint32_t& ticks) {
        // Backwards from mark i in small reads: an analog stretch before it is short.
        std::array<recording::TIndex, 4096> chunk;
        while (i > 0) {
          const std::size_t n = std::min(chunk.size(), i);
          i -= n;
          const std::size_t got = file.ReadAt(reinterpret_cast<std::uint8_t*>(chunk.data()), n * kMark, start + i * kMark,
                                              recording::NullProgress()) / kMark;
          for (std::size_t k = std::min(got, n); k > 0; --k)
            if (chunk[k - 1].IsTimed()) {
              ticks = chunk[k - 1].Ticks;
              return true;
            }
        }
        return false;
      },
      progress);
  VibrationResult result = RunChain(streams, options, tickHz, progress);
  result.tickHz = tickHz;
  result.strayTailBytes = static_cast<std::uint32_t>((size - std::min(size, start)) % kMark);
  result.passportWarning = std::move(passportWarning);
  return result;
}

}  // namespace tiprex::analysis::vibration
