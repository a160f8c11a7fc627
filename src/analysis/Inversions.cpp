#include "analysis/Inversions.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "analysis/Revolutions.h"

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
  // A tacho mark is compared with the next timed mark: an analog sample's Ticks bytes
  // are sample data, and samples at 8 kHz and more follow nearly every tacho mark.
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    if (m[i].RCh() != tacho) continue;
    std::uint32_t j = i + 1;
    while (j < n && !m[j].IsTimed()) ++j;
    if (j < n && m[i].Ticks < m[j].Ticks) return false;
  }
  return true;
}

bool HoldsTachoOffsets(const Recording& rec) {
  if (!IsRelativeToTacho(rec)) return false;
  const std::uint32_t n = rec.MarkCount;
  const TIndex* m = rec.Marks();
  std::uint32_t tested = 0, between = 0;
  bool seen = false;
  std::uint32_t previous = 0;  // Ticks of the tacho mark before
  ForEachTachoMark(rec.MarkSpan(), rec.TachoChannel, [&](std::uint32_t i) {
    std::uint32_t j = i + 1;
    while (j < n && !m[j].IsTimed()) ++j;
    if (seen && j < n) {
      ++tested;
      if (m[j].Ticks > previous && m[j].Ticks < m[i].Ticks) ++between;
    }
    previous = m[i].Ticks;
    seen = true;
  });
  return 2 * std::uint64_t{between} <= tested;
}

// A repair rotates the early mark j back to its place k: marks k .. j - 1 move up one
// place. Between i and j there may be untimed marks (analog samples); when timed marks
// that are all out of order alternate with samples, those samples are carried along by
// every repair and their run grows by one each time, so rotating in place made the
// command quadratic (400 000 marks: 9 to 38 s). Instead, while such a run exists, the
// marks are three parts: the settled front [0, front) in place, the run held aside in
// `carried`, then the untouched rest [rest, n), with front + carried.size() == rest.
// Each sample then moves twice at most, a run costs O(n * 30) whatever the layout, and the
// marks end exactly where the rotations put them. Without a carried run the walk is the
// plain in-place one (front == rest == i + 1).
std::uint32_t RearrangeInversions(Recording& rec, ProgressSink& progress) {
  const std::uint32_t n = rec.MarkCount;
  if (n < 6) return 0;
  TIndex* const m = rec.Marks();
  std::uint32_t moved = 0;

  // For timed mark i whose successor search starts at `from`: the position of its
  // successor when that is earlier than mark i (n otherwise), and in `k` the place it
  // goes back to.
  auto earlySuccessor = [m, n](std::uint32_t i, std::uint32_t from, std::uint32_t& k) -> std::uint32_t {
    std::uint32_t j = from;
    while (j < n - 1 && !m[j].IsTimed()) ++j;
    if (j >= n || !m[j].IsTimed()) return n;  // only samples follow: nothing to compare with
    const std::uint32_t t = m[j].Ticks;
    if (recording::Diff(t, m[i].Ticks) >= 0) return n;
    const std::uint32_t bound = i > kSearchDepth ? i - kSearchDepth : 0;
    k = i;
    while (k > bound && (!m[k - 1].IsTimed() || recording::Diff(t, m[k - 1].Ticks) < 0)) --k;
    return j;
  };

  std::deque<TIndex> carried;
  std::uint32_t front = 0, rest = 0;  // while `carried` holds marks
  std::uint32_t i = 0;
  recording::MarkProgress cadence(progress, n);
  while (i + 1 < n) {
    // In place, as long as no samples lie between a repaired pair.
    for (; i + 1 < n; ++i) {
      cadence.At(i);
      if (!m[i].IsTimed()) continue;
      std::uint32_t k = 0;
      const std::uint32_t j = earlySuccessor(i, i + 1, k);
      if (j == n) continue;
      ++moved;
      const TIndex early = m[j];
      if (j == i + 1) {
        std::memmove(m + k + 1, m + k, std::size_t{j - k} * sizeof(TIndex));
        m[k] = early;
        continue;
      }
      // Marks k .. i move up one place, mark j takes place k, and the samples i + 1 ..
      // j - 1 follow one place further on: they become the carried run.
      carried.insert(carried.end(), m + i + 1, m + j);
      std::memmove(m + k + 1, m + k, std::size_t{i + 1 - k} * sizeof(TIndex));
      m[k] = early;
      front = i + 2;
      rest = j + 1;
      ++i;
      break;
    }
    // Carrying a run of samples, until it is written back whole.
    for (; i + 1 < n && !carried.empty(); ++i) {
      cadence.At(i);
      if (front == i) {  // mark i is the first of the carried run
        m[front++] = carried.front();
        carried.pop_front();
        if (carried.empty()) break;  // front == rest == i + 1: in place again from mark i
      }
      if (!m[i].IsTimed()) continue;
      std::uint32_t k = 0;
      const std::uint32_t j = earlySuccessor(i, rest, k);
      if (j == n) continue;
      ++moved;
      const TIndex early = m[j];
      carried.insert(carried.end(), m + rest, m + j);
      std::memmove(m + k + 1, m + k, std::size_t{i + 1 - k} * sizeof(TIndex));
      m[k] = early;
      front = i + 2;
      rest = j + 1;
    }
  }
  std::copy(carried.begin(), carried.end(), m + front);
  return moved;
}

std::optional<std::uint32_t> MakeRelativeToTacho(Recording& rec) {
  if (IsRelativeToTacho(rec)) return std::nullopt;
  const std::uint32_t n = rec.MarkCount;
  TIndex* m = rec.Marks();
  std::uint32_t rewritten = 0;
  // The timed marks of [from, to) become offsets from `base`.
  auto rebase = [m, &rewritten](std::uint32_t from, std::uint32_t to, std::uint32_t base) {
    for (std::uint32_t i = from; i < to; ++i)
      if (m[i].IsTimed()) {
        const std::uint32_t offset = ModularTicks(m[i].Ticks, base);
        rewritten += offset != m[i].Ticks;  // a revolution opening at tick 0 keeps its values
        m[i].Ticks = offset;
      }
  };
  RevolutionWalker walk(rec.MarkSpan(), rec.TachoChannel);
  std::uint32_t lastTacho = walk.FirstTacho();
  Revolution r;
  while (walk.Next(r)) {
    rebase(r.open + 1, r.close, r.openTicks);
    lastTacho = r.close;
  }
  // After the last tacho mark the marks count from it; before the first they stay.
  if (lastTacho < n) rebase(lastTacho + 1, n, m[lastTacho].Ticks);
  return rewritten;
}

}  // namespace tiprex::analysis
