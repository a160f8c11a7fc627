/*
 * Implements RevolutionWalker, which steps from one tacho mark to the next over a range clamped to
 * the array, yielding each pair as a Revolution with its ForwardDiff period.
 */
#include "analysis/Revolutions.h"

namespace tiprex::analysis {

RevolutionWalker::RevolutionWalker(std::span<const recording::TIndex> marks, std::uint8_t tachoCode,
                                   std::uint32_t begin, std::uint32_t end) noexcept
    : m_(marks.data()),
      end_(end < marks.size() ? end : static_cast<std::uint32_t>(marks.size())),
      tacho_(tachoCode),
      first_(0),
      current_(0) {
  first_ = NextTacho(begin);
  current_ = first_;
}

std::uint32_t RevolutionWalker::NextTacho(std::uint32_t from) const noexcept {
  return NextTachoMark({m_, end_}, tacho_, from);
}

bool RevolutionWalker::Next(Revolution& r) noexcept {
  if (current_ >= end_) return false;
  // Once no closing mark remains, current_ is moved to end_ so every later call returns false at
  // once.
  const std::uint32_t close = NextTacho(current_ + 1);
  if (close >= end_) {
    current_ = end_;
    return false;
  }
  r.open = current_;
  r.close = close;
  r.number = ++number_;
  r.openTicks = m_[current_].Ticks;
  r.closeTicks = m_[close].Ticks;
  r.period = recording::ForwardDiff(r.closeTicks, r.openTicks, r.inverted);
  current_ = close;
  return true;
}

}  // namespace tiprex::analysis
