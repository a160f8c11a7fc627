#include "recording/MarkTally.h"

namespace tiprex::recording {

MarkTally::MarkTally(std::size_t budgetBytes, std::uint32_t markStart, std::uint32_t keepLists) noexcept
    : kept_(budgetBytes > 0 ? keepLists : 0u),
      budgetTicks_(budgetBytes / sizeof(std::uint32_t)),
      markStart_(markStart) {}

template <bool kCollect>
void MarkTally::FeedMarks(const TIndex* m, std::size_t n) {
  // Locals keep the loop free of reloads through the members and the vectors.
  std::int32_t inv = inversions_;
  bool have = havePrevious_;
  std::uint32_t previous = previousTicks_;
  const std::uint32_t kept = kept_;
  std::array<std::uint32_t, kCountedCodes> counts = counts_;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = m[i].RCh();
    if (c < kFirstAnalogCode) {
      ++counts[c];
      // An inversion is a timed mark whose next timed mark is earlier: the same pairs as
      // each timed mark against the timed mark before it, wherever a piece ends.
      const std::uint32_t t = m[i].Ticks;
      if (have && Diff(t, previous) < 0) ++inv;
      previous = t;
      have = true;
      if constexpr (kCollect)
        if (c < kSensorChannels && ((kept >> c) & 1u)) ticks_[c].push_back(t);
    } else if (c <= kLastAnalogCode) {
      // Analog marks are counted under their code even if flag bits are set (the whole Ch
      // byte would run past the counters), and so is the second input of the pair.
      ++counts[c];
      const std::uint8_t second = static_cast<std::uint8_t>((m[i].Ticks >> 8) & 0xFF);
      if (second >= kFirstAnalogCode && second <= kLastAnalogCode) ++counts[second];
    }
  }
  counts_ = counts;
  inversions_ = inv;
  havePrevious_ = have;
  previousTicks_ = previous;
}

void MarkTally::Feed(const TIndex* m, std::size_t n) {
  if (!haveFirst_)
    for (std::size_t i = 0; i < n; ++i)
      if (m[i].RCh() < kFirstAnalogCode) {
        haveFirst_ = true;
        firstTicks_ = m[i].Ticks;
        break;
      }
  // Without lists (a plain census, or every list dropped) the loop has no collecting branch.
  if (kept_ != 0)
    FeedMarks<true>(m, n);
  else
    FeedMarks<false>(m, n);
  fed_ += n;
  if (kept_ != 0) FitBudget();
}

void MarkTally::Append(MarkTally&& later) {
  for (int c = 0; c < kCountedCodes; ++c) counts_[c] += later.counts_[c];
  inversions_ += later.inversions_;
  if (havePrevious_ && later.haveFirst_ && Diff(later.firstTicks_, previousTicks_) < 0) ++inversions_;
  if (later.havePrevious_) {
    havePrevious_ = true;
    previousTicks_ = later.previousTicks_;
  }
  if (!haveFirst_ && later.haveFirst_) {
    haveFirst_ = true;
    firstTicks_ = later.firstTicks_;
  }
  fed_ += later.fed_;
  budgetTicks_ += later.budgetTicks_;
  const std::uint32_t both = kept_ & later.kept_;
  for (int c = 0; c < kSensorChannels; ++c) {
    auto& mine = ticks_[static_cast<std::size_t>(c)];
    if ((both >> c) & 1u)
      mine.insert(mine.end(), later.ticks_[static_cast<std::size_t>(c)].begin(),
                  later.ticks_[static_cast<std::size_t>(c)].end());
    else
      std::vector<std::uint32_t>().swap(mine);
  }
  kept_ = both;
  if (kept_ != 0) FitBudget();
}

void MarkTally::FitBudget() noexcept {
  // The automatic choice takes the fewest-mark channel above 25 marks, or the runner-up
  // when it has fewer than twice as many: a list four times the shortest such list will
  // not be asked for (and if it is, the speed points take one pass instead). Dropping it
  // early spares the memory and the page faults of lists that would be dropped anyway.
  const auto drop = [this](int c) {
    kept_ &= ~(1u << c);
    std::vector<std::uint32_t>().swap(ticks_[static_cast<std::size_t>(c)]);
  };
  std::size_t held = 0, shortest = 0;
  for (int c = 0; c < kSensorChannels; ++c) {
    if (!((kept_ >> c) & 1u)) continue;
    held += ticks_[c].capacity();
    const std::size_t n = ticks_[c].size();
    if (n > kTachoMinimum && (shortest == 0 || n < shortest)) shortest = n;
  }
  if (held > std::min(budgetTicks_, kEarlyDropTicks) && shortest > 0)
    for (int c = 0; c < kSensorChannels; ++c)
      if (((kept_ >> c) & 1u) && ticks_[c].size() > 4 * shortest) drop(c);
  for (;;) {
    std::size_t held = 0, longest = 0;
    int longestCode = -1;
    for (int c = 0; c < kSensorChannels; ++c) {
      if (!((kept_ >> c) & 1u)) continue;
      held += ticks_[c].capacity();
      if (longestCode < 0 || ticks_[c].size() > longest) {
        longest = ticks_[c].size();
        longestCode = c;
      }
    }
    if (held <= budgetTicks_ || longestCode < 0) return;
    drop(longestCode);
  }
}

std::array<std::uint32_t, kCountedCodes> MarkTally::Counts() const noexcept {
  if (fed_ < 2) return {};
  return counts_;
}

std::int32_t MarkTally::Inversions() const noexcept { return fed_ >= 7 ? inversions_ : 0; }

const std::vector<std::uint32_t>* MarkTally::TicksOf(std::uint8_t code) const noexcept {
  if (code >= kSensorChannels || !((kept_ >> code) & 1u)) return nullptr;
  return &ticks_[code];
}

void MarkTally::KeepOnly(std::uint8_t code) noexcept {
  for (int c = 0; c < kSensorChannels; ++c) {
    if (c == code) continue;
    kept_ &= ~(1u << c);
    std::vector<std::uint32_t>().swap(ticks_[static_cast<std::size_t>(c)]);
  }
}

}  // namespace tiprex::recording
