#pragma once
// Removing many marks from a recording in one pass.
//
// The editing commands decide mark by mark what goes while they scan forward, and the
// removed marks are gone from every later position: a mark at original index i stands,
// after the removals decided so far, at index i minus the number of removed marks
// before it. Moving the tail of the array for every removed mark would cost the whole
// recording per mark; instead the compactor keeps a write cursor behind the scan and
// moves each kept mark once, in runs, as soon as the caller says that nothing below a
// given original index can still be removed (CommitTo). Marks at or above that index
// are still in their original places, so the scan reads them where they were.
//
// Cost: every kept mark after the first removal is moved once (block moves between
// removed marks); nothing moves before the first removal. Memory: the removals not yet
// committed. Thread-safety: none; one per running command.

#include <cstdint>
#include <cstring>
#include <vector>

#include "recording/Recording.h"

namespace tiprex::analysis {

// Takes one removed mark off the census counters, as the mark-removal primitive does:
// its code's counter (TachoCount reads the tacho channel's), for an analog mark also the
// counter of its second sample's input. Counters never go below zero (a census taken on a
// one-mark recording counts nothing).
inline void UncountMark(recording::Recording& rec, const recording::TIndex& m) noexcept {
  auto dec = [](std::uint32_t& c) { c -= c > 0 ? 1 : 0; };
  const std::uint8_t c = m.RCh();
  if (c <= recording::kLastAnalogCode) dec(rec.ChannelCounts[c]);
  if (c >= recording::kFirstAnalogCode && c <= recording::kLastAnalogCode) {
    const std::uint8_t second = static_cast<std::uint8_t>((m.Ticks >> 8) & 0xFF);
    if (second >= recording::kFirstAnalogCode && second <= recording::kLastAnalogCode)
      dec(rec.ChannelCounts[second]);
  }
}

class MarkCompactor {
 public:
  explicit MarkCompactor(recording::Recording& rec) : rec_(rec), m_(rec.Marks()), n_(rec.MarkCount) {}

  // Removes the mark at original index i. Indexes must not go down between calls and
  // must not lie below the last CommitTo.
  void Remove(std::uint32_t i) {
    UncountMark(rec_, m_[i]);
    pending_.push_back(i);
  }

  // Original indexes below `end` are final: move them into place.
  void CommitTo(std::uint32_t end) {
    while (head_ < pending_.size() && pending_[head_] < end) {
      const std::uint32_t gone = pending_[head_++];
      Keep(gone);
      frontier_ = gone + 1;
      ++removed_;
    }
    Keep(end);
    if (head_ == pending_.size()) {
      pending_.clear();
      head_ = 0;
    }
  }

  // Stops here: everything not committed is kept except removals already decided.
  // Sets MarkCount and Size; the block keeps its capacity. Returns the marks removed.
  std::uint32_t Finish() {
    CommitTo(n_);
    rec_.SetMarkCount(write_);
    return removed_;
  }

 private:
  // Moves original [frontier_, end) to the write cursor.
  void Keep(std::uint32_t end) {
    if (end <= frontier_) return;
    const std::uint32_t len = end - frontier_;
    if (write_ != frontier_) std::memmove(m_ + write_, m_ + frontier_, std::size_t{len} * sizeof(recording::TIndex));
    write_ += len;
    frontier_ = end;
  }

  recording::Recording& rec_;
  recording::TIndex* m_;
  std::uint32_t n_;
  std::uint32_t write_ = 0;     // marks placed
  std::uint32_t frontier_ = 0;  // original index of the first mark not yet placed
  std::uint32_t removed_ = 0;
  std::vector<std::uint32_t> pending_;
  std::size_t head_ = 0;
};

}  // namespace tiprex::analysis
