#pragma once
// The census of marks taken piece by piece as they arrive: marks per channel code (the
// analog codes 40..43 counted per sample pair half), dating inversions across piece
// borders, and, for the sensor channels 0..31, the time stamps of each channel's marks
// while they stay few. A load feeds each piece of the file while it is still in the cache,
// so that neither the census nor the speed points need another pass over the recording:
// the tacho channel, chosen after the census, is the channel with the fewest marks, whose
// list is the one a budget keeps.
//
// Tick lists: kept for every sensor channel while they are small; past 1 MB in all (or the
// budget, if smaller) a list four times as long as the shortest list above 25 marks is
// dropped, being no tacho candidate, and past the budget the longest list is dropped
// until they fit again. Dropped lists stay dropped; such a channel must be read from the
// marks (TicksOf gives nullptr).
//
// Cost: one pass over what it is fed, a few operations per mark; at most the budget in
// tick lists (checked after each piece, so a piece's growth may pass it briefly).
// Thread-safety: none; one thread feeds it, another may read it only after feeding ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/TIndex.h"

namespace tiprex::recording {

class MarkTally {
 public:
  // budgetBytes = 0 keeps no tick lists (a plain census). keepLists: the sensor channels
  // whose lists are kept at all (bit c: code c); the others are never collected.
  explicit MarkTally(std::size_t budgetBytes = 0, std::uint32_t markStart = 0,
                     std::uint32_t keepLists = 0xFFFFFFFFu) noexcept;

  // Counts n marks following those fed before. Throws std::bad_alloc when a tick list
  // cannot grow.
  void Feed(const TIndex* marks, std::size_t n);

  // Takes in the census of the marks right after those fed here, which `later` took on its
  // own (another thread's share of the same marks): counts and inversions add up, the
  // pair across the border is counted, a channel's tick list stays only where both kept
  // it (the lists joined in order), and the budgets add up. The result is the tally one
  // Feed of all the marks would give, but for lists dropped in one share only.
  void Append(MarkTally&& later);

  // Byte offset of the first mark in the block the tally was taken on.
  std::uint32_t MarkStart() const noexcept { return markStart_; }
  std::uint64_t Fed() const noexcept { return fed_; }
  // The census as the recording keeps it: nothing is counted for fewer than two marks,
  // and inversions only for seven marks or more.
  std::array<std::uint32_t, kCountedCodes> Counts() const noexcept;
  std::int32_t Inversions() const noexcept;

  // Time stamps of channel `code`'s marks in recording order, or nullptr when the list was
  // dropped (or code is not a sensor channel).
  const std::vector<std::uint32_t>* TicksOf(std::uint8_t code) const noexcept;
  // Frees every list but `code`'s.
  void KeepOnly(std::uint8_t code) noexcept;

 private:
  template <bool kCollect>
  void FeedMarks(const TIndex* marks, std::size_t n);
  void FitBudget() noexcept;

  static constexpr std::size_t kTachoMinimum = 25;             // marks a tacho candidate exceeds
  static constexpr std::size_t kEarlyDropTicks = std::size_t{1} << 18;  // 1 MB of times

  std::array<std::uint32_t, kCountedCodes> counts_{};
  std::array<std::vector<std::uint32_t>, kSensorChannels> ticks_;
  std::uint32_t kept_ = 0;  // bit c: channel c's list is still collected
  std::size_t budgetTicks_ = 0;
  std::uint32_t markStart_ = 0;
  std::uint64_t fed_ = 0;
  std::int32_t inversions_ = 0;
  bool havePrevious_ = false;
  std::uint32_t previousTicks_ = 0;
  // The first timed mark fed (the earlier half of a pair across a share's border).
  bool haveFirst_ = false;
  std::uint32_t firstTicks_ = 0;
};

}  // namespace tiprex::recording
