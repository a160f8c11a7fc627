#pragma once
// Revolutions and the clock rules of the recorder, in one place.
//
// The tacho marks cut the recording into revolutions: revolution k (k >= 1) runs from
// tacho mark k-1 (its opening mark) to tacho mark k (its closing mark), tacho marks
// numbered from 0 in recording order. Every command that works per revolution (speed
// points, tails, shifts, truncation, inversions, histograms, region edits, gates) walks
// them through RevolutionWalker / ForEachRevolution instead of scanning for tacho marks by
// hand, and reads times through the clock rules below.
//
// The recorder's 32-bit counter wraps every 2^32 ticks (107.374 s at 40 MHz, 53.687 s at
// 80 MHz). Five rules decide what a raw difference of two counts means. Each is one
// function; every command takes its differences through the one named here, and none
// may be switched to another (the results differ at the edges noted):
//
//   Diff                (recording/TIndex.h) signed difference: a raw difference beyond
//                       +-2^31 crossed a wrap; neither end is folded. Ordering of times
//                       (inversions, census, the analog view's time axis, the shift per
//                       revolution of thinning); the gate test's position of a mark from
//                       the opening tacho mark (TAngleGates::InGates: a mark dated before
//                       it has a negative phase); the signature's mark offsets and its
//                       period (a revolution of 2^31 ticks or more reads as inverted and
//                       is left out, where ForwardDiff would keep it).
//   ForwardDiff         (recording/TIndex.h) elapsed ticks from an earlier to a later time
//                       allowing one wrap; "less than 2^31 before" is an inversion (0).
//                       Revolution periods (Revolution::period: histograms, shift search,
//                       region edits, gates) and the gates' revolution duration
//                       (TAngleGates::SetTurn); OffsetInRevolution (histograms).
//   ModularTicks        (recording/TIndex.h) plain differences modulo 2^32: a mark dated
//                       before its reference reads as almost a whole wrap, not as none.
//                       The tacho repairs' intervals, the region edits' offset of a mark
//                       from its opening tacho mark, the tacho-relative form, the join's
//                       shift of the appended file.
//   SpeedPlotPeriod     the speed plot counts a wrap between two consecutive tacho marks
//                       when the raw drop is 2^31 or more (<=, where Diff folds only
//                       below -2^31): a tacho period of exactly 2^31 reads as wrapped.
//   RecorderJitterWrap  a backward step of up to 2^24 ticks (0.42 s at 40 MHz) between
//                       consecutive timed marks is the recorder's dating jitter, not a wrap;
//                       only a larger drop is taken as one. Tacho centring (through
//                       RecorderJitterCarry) and the time axis of truncation (through
//                       JitterUnwrapper) unwrap this way.
//
// Tacho marks are found only through RevolutionWalker, ForEachRevolution, ForEachTachoMark,
// NextTachoMark, FirstTachoMark and LastTachoMark; progress of every pass over the marks
// follows recording::MarkProgress.
//
// Cost: the walker visits every mark once (it reads the channel byte of each mark between
// two tacho marks); no allocation. Thread-safety: none; it reads the marks it is given,
// which must not change underneath it.

#include <cstdint>
#include <span>
#include <type_traits>

#include "recording/Progress.h"
#include "recording/TIndex.h"

