#include "analysis/TachoCorrection.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "analysis/MarkCompactor.h"
#include "analysis/Revolutions.h"

namespace tiprex::analysis {

using recording::ProgressSink;
using recording::Recording;
using recording::TIndex;

namespace {

struct WindowEntry {
  std::uint32_t ticks = 0;
  std::uint32_t index = 0;  // original index in the recording
};

// One pass of the doubled-mark repair. `first` selects the test of pass 1
// (t1 too soon after t0) or pass 2 (t2 too soon after t1).
std::uint32_t RemoveDoubledPass(Recording& rec, bool first, ProgressSink& progress) {
  const TIndex* m = rec.Marks();
  MarkCompactor out(rec);
  WindowEntry t0, t1, t2;
  ForEachTachoMark(rec.MarkSpan(), rec.TachoChannel, progress, [&](std::uint32_t i) {
    t0 = t1;
    t1 = t2;
    t2 = {m[i].Ticks, i};
    const std::uint32_t a = ModularTicks(t1.ticks, t0.ticks);
    const std::uint32_t b = ModularTicks(t2.ticks, t1.ticks);
    const bool tooSoon = first ? static_cast<long double>(a) < 0.2L * static_cast<long double>(b)
                               : static_cast<long double>(b) < 0.05L * static_cast<long double>(a);
    if (t0.ticks != 0 && tooSoon) out.Remove(t1.index);
    // Only the current mark (the next t1) can still go.
    out.CommitTo(t2.index);
  });
  return out.Finish();
}

}  // namespace

void DeleteMarks(Recording& rec, std::uint32_t position, std::uint32_t count) {
  const std::uint32_t n = rec.MarkCount;
  if (position >= n || count == 0) return;
  if (count > n - position) count = n - position;
  TIndex* m = rec.Marks();
  for (std::uint32_t i = position; i < position + count; ++i) UncountMark(rec, m[i]);
  std::memmove(m + position, m + position + count, std::size_t{n - position - count} * sizeof(TIndex));
  rec.SetMarkCount(n - count);
}

std::uint32_t RemoveExtraTachoMarks(Recording& rec, ProgressSink& progress) {
  const TIndex* m = rec.Marks();
  MarkCompactor out(rec);
  WindowEntry w[5];
  ForEachTachoMark(rec.MarkSpan(), rec.TachoChannel, progress, [&](std::uint32_t i) {
    w[0] = w[1];
    w[1] = w[2];
    w[2] = w[3];
    w[3] = w[4];
    w[4] = {m[i].Ticks, i};
    if (w[0].ticks != 0) {
      const long double d1 = ModularTicks(w[1].ticks, w[0].ticks);
      const long double d2 = ModularTicks(w[3].ticks, w[1].ticks);
      const long double d3 = ModularTicks(w[4].ticks, w[3].ticks);
      if (d2 < 0.75L * (d1 + d3)) out.Remove(w[2].index);
    }
    // W3 becomes the next W2: nothing before it can go any more.
    out.CommitTo(w[3].index);
  });
  return out.Finish();
}

std::uint32_t CenterTachoMarks(Recording& rec, ProgressSink& progress) {
  TIndex* m = rec.Marks();
  std::uint32_t t0 = 0, t1 = 0, t2 = 0;
  std::uint32_t p1 = 0, p2 = 0;
  std::uint64_t k = 0;
  bool pending = false;
  std::uint32_t moved = 0;
  ForEachTachoMark(rec.MarkSpan(), rec.TachoChannel, progress, [&](std::uint32_t i) {
    t0 = t1;
    t1 = t2;
    t2 = m[i].Ticks;
    p1 = p2;
    p2 = i;
    ++k;
    // The span of the two neighbours, unwrapped by the recorder's jitter rule.
    const std::int64_t wrap = RecorderJitterCarry(t0, t2);
    const std::int64_t d = std::int64_t{t2} + wrap - t0;
    std::int64_t mid = (std::int64_t{t0} + wrap + t2) / 2;
    if (mid >= kCounterWrap) mid -= kCounterWrap;
    const long double tolerance = 0.01L * static_cast<long double>(d);
    const std::int64_t dev = mid > t1 ? mid - t1 : t1 - mid;
    if (static_cast<long double>(dev) > tolerance && k >= 3) {
      if (pending) {
        m[p1].Ticks = static_cast<std::uint32_t>(mid);
        ++moved;
        pending = false;
      } else {
        pending = true;
      }
    } else {
      pending = false;
    }
  });
  return moved;
}

std::uint32_t RemoveDoubledTachoMarks(Recording& rec, ProgressSink& progress) {
  if (rec.MarkCount < 3) return 0;
  std::uint32_t removed = RemoveDoubledPass(rec, true, progress);
  removed += RemoveDoubledPass(rec, false, progress);
  DeleteMarks(rec, rec.MarkCount - 1, 1);
  progress.Report(1.0);
  return removed + 1;
}

std::uint32_t SmoothTachoMarks(Recording& rec, int deep, ProgressSink& progress) {
  if (deep < 0) deep = 0;
  const std::uint64_t span = 2 * static_cast<std::uint64_t>(deep) + 1;
  TIndex* m = rec.Marks();
  // The ring of the last `span` tacho marks, filled as they come (never more entries
  // than tacho marks), and monotonic queues of sequence numbers for the window's
  // minimum and maximum, so that a deep window costs no more per mark than a shallow one.
  std::vector<WindowEntry> ring;
  std::deque<std::uint64_t> lows, highs;
  std::int64_t sum = 0;
  std::uint64_t seq = 0;  // tacho marks read
  std::uint32_t written = 0;
  auto at = [&](std::uint64_t s) -> WindowEntry& { return ring[static_cast<std::size_t>(s % span)]; };
  ForEachTachoMark(rec.MarkSpan(), rec.TachoChannel, progress, [&](std::uint32_t i) {
    const std::uint32_t t = m[i].Ticks;
    if (seq >= span) {
      // The oldest entry leaves the window before its slot is reused.
      const std::uint64_t gone = seq - span;
      if (lows.front() == gone) lows.pop_front();
      if (highs.front() == gone) highs.pop_front();
      sum -= at(gone).ticks;
      at(gone) = {t, i};
    } else {
      ring.push_back({t, i});
    }
    sum += t;
    while (!lows.empty() && at(lows.back()).ticks >= t) lows.pop_back();
    lows.push_back(seq);
    while (!highs.empty() && at(highs.back()).ticks <= t) highs.pop_back();
    highs.push_back(seq);
    ++seq;
    if (seq < span) return;  // the ring still holds its initial {0, 0} entries
    const std::uint64_t oldest = seq - span;
    if (at(oldest).index == 0) return;
    // The spread is judged on single-precision values, as the extremes are kept; their
    // difference is exact in double.
    const double low = static_cast<float>(at(lows.front()).ticks);
    const double high = static_cast<float>(at(highs.front()).ticks);
    if (high - low >= 268435456.0) return;
    const double mean = static_cast<double>(sum) / static_cast<double>(span);
    // Only a mark whose value changes counts: a window of one (deep 0) or a straight run of
    // marks rewrites them as they were.
    std::uint32_t& ticks = m[at(oldest + static_cast<std::uint64_t>(deep)).index].Ticks;
    const auto smoothed = static_cast<std::uint32_t>(std::nearbyint(mean));
    if (ticks != smoothed) ++written;
    ticks = smoothed;
  });
  return written;
}

}  // namespace tiprex::analysis
