/*
 * Edits a Recording's mark array in place through Marks(), reading the count live from MarkCount
 * so that each loop sees earlier removals at once. Removals go through DeleteMarks, which lowers
 * the per-channel counters first; the truncations instead move the kept range with Keep and
 * rebuild the counters with analysis::CountMarks. Tick arithmetic wraps at 2^32.
 */
#include "ReferenceEdits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/Census.h"

namespace tiprex::reference {

using recording::TIndex;

namespace {

TIndex& Mark(Recording& rec, std::uint32_t i) { return rec.Marks()[i]; }
std::uint32_t N(const Recording& rec) { return rec.MarkCount; }
bool IsTacho(const Recording& rec, std::uint32_t i) { return rec.Marks()[i].RCh() == rec.TachoChannel; }
// Forward distance on the 32-bit counter: Fwd(5, 4294967290) is 11.
std::uint32_t Fwd(std::uint32_t a, std::uint32_t b) { return a >= b ? a - b : static_cast<std::uint32_t>(a + 4294967296ULL - b); }
void Lower(std::uint32_t& c, std::uint32_t by) { c = c > by ? c - by : 0; }

// Codes 40 to 43 carry a second input code in bits 8–15 of Ticks; if that is also 40 to 43, its
// counter drops too.
void Uncount(Recording& rec, const TIndex& mark) {
  const std::uint8_t c = mark.RCh();
  if (c < 40) {
    Lower(rec.ChannelCounts[c], 1);
  } else if (c <= 43) {
    Lower(rec.ChannelCounts[c], 1);
    const std::uint8_t b3 = static_cast<std::uint8_t>(mark.Ticks >> 8);
    if (b3 >= 40 && b3 <= 43) Lower(rec.ChannelCounts[b3], 1);
  }
}

}  // namespace

void DeleteMarks(Recording& rec, std::uint32_t position, std::uint32_t count) {
  if (position >= N(rec)) return;
  // Clipped to the marks left: with 10 marks, position 7 and count 5 remove 3.
  if (position + count >= N(rec)) {
    count = N(rec) - position;
  }
  // Counters drop before memmove overwrites the removed marks.
  for (std::uint32_t i = position; i < position + count; ++i) Uncount(rec, Mark(rec, i));
  if (position + count < N(rec))
    std::memmove(&Mark(rec, position), &Mark(rec, position + count), (N(rec) - position - count) * sizeof(TIndex));
  rec.SetMarkCount(N(rec) - count);
}

void RemoveExtraTachoMarks(Recording& rec) {
  // A 0 in the oldest tick slot counts as a window not yet full.
  std::uint32_t wt[5] = {0, 0, 0, 0, 0};
  std::uint32_t wp[5] = {0, 0, 0, 0, 0};
  std::uint32_t pos = 0;
  while (pos < N(rec)) {
    bool deleted = false;
    if (IsTacho(rec, pos)) {
      for (int k = 0; k < 4; ++k) {
        wt[k] = wt[k + 1];
        wp[k] = wp[k + 1];
      }
      wt[4] = Mark(rec, pos).Ticks;
      wp[4] = pos;
      if (wt[0] != 0) {
        const long double d1 = Fwd(wt[1], wt[0]);
        const long double d2 = Fwd(wt[3], wt[1]);
        const long double d3 = Fwd(wt[4], wt[3]);
        // wt[2] is extra when the two intervals around it total under three quarters of the outer
        // two: 1000, 1100, 1150, 1200, 1300 gives 100 < 150, which removes 1150.
        if (d2 < 0.75L * (d1 + d3)) {
          DeleteMarks(rec, wp[2], 1);
          wp[3] -= 1;
          wp[4] -= 1;
          deleted = true;
        }
      }
    }
    // After a removal the current mark stands one place earlier.
    pos = deleted ? pos : pos + 1;
  }
}

void CenterTachoMarks(Recording& rec) {
  std::int64_t t0 = 0, t1 = 0, t2 = 0;
  std::uint32_t p1 = 0, p2 = 0;
  int k = 0;
  bool pending = false;
  for (std::uint32_t pos = 0; pos < N(rec); ++pos) {
    if (!IsTacho(rec, pos)) continue;
    t0 = t1;
    t1 = t2;
    t2 = Mark(rec, pos).Ticks;
    p1 = p2;
    p2 = pos;
    ++k;
    std::int64_t d = t2 - t0, w = 0;
    if (d < -16777216) {
      d += 4294967296LL;
      w = 4294967296LL;
    }
    std::int64_t mid = (t0 + w + t2) / 2;
    if (mid >= 4294967296LL) mid -= 4294967296LL;
    const long double e = 0.01L * d;
    const std::int64_t dev = std::llabs(mid - t1);
    // A mark moves only after two windows in a row find their middle more than 1% of the span off
    // the midpoint: with 1000, 1100, 1220, 1300 the first window (dev 10 > 2.2) sets pending, and
    // the next (dev 20 > 2) moves 1220 to 1200.
    if (dev > e && k >= 3) {
      if (pending) {
        Mark(rec, p1).Ticks = static_cast<std::uint32_t>(mid);
        pending = false;
      } else {
        pending = true;
      }
    } else {
      pending = false;
    }
  }
}

void RemoveDoubledTachoMarks(Recording& rec) {
  if (N(rec) < 3) return;
  for (int pass = 1; pass <= 2; ++pass) {
    std::uint32_t t0 = 0, t1 = 0, t2 = 0, p1 = 0, p2 = 0;
    std::uint32_t pos = 0;
    while (pos < N(rec)) {
      bool deleted = false;
      if (IsTacho(rec, pos)) {
        t0 = t1;
        t1 = t2;
        t2 = Mark(rec, pos).Ticks;
        p1 = p2;
        p2 = pos;
        const long double a = Fwd(t1, t0), b = Fwd(t2, t1);
        // The middle mark goes: in pass 1 when its first gap is under a fifth of the second (1000,
        // 1010, 2000 loses 1010), in pass 2 when the second is under a twentieth of the first
        // (1000, 1990, 2000 loses 1990).
        const bool hit = pass == 1 ? a < 0.2L * b : b < 0.05L * a;
        if (t0 != 0 && hit) {
          DeleteMarks(rec, p1, 1);
          p2 -= 1;
          deleted = true;
        }
      }
      pos = deleted ? pos : pos + 1;
    }
  }
  // Afterwards the last mark of the array is removed, whatever its channel.
  DeleteMarks(rec, N(rec) - 1, 1);
}

void SmoothTachoMarks(Recording& rec, int deep) {
  if (deep < 0) deep = 0;
  const int l = 2 * deep + 1;
  std::vector<std::uint32_t> ticks(l, 0), pos(l, 0);
  for (std::uint32_t i = 0; i < N(rec); ++i) {
    if (!IsTacho(rec, i)) continue;
    for (int k = 0; k + 1 < l; ++k) {
      ticks[k] = ticks[k + 1];
      pos[k] = pos[k + 1];
    }
    ticks[l - 1] = Mark(rec, i).Ticks;
    pos[l - 1] = i;
    float lo = static_cast<float>(ticks[0]), hi = lo;
    double sum = 0;
    for (int k = 0; k < l; ++k) {
      lo = std::min(lo, static_cast<float>(ticks[k]));
      hi = std::max(hi, static_cast<float>(ticks[k]));
      sum += ticks[k];
    }
    const double mean = sum / l;
    // The middle mark takes the rounded mean when the spread is under 2^28, so windows across a
    // wrap are left alone; deep 1 with 100, 130, 140 writes 123. Means use the unsmoothed ticks
    // kept in the window.
    if (pos[0] > 0 && static_cast<double>(hi) - static_cast<double>(lo) < 268435456.0)
      Mark(rec, pos[deep]).Ticks = static_cast<std::uint32_t>(std::nearbyint(mean));
  }
}

void RemoveTails(Recording& rec) {
  bool any = false;
  for (std::uint32_t i = 0; i < N(rec); ++i) any = any || IsTacho(rec, i);
  if (!any) return;
  while (!IsTacho(rec, 0)) DeleteMarks(rec, 0, 1);
  while (!IsTacho(rec, N(rec) - 1)) DeleteMarks(rec, N(rec) - 1, 1);
}

void ThinChannel(Recording& rec, std::uint8_t code, std::int32_t factor) {
  std::int32_t c = 0;
  for (std::uint32_t i = 0; i < N(rec); ++i) {
    if (Mark(rec, i).RCh() != code) continue;
    // With factor 3 the 1st, 4th and 7th marks keep their code and the rest are recoded to 32,
    // their counts moved along.
    if (c % factor > 0) {
      Mark(rec, i).WCh(32);
      Lower(rec.ChannelCounts[code], 1);
      rec.ChannelCounts[32] += 1;
    }
    ++c;
  }
}

namespace {
void Add(Recording& rec, std::uint32_t position, std::int64_t d) {
  if (position < N(rec)) Mark(rec, position).Ticks = static_cast<std::uint32_t>(Mark(rec, position).Ticks + d);
}
std::int64_t Shift(std::uint32_t end, std::uint32_t h, double ratio) {
  return static_cast<std::int64_t>(std::trunc(static_cast<double>(recording::Diff(end, h)) * ratio));
}
}  // namespace

void ShiftTacho(Recording& rec, double ratio) {
  std::uint32_t c = 0;
  while (c < N(rec) && !IsTacho(rec, c)) ++c;
  if (c == N(rec)) return;
  std::uint32_t h = Mark(rec, c).Ticks;
  bool firstDone = false;
  for (std::uint32_t d = c + 1; d < N(rec); ++d) {
    if (!IsTacho(rec, d)) continue;
    const std::int64_t s = Shift(Mark(rec, d).Ticks, h, ratio);
    // h is read before Add moves the mark, so the shifts scale unshifted intervals; the first
    // tacho mark takes the second one's shift.
    h = Mark(rec, d).Ticks;
    Add(rec, d, s);
    if (!firstDone) Add(rec, c, s);
    firstDone = true;
  }
}

void ShiftChannel(Recording& rec, std::uint8_t code, double ratio) {
  std::uint32_t c = 0;
  while (c < N(rec) && !IsTacho(rec, c)) ++c;
  if (c == N(rec)) return;
  std::uint32_t h = Mark(rec, c).Ticks;
  for (std::uint32_t d = c + 1; d < N(rec); ++d) {
    if (!IsTacho(rec, d)) continue;
    const std::int64_t s = Shift(Mark(rec, d).Ticks, h, ratio);
    // Only marks between two tacho marks move, matched on the raw Ch byte rather than RCh().
    for (std::uint32_t i = c + 1; i < d; ++i)
      if (Mark(rec, i).Ch == code) Add(rec, i, s);
    h = Mark(rec, d).Ticks;
    c = d;
  }
}

void RearrangeInversions(Recording& rec) {
  const std::uint32_t n = N(rec);
  if (n < 6) return;
  auto timed = [&](std::uint32_t i) { return Mark(rec, i).RCh() < 40; };
  for (std::uint32_t i = 0; i <= n - 2; ++i) {
    if (!timed(i)) continue;
    std::uint32_t j = i + 1;
    while (j < n - 1 && !timed(j)) ++j;
    if (!timed(j)) continue;
    // When the TIndex difference j − i is negative, k steps back over untimed marks and over timed
    // ones that j still falls below, at most 30 places before i, and std::rotate moves j to k: A,
    // C, B with B − C negative and B − A not becomes A, B, C.
    if (Mark(rec, j) - Mark(rec, i) < 0) {
      const std::int64_t bound = std::max<std::int64_t>(0, static_cast<std::int64_t>(i) - 30);
      std::int64_t k = i;
      while (k > bound) {
        const auto before = static_cast<std::uint32_t>(std::max<std::int64_t>(0, k - 1));
        if (timed(before) && !(Mark(rec, j) - Mark(rec, before) < 0)) break;
        --k;
      }
      TIndex* m = rec.Marks();
      std::rotate(m + k, m + j, m + j + 1);
    }
  }
}

bool IsRelativeToTacho(const Recording& rec) {
  // A tacho mark followed by a larger tick means absolute form: tacho 5000 then 5120 is absolute,
  // tacho 5000 then 120 is relative.
  if (rec.MarkCount < 2) return true;
  for (std::uint32_t i = 0; i <= rec.MarkCount - 2; ++i)
    if (IsTacho(rec, i) && rec.Marks()[i].Ticks < rec.Marks()[i + 1].Ticks) return false;
  return true;
}

void MakeRelativeToTacho(Recording& rec) {
  if (IsRelativeToTacho(rec)) return;
  std::uint32_t base = 0;
  for (std::uint32_t i = 0; i < N(rec); ++i) {
    // Timed non-tacho marks subtract the latest tacho tick modulo 2^32 (tacho 4294967000 and mark
    // 200 give 496); before the first tacho the base is 0.
    if (IsTacho(rec, i))
      base = Mark(rec, i).Ticks;
    else if (Mark(rec, i).RCh() < 40)
      Mark(rec, i).Ticks = static_cast<std::uint32_t>((Mark(rec, i).Ticks + 4294967296ULL - base) % 4294967296ULL);
  }
}

void DeleteChannelMarks(Recording& rec, std::uint8_t code) {
  std::uint32_t i = 0;
  while (i < N(rec)) {
    if (Mark(rec, i).RCh() == code) {
      std::uint32_t r = 1;
      while (i + r < N(rec) && Mark(rec, i + r).RCh() == code) ++r;
      // The mark now at i ended the run, so it is not of the code and ++i may pass it.
      DeleteMarks(rec, i, r);
    }
    ++i;
  }
}

void CopyChannelMarks(Recording& rec, std::uint8_t src, std::uint8_t dst) {
  DeleteChannelMarks(rec, dst);
  // Relies on ChannelCounts[src] equalling the number of src marks: that many slots are added.
  const std::uint32_t c = rec.ChannelCounts[src];
  const std::uint32_t n = N(rec);
  rec.SetMarkCount(n + c);
  rec.ChannelCounts[dst] = c;
  std::uint32_t k = 0;
  // Walking back, each mark moves up by c − k, so no unread mark is overwritten, and each copy
  // lands just before its original: A(src), B, C(src) become A', A, B, C', C.
  for (std::int64_t i = static_cast<std::int64_t>(n) - 1; i >= 0; --i) {
    const TIndex mark = Mark(rec, static_cast<std::uint32_t>(i));
    Mark(rec, static_cast<std::uint32_t>(i + c - k)) = mark;
    if (mark.RCh() == src) {
      ++k;
      TIndex copy = mark;
      copy.Ch = dst;
      Mark(rec, static_cast<std::uint32_t>(i + c - k)) = copy;
    }
  }
}

void MoveChannelMarks(Recording& rec, std::uint8_t from, std::uint8_t to) {
  for (std::uint32_t i = 0; i < N(rec); ++i)
    if (Mark(rec, i).RCh() == from) {
      Mark(rec, i).WCh(to);
      Lower(rec.ChannelCounts[from], 1);
      rec.ChannelCounts[to] += 1;
    }
}

namespace {
void Keep(Recording& rec, std::uint32_t first, std::uint32_t last) {
  // Keeps [first, last); the dropped marks are not uncounted, hence the recount.
  std::memmove(rec.Marks(), rec.Marks() + first, (last - first) * sizeof(TIndex));
  rec.SetMarkCount(last - first);
  analysis::CountMarks(rec);
}
}  // namespace

bool TruncateToRevolutions(Recording& rec, double min, double max) {
  // Tacho marks count from 1; min 2.7 and max 5 keep from the 2nd tacho mark to just before the
  // 5th.
  const std::int64_t a = static_cast<std::int64_t>(std::trunc(min));
  const std::int64_t b = static_cast<std::int64_t>(std::trunc(max));
  std::int64_t first = -1, last = -1, count = 0;
  for (std::uint32_t i = 0; i < N(rec); ++i) {
    if (!IsTacho(rec, i)) continue;
    ++count;
    if (count == a) first = i;
    if (count == b) last = i;
  }
  if (first < 0 || last < 0 || last <= first) return false;  // nothing would be kept
  Keep(rec, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
  return true;
}

void TruncateToTime(Recording& rec, double min, double max, double timeOrigin) {
  const std::uint32_t n = N(rec);
  std::vector<double> t(n, 0.0);
  std::vector<bool> timed(n);
  std::int64_t w = 0;
  std::int64_t prev = -1;
  for (std::uint32_t i = 0; i < n; ++i) {
    timed[i] = Mark(rec, i).RCh() < 40;
    if (!timed[i]) continue;
    const std::int64_t ticks = Mark(rec, i).Ticks;
    // A fall of over 2^24 from the previous timed mark adds a wrap: 4294000000 then 1000 reads as
    // 4294968296. Untimed marks keep time 0 and are never bounds.
    if (prev >= 0 && ticks < prev - 16777216) ++w;
    prev = ticks;
    t[i] = static_cast<double>(w * 4294967296LL + ticks) / static_cast<double>(rec.TickFrequency) - timeOrigin;
  }
  std::uint32_t first = n, last = n;
  for (std::uint32_t i = 0; i < n; ++i)
    if (timed[i] && t[i] >= min) {
      first = i;
      break;
    }
  for (std::uint32_t i = first + 1; i < n; ++i)
    if (timed[i] && t[i] >= max) {
      last = i;
      break;
    }
  if (first == n) return;  // no timed mark would be kept: nothing changes
  Keep(rec, first, last);
}

}  // namespace tiprex::reference
