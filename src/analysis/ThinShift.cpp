#include "analysis/ThinShift.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/MarkCompactor.h"
#include "analysis/Revolutions.h"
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
  const std::uint32_t first = FirstTachoMark(rec.MarkSpan(), rec.TachoChannel);
  if (first == n) return r;
  const std::uint32_t last = LastTachoMark(rec.MarkSpan(), rec.TachoChannel);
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
  return "В записи нет ни одной отметки тахоканала " + std::to_string(recording::UserChannelOfCode(tachoChannel)) +
         ": хвосты не удалены";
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
  recording::MarkProgress cadence(progress, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    cadence.At(i);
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
  // Each revolution's shift comes from its tacho marks as they stood before shifting: the
  // opening mark of revolution k + 1 has moved already, so its old time is kept here.
  // Counted are the tacho marks that really moved: a shift below one tick in a revolution
  // leaves its mark where it was.
  std::uint32_t opening = 0;
  std::uint32_t moved = 0;
  bool first = true;
  ForEachRevolution(rec.MarkSpan(), rec.TachoChannel, progress, [&](const Revolution& r) {
    const std::int64_t d = RevolutionShift(r.closeTicks, first ? r.openTicks : opening, ratio);
    opening = r.closeTicks;
    ShiftTicks(rec, r.close, d);
    const std::uint32_t marks = first ? 2 : 1;  // the first tacho mark moves with the first revolution
    if (first) ShiftTicks(rec, r.open, d);
    first = false;
    if (d != 0) moved += marks;
  });
  return moved;
}

std::uint32_t ShiftChannel(Recording& rec, std::uint8_t code, double ratio, ProgressSink& progress) {
  if (code >= recording::kFirstAnalogCode)
    throw RangeError("Сдвигать можно только каналы с отметками времени, задан код " + std::to_string(code));
  TIndex* m = rec.Marks();
  std::uint32_t moved = 0;
  ForEachRevolution(rec.MarkSpan(), rec.TachoChannel, progress, [&](const Revolution& r) {
    // The revolution is complete: its shift is known now.
    const std::int64_t d = RevolutionShift(r.closeTicks, r.openTicks, ratio);
    const auto step = static_cast<std::uint32_t>(static_cast<std::uint64_t>(d));
    if (step == 0) return;  // less than a tick in this revolution: nothing moves
    for (std::uint32_t k = r.open + 1; k < r.close; ++k)
      if (m[k].Ch == code) {
        m[k].Ticks += step;
        ++moved;
      }
  });
  return moved;
}

}  // namespace tiprex::analysis
