#include "analysis/ChannelOps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/Census.h"
#include "analysis/MarkCompactor.h"
#include "analysis/Revolutions.h"
#include "recording/Errors.h"

namespace tiprex::analysis {

using recording::ProgressSink;
using recording::RangeError;
using recording::Recording;
using recording::TIndex;

namespace {

void RequireTimed(std::uint8_t code, const char* what) {
  if (code >= recording::kFirstAnalogCode)
    throw RangeError(std::string(what) + ": канал с кодом " + std::to_string(code) + " не содержит отметок времени");
}

// Removes the marks of `code`; counts the kept marks of `counted` on the way.
ChannelDeletion RemoveCode(Recording& rec, std::uint8_t code, std::uint8_t counted, std::uint32_t& countedKept,
                           ProgressSink& progress) {
  ChannelDeletion result;
  const std::uint32_t n = rec.MarkCount;
  const TIndex* m = rec.Marks();
  MarkCompactor out(rec);
  countedKept = 0;
  recording::MarkProgress cadence(progress, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (cadence.At(i) && progress.Cancelled()) {
      result.stopped = true;
      break;
    }
    const std::uint8_t c = m[i].RCh();
    if (c == code) {
      out.Remove(i);
      out.CommitTo(i + 1);
    } else if (c == counted) {
      ++countedKept;
    }
  }
  result.removed = out.Finish();
  return result;
}

// The two ends of a refused stretch: revolution numbers as the axis counts them (whole
// numbers), seconds as given. Numbers too large for a whole count keep their own form.
std::string RefusalRange(double min, double max, bool wholeNumbers) {
  auto num = [wholeNumbers](double v) {
    if (!std::isfinite(v)) return std::string("?");
    char buf[32];
    if (wholeNumbers && std::fabs(v) < 1e15)
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::trunc(v)));
    else
      std::snprintf(buf, sizeof buf, "%.10g", v);
    return std::string(buf);
  };
  return num(min) + " – " + num(max);
}

void KeepRange(Recording& rec, std::uint32_t first, std::uint32_t last) {
  TIndex* m = rec.Marks();
  if (first > 0 && last > first) std::memmove(m, m + first, std::size_t{last - first} * sizeof(TIndex));
  rec.SetMarkCount(last - first);
  CountMarks(rec);
}

}  // namespace

ChannelDeletion DeleteChannelMarks(Recording& rec, std::uint8_t code, ProgressSink& progress) {
  std::uint32_t unused = 0;
  return RemoveCode(rec, code, code, unused, progress);
}

ChannelCopy CopyChannelMarks(Recording& rec, std::uint8_t src, std::uint8_t dst, ProgressSink& progress) {
  RequireTimed(src, "Копирование");
  RequireTimed(dst, "Копирование");
  ChannelCopy result;
  // The copy is sized by the marks actually found, not by a census that may be stale:
  // a wrong count would overwrite marks or leave a gap of garbage.
  std::uint32_t c = 0;
  const ChannelDeletion cleared = RemoveCode(rec, dst, src, c, progress);
  result.removed = cleared.removed;
  if (cleared.stopped) {
    result.stopped = true;
    return result;
  }
  const std::uint32_t n = rec.MarkCount;
  if (std::uint64_t{n} + c > recording::kMaxMarkCount)
    throw recording::OverflowError("Копирование невозможно: в записи стало бы " + std::to_string(std::uint64_t{n} + c) +
                                   " отметок, а допустимо не больше " + std::to_string(recording::kMaxMarkCount));
  rec.SetMarkCount(n + c);
  TIndex* m = rec.Marks();
  // Backward, so that every mark moves once: the marks after the k-th source mark from
  // the end move up by the copies still to be made before them.
  std::uint32_t end = n, left = c;
  recording::MarkProgress cadence(progress, n);
  for (std::uint32_t i = n; i-- > 0 && left > 0;) {
    cadence.AtBackward(i);
    if (m[i].RCh() != src) continue;
    std::memmove(m + i + 1 + left, m + i + 1, std::size_t{end - i - 1} * sizeof(TIndex));
    TIndex copy = m[i];
    m[i + left] = copy;
    copy.Ch = dst;
    m[i + left - 1] = copy;
    --left;
    end = i;
  }
  rec.ChannelCounts[dst] = c;
  result.copied = c;
  return result;
}

std::uint32_t MoveChannelMarks(Recording& rec, std::uint8_t from, std::uint8_t to) {
  RequireTimed(from, "Перемещение");
  RequireTimed(to, "Перемещение");
  if (from == to) return 0;
  const std::uint32_t n = rec.MarkCount;
  TIndex* m = rec.Marks();
  std::uint32_t moved = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if (m[i].RCh() == from) {
      m[i].WCh(to);
      ++moved;
    }
  auto& counts = rec.ChannelCounts;
  counts[from] -= std::min(counts[from], moved);
  counts[to] += moved;
  return moved;
}

Truncation TruncateToRevolutions(Recording& rec, double min, double max, ProgressSink& progress) {
  Truncation r;
  // Revolution numbers as the axis shows them; anything outside 1..2^32 names no mark.
  auto number = [](double v) -> std::int64_t {
    if (!std::isfinite(v) || v < 1.0 || v >= 4294967296.0) return -1;
    return static_cast<std::int64_t>(std::trunc(v));
  };
  const std::int64_t a = number(min), b = number(max);
  // Tacho mark k (counting from 1) opens revolution k and closes revolution k - 1.
  std::int64_t first = -1, last = -1;
  const std::uint32_t opening = FirstTachoMark(rec.MarkSpan(), rec.TachoChannel);
  if (opening < rec.MarkCount) {
    if (a == 1) first = opening;
    if (b == 1) last = opening;
  }
  ForEachRevolution(rec.MarkSpan(), rec.TachoChannel, progress, [&](const Revolution& r) {
    const std::int64_t count = std::int64_t{r.number} + 1;
    if (count == a) first = r.close;
    if (count == b) last = r.close;
    return first < 0 || last < 0;
  });
  // The stretch must keep at least its opening tacho mark.
  if (first < 0 || last < 0 || last <= first) {
    r.message = "Усечение не выполнено: обороты " + RefusalRange(min, max, true) + " не задают участка записи";
    return r;
  }
  r.done = true;
  r.first = static_cast<std::uint32_t>(first);
  r.last = static_cast<std::uint32_t>(last);
  KeepRange(rec, r.first, r.last);
  return r;
}

Truncation TruncateToTime(Recording& rec, double min, double max, double timeOrigin, ProgressSink& progress) {
  Truncation r;
  const std::uint32_t n = rec.MarkCount;
  const TIndex* m = rec.Marks();
  const double f = static_cast<double>(rec.TickFrequency);
  std::uint32_t first = n, last = n;
  JitterUnwrapper clock;
  recording::MarkProgress cadence(progress, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    cadence.At(i);
    if (!m[i].IsTimed()) continue;
    const double time = static_cast<double>(clock.Feed(m[i].Ticks)) / f - timeOrigin;
    if (first == n) {
      if (time >= min) first = i;
    } else if (time >= max) {
      last = i;
      break;
    }
  }
  if (first == n) {
    // No timed mark at or after the start: nothing would be kept.
    r.message = "Усечение не выполнено: время " + RefusalRange(min, max, false) + " с не задает участка записи";
    return r;
  }
  r.done = true;
  r.first = first;
  r.last = last;
  KeepRange(rec, first, last);
  return r;
}

}  // namespace tiprex::analysis
