#pragma once
// The marks the vibration chain needs, gathered in one pass over the recording (or over a
// file while it is read): the 64-bit time line of all timed marks and, on it, the times of
// the tacho channel and of each probe channel.
//
// Time line: each step between consecutive timed marks in file order is their difference
// modulo 2^32 read in (−2^31, 2^31]; a negative step is a backward step. The counter
// wrapped as many times as the turns of the latest time reached: a mark dated back across
// the counter's top and the next one forward again cross it twice, but the counter wrapped
// once.
//
// Memory: a probe time is kept in four bytes (the low word; the high word is stored once
// per change, i.e. once per 107 s at 40 MHz), in 4 MB blocks so that growth never doubles
// a large array; tacho times are few and kept whole.
//
// Thread-safety: none; one thread feeds, and reads only after feeding ends.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "recording/TIndex.h"

namespace tiprex::analysis::vibration {

// Memory blocks of released time columns, kept for the chain's later large arrays (the
// probes' grids, the per-blade series): the system moves a block's pages into the new array's range (no copy, no
// clearing, no page faults on fresh memory), where mapping fresh memory would fault in
// every 4 KB page of it again. Arrays are whole blocks; what no block is left for is fresh.
// Thread-safety: Give and Take from any thread.
class BlockPool {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool();
  void Give(void* block) noexcept;
  // An array of at least `bytes` (contents undefined), freed by FreeArray with the same size.
  void* Take(std::size_t bytes);
  static void FreeArray(void* p, std::size_t bytes) noexcept;
  // Gives the blocks still kept back to the system.
  void Clear() noexcept;

 private:
  std::mutex mutex_;
  std::vector<void*> free_;
};

// A channel's times, compact, in the order they were pushed (sorted by Sort()).
class TimeColumn {
 public:
  void Push(std::int64_t t) {
    const std::int64_t high = t >> 32;
    if (high != lastHigh_) [[unlikely]] NewHigh(high);
    if (cur_ == end_) [[unlikely]] Grow();
    *cur_++ = static_cast<std::uint32_t>(t);
  }
  std::size_t size() const noexcept {
    return blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlock + static_cast<std::size_t>(cur_ - blocks_.back().get());
  }
  // Whether the times are in order (a pass over them).
  bool Sorted() const;
  // Sorts the times (materialising them once) unless they are in order.
  void Sort();
  // Gives the memory back: to the system, or to `pool` for reuse.
  void Release(BlockPool* pool = nullptr) noexcept;
  // Appends the times of `other` with `highOffset` added to their high words (a copy of
  // the words, block by block; each block of `other` is freed once copied). `other` is
  // left empty.
  void Append(TimeColumn&& other, std::int64_t highOffset);
  // fn(high, low, count) for every stretch of times stored contiguously under one high
  // word, in order: the times are high + low[0..count) (high a multiple of 2^32).
  template <class Fn>
  void ForEachSpan(Fn&& fn) const {
    for (std::size_t h = 0; h < highs_.size(); ++h) {
      const std::size_t end = h + 1 < highs_.size() ? highs_[h + 1].first : size();
      const std::int64_t high = highs_[h].second * 4294967296LL;
      for (std::size_t i = highs_[h].first; i < end;) {
        const std::uint32_t* block = blocks_[i >> kBlockBits].get();
        const std::size_t stop = std::min(end, ((i >> kBlockBits) + 1) << kBlockBits);
        fn(high, block + (i & (kBlock - 1)), stop - i);
        i = stop;
      }
    }
  }
  // fn(t) for every time in order.
  template <class Fn>
  void ForEachTime(Fn&& fn) const {
    ForEachSpan([&](std::int64_t high, const std::uint32_t* low, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) fn(high + low[i]);
    });
  }