namespace tiprex::analysis {

inline constexpr std::int64_t kCounterWrap = 4294967296LL;       // 2^32 ticks
inline constexpr std::int64_t kHalfCounter = 2147483648LL;       // 2^31 ticks
inline constexpr std::int64_t kRecorderJitterTicks = 16777216LL;  // 2^24 ticks

// The speed plot's wrap rule between two consecutive tacho marks (raw counts as 64-bit).
// Returns the period and tells whether a wrap was counted.
constexpr std::int64_t SpeedPlotPeriod(std::int64_t previous, std::int64_t current, bool& wrapped) noexcept {
  std::int64_t d = current - previous;
  wrapped = d <= -kHalfCounter;
  if (wrapped) d += kCounterWrap;
  return d;
}

// The recorder's jitter rule: a drop of more than 2^24 ticks between consecutive timed
// marks is a counter wrap; a smaller one is dating jitter.
constexpr bool RecorderJitterWrap(std::uint32_t previous, std::uint32_t current) noexcept {
  return static_cast<std::int64_t>(previous) - static_cast<std::int64_t>(current) > kRecorderJitterTicks;
}

using recording::ModularTicks;

// A 64-bit time line over a sequence of 32-bit counts, wraps counted by the recorder's
// jitter rule. Feed timed marks in recording order; Unwrapped() is wraps * 2^32 + ticks.
class JitterUnwrapper {
 public:
  std::int64_t Feed(std::uint32_t ticks) noexcept {
    if (seen_ && RecorderJitterWrap(previous_, ticks)) ++wraps_;
    previous_ = ticks;
    seen_ = true;
    return wraps_ * kCounterWrap + ticks;
  }
  std::int64_t Wraps() const noexcept { return wraps_; }

 private:
  std::int64_t wraps_ = 0;
  std::uint32_t previous_ = 0;
  bool seen_ = false;
};

// One revolution: the indexes of its opening and closing tacho marks (marks strictly
// between them belong to it), its number k (it closes at tacho mark k) and its period T
// by ForwardDiff (0 when the closing mark lies before the opening one).
struct Revolution {
  std::uint32_t open = 0;
  std::uint32_t close = 0;
  std::uint32_t number = 0;
  std::uint32_t openTicks = 0;
  std::uint32_t closeTicks = 0;
  std::uint32_t period = 0;
  bool inverted = false;  // the closing tacho mark is dated before the opening one
};

// Walks the revolutions of [begin, end) of a mark array in recording order. Marks before
// the first tacho mark and after the last belong to no revolution.
class RevolutionWalker {
 public:
  RevolutionWalker(std::span<const recording::TIndex> marks, std::uint8_t tachoCode) noexcept
      : RevolutionWalker(marks, tachoCode, 0, static_cast<std::uint32_t>(marks.size())) {}
  RevolutionWalker(std::span<const recording::TIndex> marks, std::uint8_t tachoCode, std::uint32_t begin,
                   std::uint32_t end) noexcept;

  // The next revolution, or false when no tacho mark closes another one.
  bool Next(Revolution& r) noexcept;
  // Index of the first tacho mark in the range (end when there is none).
  std::uint32_t FirstTacho() const noexcept { return first_; }

 private:
  std::uint32_t NextTacho(std::uint32_t from) const noexcept;

