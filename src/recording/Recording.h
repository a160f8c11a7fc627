#pragma once
// The one in-memory recording: a contiguous byte block holding the passport and then
// the dense array of 6-byte marks, plus the values derived from it (passport fields,
// census counters, the tacho channel).
//
// Cost: the block is the file's bytes, nothing more; a 100-million-mark recording is
// 600 MB. Loading hands a block over without copying; editing shrinks MarkCount in
// place and keeps the capacity, only growth reallocates.
//
// Thread-safety: none. The owner (the main window, a CLI command) serialises access;
// long operations run on one worker thread while the UI keeps its hands off.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "recording/MarkTally.h"
#include "recording/TIndex.h"

namespace tiprex::recording {

// An owned, uninitialised byte block (malloc/realloc so that growth can extend in place
// and a load does not zero 600 MB it is about to overwrite).
class ByteBlock {
 public:
  ByteBlock() = default;
  explicit ByteBlock(std::size_t capacity);
  ByteBlock(ByteBlock&& o) noexcept : p_(std::move(o.p_)), capacity_(o.capacity_) { o.capacity_ = 0; }
  ByteBlock& operator=(ByteBlock&& o) noexcept {
    p_ = std::move(o.p_);
    capacity_ = o.capacity_;
    o.capacity_ = 0;
    return *this;
  }
  std::uint8_t* data() noexcept { return p_.get(); }
  const std::uint8_t* data() const noexcept { return p_.get(); }
  std::size_t capacity() const noexcept { return capacity_; }
  // Grows or shrinks the allocation, keeping min(old, new) bytes. Throws std::bad_alloc.
  void Reallocate(std::size_t capacity);
  void Release() noexcept {
    p_.reset();
    capacity_ = 0;
  }
  // A block of a recording is written once from front to back; taken 4 KB at a time, the
  // page faults of 600 MB cost a noticeable share of a load. Asks for huge pages (a hint,
  // for blocks of 32 MB and more).
  void AdviseHugePages() noexcept;

 private:
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, FreeDeleter> p_;
  std::size_t capacity_ = 0;
};

// Number of user-visible passport channel numbers (1..34); index 0 is unused.
inline constexpr int kPassportChannels = 34;

// The plain values a recording holds beside its block: the extent of the mark view, the
// values kept from the last parsed passport and the census. Recording::Clone copies them
// as a whole, so a value added here is never lost by a clone; anything that is not a plain
// value (an owner of memory, a cache tied to the block) belongs in Recording itself, where
// Clone must decide about it (a build check in Recording.cpp insists).
struct RecordingValues {
  // --- the mark view -------------------------------------------------------------
  std::uint32_t PassportLength = 0;
  std::uint32_t MarkCount = 0;

  std::int64_t TickFrequency = 40'000'000;
  std::string FileName;

  // --- values kept from the last parsed passport ------------------------------------
  std::uint16_t BoardCode = 0;
  // By passport channel number 1..34; index 0 unused. Entries a passport does not name
  // keep the value an earlier recording left.
  std::array<std::uint16_t, kPassportChannels + 1> ChannelDividers{};
  double AnalogSampleRate = 0;

  // --- census (rebuilt by CountMarks, adjusted by deletions) ----------------------
  std::array<std::uint32_t, kCountedCodes> ChannelCounts{};
  std::int32_t InversionCount = 0;
  std::uint8_t TachoChannel = 0;

  // Bytes of a partial mark (1..5) the passport parse dropped from the end of the loaded
  // file, for the warning; 0 once a new block is assigned (a join).
  std::uint32_t StrayTailBytes = 0;

  friend bool operator==(const RecordingValues&, const RecordingValues&) = default;
};

class Recording : public RecordingValues {
 public:
  // Holds the 48-byte default passport and no marks, as at program start.
  Recording();
  Recording(Recording&&) noexcept = default;
  Recording& operator=(Recording&&) noexcept = default;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // --- the block -----------------------------------------------------------------
  std::uint8_t* Data() noexcept { return block_.data(); }
  const std::uint8_t* Data() const noexcept { return block_.data(); }
  std::size_t Size() const noexcept { return size_; }
  std::size_t Capacity() const noexcept { return block_.capacity(); }

  // Replaces the whole block (a load). PassportLength and MarkCount are not touched:
  // the passport parse sets them.
  void AssignBlock(ByteBlock&& block, std::size_t size) noexcept;
  // Takes the block out (for a load that must restore it on failure).
  ByteBlock TakeBlock(std::size_t& size) noexcept;
  // Sets the valid size; grows the allocation when needed (content kept), never
  // shrinks it.
  void SetSize(std::size_t size);
  // Releases the block (shutdown).
  void Release() noexcept;
  // An independent deep copy: block, marks and every value of RecordingValues (not the
  // arrival census, which a clone has none of). Costs a copy of the block; the recording
  // itself is move-only so that this never happens by accident.
  Recording Clone() const;

  // --- the mark view (PassportLength, MarkCount) --------------------------------------
  TIndex* Marks() noexcept { return reinterpret_cast<TIndex*>(Data() + PassportLength); }
  const TIndex* Marks() const noexcept { return reinterpret_cast<const TIndex*>(Data() + PassportLength); }
  std::span<TIndex> MarkSpan() noexcept { return {Marks(), MarkCount}; }
  std::span<const TIndex> MarkSpan() const noexcept { return {Marks(), MarkCount}; }
  // MarkCount := n and Size := PassportLength + 6n (the block is grown if needed).
  void SetMarkCount(std::uint32_t n);

  // Marks of the tacho channel: its census counter, so that it cannot fall out of step
  // with ChannelCounts when a command removes, re-codes or copies marks.
  std::uint32_t TachoCount() const noexcept {
    return TachoChannel < kCountedCodes ? ChannelCounts[TachoChannel] : 0;
  }

  // The census a load took while the file's bytes arrived (set by the plain reader when
  // asked to), for the after-load steps to take instead of counting again. Valid only for
  // the block it was taken on: a new block or mark count drops it, and a clone has none.
  std::unique_ptr<MarkTally> ArrivalTally;

 private:
  ByteBlock block_;
  std::size_t size_ = 0;
};

// The 48 bytes the recording holds before any file is loaded.
std::span<const std::uint8_t, 48> DefaultPassportBytes() noexcept;

}  // namespace tiprex::recording
