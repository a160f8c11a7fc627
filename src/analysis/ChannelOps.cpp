#include "analysis/ChannelOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/Census.h"
#include "analysis/MarkCompactor.h"
#include "recording/Errors.h"

namespace tiprex::analysis {

using recording::ProgressSink;
using recording::RangeError;
using recording::Recording;
using recording::TIndex;

namespace {

// Progress and the stop request are looked at once per 2^16 marks.
constexpr std::uint32_t kPollMask = (1u << 16) - 1;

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
  for (std::uint32_t i = 0; i < n; ++i) {
    if ((i & kPollMask) == 0) {
      progress.Report(static_cast<double>(i) / n);
      if (progress.Cancelled()) {
        result.stopped = true;
        break;
      }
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

std::string RefusalRange(double min, double max) {
  auto num = [](double v) {
    if (!std::isfinite(v)) return std::string("?");
    return std::to_string(static_cast<long long>(std::trunc(v)));
  };
  return num(min) + " – " + num(max);
}

void KeepRange(Recording& rec, std::uint32_t first, std::uint32_t last) {
  TIndex* m = rec.Marks();
  if (first > 0 && last > first) std::memmove(m, m + first, std::size_t{last - first} * sizeof(TIndex));
  rec.SetMarkCount(last - first);
  CountMarks(rec);
  rec.TachoCount = rec.ChannelCounts[rec.TachoChannel];
}

}  // namespace

std::string DeleteChannelQuestion(int row) { return "Удалить отметки канала " + std::to_string(row); }
std::string ClearChannelQuestion(int row) { return "Удалить все отметки из канала " + std::to_string(row); }
std::string DeleteAnalogQuestion(int code) { return "Удалить аналоговый канал " + std::to_string(code); }
std::string CopyTo34Question(int row) {
  return "Копировать все отметки из канала " + std::to_string(row) + " в 34-й канал ";
}
std::string MoveFrom34Question(int row) {
  return std::string("Переместить все отметки из канала ") + "34" + " в канал " + std::to_string(row);
}

int AnalogCodeOfRow(int row) noexcept { return row >= 35 && row <= 38 ? row + 5 : -1; }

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
  for (std::uint32_t i = n; i-- > 0 && left > 0;) {
    if ((i & kPollMask) == 0) progress.Report(1.0 - static_cast<double>(i) / n);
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
  if (dst == rec.TachoChannel) rec.TachoCount = c;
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
  if (from == rec.TachoChannel || to == rec.TachoChannel) rec.TachoCount = counts[rec.TachoChannel];
  return moved;
}

Truncation TruncateToRevolutions(Recording& rec, double min, double max, ProgressSink& progress) {
  Truncation r;
  const std::uint32_t n = rec.MarkCount;
  const TIndex* m = rec.Marks();
  const std::uint8_t tacho = rec.TachoChannel;
  // Revolution numbers as the axis shows them; anything outside 1..2^32 names no mark.
  auto number = [](double v) -> std::int64_t {
    if (!std::isfinite(v) || v < 1.0 || v >= 4294967296.0) return -1;
    return static_cast<std::int64_t>(std::trunc(v));
  };
  const std::int64_t a = number(min), b = number(max);
  std::int64_t first = -1, last = -1, count = 0;
  for (std::uint32_t i = 0; i < n && (first < 0 || last < 0); ++i) {
    if ((i & kPollMask) == 0) progress.Report(static_cast<double>(i) / n);
    if (m[i].RCh() != tacho) continue;
    ++count;
    if (count == a) first = i;
    if (count == b) last = i;
  }
  if (first < 0 || last < 0 || last < first) {
    r.message = "Усечение не выполнено: обороты " + RefusalRange(min, max) + " не задают участка записи";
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
  std::int64_t wraps = 0;
  bool seen = false;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if ((i & kPollMask) == 0) progress.Report(static_cast<double>(i) / n);
    if (!m[i].IsTimed()) continue;
    const std::uint32_t t = m[i].Ticks;
    if (seen && static_cast<std::int64_t>(previous) - t > 16777216) ++wraps;
    previous = t;
    seen = true;
    const double time = static_cast<double>(wraps * 4294967296LL + t) / f - timeOrigin;
    if (first == n) {
      if (time >= min) first = i;
    } else if (time >= max) {
      last = i;
      break;
    }
  }
  r.done = true;
  r.first = first;
  r.last = last;
  KeepRange(rec, first, last);
  return r;
}

}  // namespace tiprex::analysis