  const recording::TIndex* m_;
  std::uint32_t end_;
  std::uint8_t tacho_;
  std::uint32_t first_;
  std::uint32_t current_;
  std::uint32_t number_ = 0;
};

// Calls fn(const Revolution&) for every revolution; fn may return void, or bool where
// false stops the walk. Returns the number of revolutions visited.
template <class Fn>
std::uint32_t ForEachRevolution(std::span<const recording::TIndex> marks, std::uint8_t tachoCode, Fn&& fn) {
  RevolutionWalker w(marks, tachoCode);
  Revolution r;
  std::uint32_t visited = 0;
  while (w.Next(r)) {
    ++visited;
    if constexpr (std::is_same_v<decltype(fn(r)), bool>) {
      if (!fn(r)) break;
    } else {
      fn(r);
    }
  }
  return visited;
}

// The walk with progress: reported at each revolution's closing mark by the marks'
// cadence (recording::MarkProgress). Stopping by the callback works as above; the
// progress sink's stop request is not looked at (the caller decides whether its command
// can be stopped).
template <class Fn>
std::uint32_t ForEachRevolution(std::span<const recording::TIndex> marks, std::uint8_t tachoCode,
                                recording::ProgressSink& progress, Fn&& fn) {
  recording::MarkProgress cadence(progress, static_cast<std::uint32_t>(marks.size()));
  return ForEachRevolution(marks, tachoCode, [&](const Revolution& r) {
    cadence.At(r.close);
    if constexpr (std::is_same_v<decltype(fn(r)), bool>) {
      return fn(r);
    } else {
      fn(r);
      return true;
    }
  });
}

// Index of the first tacho mark at or after `from`, or marks.size() when there is none.
// A tight loop over the channel bytes: nothing else is read until a tacho mark.
inline std::uint32_t NextTachoMark(std::span<const recording::TIndex> marks, std::uint8_t tachoCode,
                                   std::uint32_t from) noexcept {
  const auto n = static_cast<std::uint32_t>(marks.size());
  const recording::TIndex* m = marks.data();
  std::uint32_t i = from;
  while (i < n && m[i].RCh() != tachoCode) ++i;
  return i < n ? i : n;
}

// Calls fn(index) for every tacho mark in recording order; fn may return bool false to
// stop. For the tacho repairs, which look at a sliding window of tacho marks rather than
// at whole revolutions, and the speed plot, which wants every tacho mark.
template <class Fn>
void ForEachTachoMark(std::span<const recording::TIndex> marks, std::uint8_t tachoCode, Fn&& fn) {
  const auto n = static_cast<std::uint32_t>(marks.size());
  for (std::uint32_t i = NextTachoMark(marks, tachoCode, 0); i < n; i = NextTachoMark(marks, tachoCode, i + 1)) {
    if constexpr (std::is_same_v<decltype(fn(i)), bool>) {
      if (!fn(i)) return;
    } else {
      fn(i);
    }
  }
}

// The same with progress at each tacho mark by the marks' cadence.
template <class Fn>
void ForEachTachoMark(std::span<const recording::TIndex> marks, std::uint8_t tachoCode,
                      recording::ProgressSink& progress, Fn&& fn) {
  recording::MarkProgress cadence(progress, static_cast<std::uint32_t>(marks.size()));
  ForEachTachoMark(marks, tachoCode, [&](std::uint32_t i) {
    cadence.At(i);
    if constexpr (std::is_same_v<decltype(fn(i)), bool>) {
      return fn(i);
    } else {
      fn(i);
      return true;
    }
  });
}

// Index of the first tacho mark, or marks.size() when there is none.
inline std::uint32_t FirstTachoMark(std::span<const recording::TIndex> marks, std::uint8_t tachoCode) noexcept {
  return RevolutionWalker(marks, tachoCode).FirstTacho();
}

// Index of the last tacho mark, or marks.size() when there is none. Scans from the end, so
// a short tail costs little.
inline std::uint32_t LastTachoMark(std::span<const recording::TIndex> marks, std::uint8_t tachoCode) noexcept {
  return recording::LastMarkOf(marks, tachoCode);
}

// The counter wrap the recorder's jitter rule finds between `previous` and `current`, in
// ticks (0 or 2^32): what to add to `current` to put it on the time line of `previous`.
constexpr std::int64_t RecorderJitterCarry(std::uint32_t previous, std::uint32_t current) noexcept {
  return RecorderJitterWrap(previous, current) ? kCounterWrap : 0;
}

// Offset of a mark dated `ticks` from the opening of its revolution, folded once when it
// lies at or beyond the closing tacho time (t >= T gives t - T). In the tacho-relative form
// the mark's Ticks already is that offset. A mark dated before the opening reads as 0.
constexpr std::uint32_t OffsetInRevolution(const Revolution& r, std::uint32_t ticks, bool relativeToTacho) noexcept {
  std::uint32_t t;
  if (relativeToTacho) {
    t = ticks;
  } else {
    bool inverted = false;
    t = recording::ForwardDiff(ticks, r.openTicks, inverted);
  }
  if (t >= r.period) t -= r.period;
  return t;
}

// Position on the axis of one revolution of length `scale` (360 degrees or pi * diameter):
// offset / T * L, or 0 for a revolution of zero period.
constexpr double PositionInRevolution(std::uint32_t offset, std::uint32_t period, double scale) noexcept {
  return period == 0 ? 0.0 : static_cast<double>(offset) / static_cast<double>(period) * scale;
}

}  // namespace tiprex::analysis
