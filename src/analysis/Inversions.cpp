#include "analysis/Inversions.h"

#include <cstring>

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
  for (std::uint32_t i = 0; i + 1 < n; ++i)
    if (m[i].RCh() == tacho && m[i].Ticks < m[i + 1].Ticks) return false;
  return true;
}

std::uint32_t RearrangeInversions(Recording& rec, ProgressSink& progress) {
  const std::uint32_t n = rec.MarkCount;
  if (n < 6) return 0;
  TIndex* m = rec.Marks();
  std::uint32_t moved = 0;
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    if ((i & ((1u << 20) - 1)) == 0) progress.Report(static_cast<double>(i) / n);
    if (!m[i].IsTimed()) continue;
    std::uint32_t j = i + 1;
    while (j < n - 1 && !m[j].IsTimed()) ++j;
    if (!m[j].IsTimed()) continue;  // only samples follow: nothing to compare with
    const std::uint32_t t = m[j].Ticks;
    if (recording::Diff(t, m[i].Ticks) >= 0) continue;
    const std::uint32_t bound = i > kSearchDepth ? i - kSearchDepth : 0;
    std::uint32_t k = i;
    while (k > bound && (!m[k - 1].IsTimed() || recording::Diff(t, m[k - 1].Ticks) < 0)) --k;
    const TIndex early = m[j];
    std::memmove(m + k + 1, m + k, std::size_t{j - k} * sizeof(TIndex));
    m[k] = early;
    ++moved;
  }
  return moved;
}

bool MakeRelativeToTacho(Recording& rec) {
  if (IsRelativeToTacho(rec)) return false;
  const std::uint32_t n = rec.MarkCount;
  TIndex* m = rec.Marks();
  // The timed marks of [from, to) become offsets from `base`.
  auto rebase = [m](std::uint32_t from, std::uint32_t to, std::uint32_t base) {
    for (std::uint32_t i = from; i < to; ++i)
      if (m[i].IsTimed()) m[i].Ticks -= base;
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
  return true;
}

}  // namespace tiprex::analysis
