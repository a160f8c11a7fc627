#include "analysis/ThinShift.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/MarkCompactor.h"
#include "recording/Errors.h"

namespace tiprex::analysis {

using recording::ProgressSink;
using recording::RangeError;
using recording::Recording;
using recording::TIndex;

namespace {

// The shift of one revolution: trunc(Diff(end, start) * ratio) ticks. |ratio| <= 2^31
// keeps it within 64 bits; it is applied modulo 2^32 like every tick sum.
inline std::int64_t RevolutionShift(std::uint32_t end, std::uint32_t start, double ratio) {
  return static_cast<std::int64_t>(std::trunc(static_cast<double>(recording::Diff(end, start)) * ratio));
}

// A number as the user typed it, without a run of zeros.
std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

}  // namespace

TailsResult RemoveTails(Recording& rec) {
  TailsResult r;
  const std::uint32_t n = rec.MarkCount;
  TIndex* m = rec.Marks();
  const std::uint8_t tacho = rec.TachoChannel;
  std::uint32_t first = 0;
  while (first < n && m[first].RCh() != tacho) ++first;
  if (first == n) return r;
  std::uint32_t last = n - 1;
  while (m[last].RCh() != tacho) --last;
  r.tachoFound = true;
  r.head = first;
  r.tail = n - 1 - last;
  for (std::uint32_t i = 0; i < first; ++i) UncountMark(rec, m[i]);
  for (std::uint32_t i = last + 1; i < n; ++i) UncountMark(rec, m[i]);
  const std::uint32_t kept = last - first + 1;
  if (first > 0) std::memmove(m, m + first, std::size_t{kept} * sizeof(TIndex));
  rec.SetMarkCount(kept);
  return r;
}

std::string NoTachoMarksMessage(std::uint8_t tachoChannel) {
  return "В записи нет ни одной отметки тахоканала " + std::to_string(tachoChannel + 1) +
         ": хвосты не удалены";
}

std::string ThinQuestion(int row, std::int32_t factor) {
  return "Проредить канал " + std::to_string(row) + " в " + std::to_string(factor) + " раз с удалением в 33-й канал";
}

std::uint32_t ThinChannel(Recording& rec, std::uint8_t code, std::int32_t factor, ProgressSink& progress) {
  if (factor < 1)
    throw RangeError("Коэффициент прореживания должен быть не меньше 1, задан " + std::to_string(factor));
  if (code >= recording::kFirstAnalogCode)
    throw RangeError("Прореживать можно только каналы с отметками времени, задан код " + std::to_string(code));
  const std::uint32_t n = rec.MarkCount;
  TIndex* m = rec.Marks();
  const auto d = static_cast<std::uint32_t>(factor);
  std::uint32_t seen = 0, moved = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    recording::ReportEvery2To20(progress, i, n);
    if (m[i].RCh() != code) continue;
    if (seen % d > 0) {
      m[i].WCh(recording::kStatChannelA);
      ++moved;
    }
    ++seen;
  }
  auto& counts = rec.ChannelCounts;
  counts[code] -= std::min(counts[code], moved);
  counts[recording::kStatChannelA] += moved;
  if (code == rec.TachoChannel) rec.TachoCount = counts[code];
  return moved;
}

void ShiftTicks(Recording& rec, std::uint32_t position, std::int64_t d) {
  if (position >= rec.MarkCount) return;
  TIndex& t = rec.Marks()[position];
  t.Ticks = static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.Ticks) + static_cast<std::uint64_t>(d));
}

double ShiftRatio(double shift, double circle) {
  if (!(circle > 0) || !std::isfinite(circle))
    throw RangeError("Длина окружности должна быть положительной, задана " + Number(circle));
  const double ratio = shift / circle;
  if (!std::isfinite(ratio) || std::fabs(ratio) > 2147483648.0)
    throw RangeError("Сдвиг " + Number(shift) + " недопустим при длине окружности " + Number(circle));
  return ratio;
}

std::uint32_t ShiftTacho(Recording& rec, double ratio, ProgressSink& progress) {
  const std::uint32_t n = rec.MarkCount;
  TIndex* m = rec.Marks();
  const std::uint8_t tacho = rec.TachoChannel;
  std::uint32_t i = 0;
  while (i < n && m[i].RCh() != tacho) ++i;
  if (i == n) return 0;
  const std::uint32_t first = i;
  std::uint32_t h = m[first].Ticks;
  std::uint32_t moved = 0;
  for (++i; i < n; ++i) {
    recording::ReportEvery2To20(progress, i, n);
    if (m[i].RCh() != tacho) continue;
    const std::int64_t d = RevolutionShift(m[i].Ticks, h, ratio);
    h = m[i].Ticks;
    ShiftTicks(rec, i, d);
    if (moved == 0) {
      ShiftTicks(rec, first, d);
      ++moved;
    }
    ++moved;
  }
  return moved;
}

std::uint32_t ShiftChannel(Recording& rec, std::uint8_t code, double ratio, ProgressSink& progress) {
  if (code >= recording::kFirstAnalogCode)
    throw RangeError("Сдвигать можно только каналы с отметками времени, задан код " + std::to_string(code));
  const std::uint32_t n = rec.MarkCount;
  TIndex* m = rec.Marks();
  const std::uint8_t tacho = rec.TachoChannel;
  std::uint32_t c = 0;
  while (c < n && m[c].RCh() != tacho) ++c;
  if (c == n) return 0;
  std::uint32_t h = m[c].Ticks;
  std::uint32_t moved = 0;
  for (std::uint32_t i = c + 1; i < n; ++i) {
    recording::ReportEvery2To20(progress, i, n);
    if (m[i].RCh() != tacho) continue;
    // The revolution c..i is complete: its shift is known now.
    const std::int64_t d = RevolutionShift(m[i].Ticks, h, ratio);
    const auto step = static_cast<std::uint32_t>(static_cast<std::uint64_t>(d));
    for (std::uint32_t k = c + 1; k < i; ++k)
      if (m[k].Ch == code) {
        m[k].Ticks += step;
        ++moved;
      }
    h = m[i].Ticks;
    c = i;
  }
  return moved;
}

}  // namespace tiprex::analysis
