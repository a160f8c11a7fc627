#include "analysis/Inversions.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace tiprex::analysis {

using recording::ProgressSink;
using recording::Recording;
using recording::TIndex;

namespace {
// A mark is moved back at most this many places behind the mark it was found after.
constexpr std::uint32_t kSearchDepth = 30;
}  // namespace

bool IsRelativeToTacho(const Recording& rec) {
  const std::uint32_t n = rec.MarkCount;
  const TIndex* m = rec.Marks();
  const std::uint8_t tacho = rec.TachoChannel;
  for (std::uint32_t i = 0; i + 1 < n; ++i)
    if (m[i].RCh() == tacho && m[i].Ticks < m[i + 1].Ticks) return false;
  return true;
}

// The marks are walked as three parts: the settled front [0, front) in place, then a run
// of untimed marks held aside in `carried`, then the untouched rest [rest, n); always
// front + carried.size() == rest. Rotating an early mark back past such a run shifts
// the whole run up by one place; when timed marks that are all out of order alternate
// with analog samples, that run grows with every repair and shifting it in place made
// the command quadratic (400 000 marks: half a minute). Held aside, each untimed mark is
// moved twice at most, so a run costs O(n * 30) whatever the layout, and the marks end
// up exactly where the rotations put them.
std::uint32_t RearrangeInversions(Recording& rec, ProgressSink& progress) {
  const std::uint32_t n = rec.MarkCount;
  if (n < 6) return 0;
  TIndex* m = rec.Marks();
  std::deque<TIndex> carried;
  std::uint32_t front = 0, rest = 0;
  std::uint32_t moved = 0;
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    if ((i & ((1u << 20) - 1)) == 0) progress.Report(static_cast<double>(i) / n);
    if (front == i) {  // mark i comes next from the carried run, or else from the rest
      if (!carried.empty()) {
        m[front] = carried.front();
        carried.pop_front();
      } else {
        ++rest;
      }
      ++front;
    }
    if (!m[i].IsTimed()) continue;
    // The successor: past the carried run (untimed throughout) and any untimed marks at
    // the head of the rest. The last mark is taken whatever it is.
    std::uint32_t j = rest;
    while (j < n - 1 && !m[j].IsTimed()) ++j;
    if (j >= n || !m[j].IsTimed()) continue;  // only samples follow: nothing to compare with
    const std::uint32_t t = m[j].Ticks;
    if (recording::Diff(t, m[i].Ticks) >= 0) continue;
    const std::uint32_t bound = i > kSearchDepth ? i - kSearchDepth : 0;
    std::uint32_t k = i;
    while (k > bound && (!m[k - 1].IsTimed() || recording::Diff(t, m[k - 1].Ticks) < 0)) --k;
    // Rotate k .. j: marks k .. i move up one place into the front, mark j takes place k,
    // and the untimed marks between i and j (the carried run, then rest .. j - 1) follow
    // them one place further on: they join the carried run.
    const TIndex early = m[j];
    if (j > rest) carried.insert(carried.end(), m + rest, m + j);
    std::memmove(m + k + 1, m + k, std::size_t{i + 1 - k} * sizeof(TIndex));
    m[k] = early;
    front = i + 2;
    rest = j + 1;
    ++moved;
  }
  std::copy(carried.begin(), carried.end(), m + front);
  return moved;
}

bool MakeRelativeToTacho(Recording& rec) {
  if (IsRelativeToTacho(rec)) return false;
  const std::uint32_t n = rec.MarkCount;
  TIndex* m = rec.Marks();
  const std::uint8_t tacho = rec.TachoChannel;
  std::uint32_t base = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = m[i].RCh();
    if (c == tacho)
      base = m[i].Ticks;
    else if (c < recording::kFirstAnalogCode)
      m[i].Ticks -= base;
  }
  return true;
}

}  // namespace tiprex::analysis