  // Sequential writing (or reading) of the stored words from the first, for reuse of the
  // storage once the times are consumed (the chain keeps each mark's arrival angle there
  // between its two passes).
  class WordCursor {
   public:
    explicit WordCursor(TimeColumn& c) noexcept : c_(&c) {}
    std::uint32_t& Next() noexcept {
      if (p_ == end_) NextBlock();
      return *p_++;
    }
    // The next n words, read in place where they lie in one block, else through `scratch`.
    const std::uint32_t* Span(std::size_t n, std::vector<std::uint32_t>& scratch) noexcept(false) {
      if (p_ == end_ && n > 0) NextBlock();
      if (n <= static_cast<std::size_t>(end_ - p_)) {
        const std::uint32_t* at = p_;
        p_ += n;
        return at;
      }
      scratch.resize(n);
      for (std::size_t i = 0; i < n; ++i) scratch[i] = Next();
      return scratch.data();
    }
    // Writes w[0..n) as the next n words.
    void Write(const std::uint32_t* w, std::size_t n) noexcept {
      while (n > 0) {
        if (p_ == end_) NextBlock();
        const std::size_t k = std::min(n, static_cast<std::size_t>(end_ - p_));
        std::copy(w, w + k, p_);
        p_ += k;
        w += k;
        n -= k;
      }
    }

   private:
    void NextBlock() noexcept {
      p_ = c_->blocks_[block_++].get();
      end_ = p_ + kBlock;
    }
    TimeColumn* c_;
    std::size_t block_ = 0;
    std::uint32_t* p_ = nullptr;
    std::uint32_t* end_ = nullptr;
  };

 private:
  static constexpr std::size_t kBlockBits = 20;
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;
  static_assert(kBlock * sizeof(std::uint32_t) == BlockPool::kBlockBytes);
  void Grow();
  void NewHigh(std::int64_t high);

  // Blocks are mapped from the system directly: a released column gives its memory back
  // at once, wherever the allocator's heap happens to end (the next probe's grid needs it).
  struct Unmap {
    void operator()(std::uint32_t* p) const noexcept;
  };
  std::vector<std::unique_ptr<std::uint32_t[], Unmap>> blocks_;
  std::vector<std::pair<std::size_t, std::int64_t>> highs_;  // (first index, high word)
  std::uint32_t* cur_ = nullptr;  // the next word to write, in the last block
  std::uint32_t* end_ = nullptr;  // the end of the last block
  static constexpr std::int64_t kNoHigh = std::numeric_limits<std::int64_t>::min();
  std::int64_t lastHigh_ = kNoHigh;
};

// The one pass: feed the marks in file order, in any pieces.
class MarkStreams {
 public:
  // Channel codes: the tacho and the probes (distinct, all below 32).
  MarkStreams(std::uint8_t tachoCode, const std::vector<std::uint8_t>& probeCodes);

  void Feed(const recording::TIndex* marks, std::size_t n) noexcept(false);
  // Streams for the same channels, with nothing fed.
  MarkStreams EmptyLike() const;
  // Begins with the marks that follow the timed mark with these ticks (the last one before
  // them in file order, fed to other streams): the second part of a pass split in two.
  // The times are kept relative to that mark's turn of the counter until Append.
  void ContinueAfter(std::uint32_t ticks) noexcept;
  // Appends the streams of the marks that follow this one's in file order: begun with
  // ContinueAfter(the ticks of the last timed mark fed here), or plainly when none was.
  // The result is what feeding all the marks here would have given. `later` is emptied.
  // std::logic_error when `later` did not begin where these streams end.
  void Append(MarkStreams&& later);
  // Sorts the channels that went backwards. Call once after the last Feed.
  void Finish();

  std::vector<std::int64_t> tacho;
  std::vector<TimeColumn> probes;
  std::uint64_t counterWraps = 0;
  std::uint64_t backwardSteps = 0;

 private:
  MarkStreams() = default;
  static constexpr std::int8_t kAnalog = -3;
  std::array<std::int8_t, 64> slotOf_{};  // −3: analog (no time); −2: not used; −1: tacho; p: probe p
  bool started_ = false;
  bool continued_ = false;       // begun by ContinueAfter
  std::uint32_t continuedFrom_ = 0;
  std::uint32_t previous_ = 0;
  std::int64_t now_ = 0;
  std::int64_t latest_ = 0;  // the latest time reached
};

}  // namespace tiprex::analysis::vibration
