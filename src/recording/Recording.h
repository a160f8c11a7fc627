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
#include <utility>

#include "recording/MarkTally.h"
#include "recording/TIndex.h"

namespace tiprex::recording {

// The recording's byte block, in one of two backings:
// - owned: malloc/realloc, uninitialised (growth can extend in place, and a load does not
//   zero 600 MB it is about to overwrite);
// - mapped: a private (copy-on-write) read-write mapping of a file (MapPrivate). A load
//   hands the recording the page cache's pages instead of copying 600 MB out of it; a
//   write goes into a private copy of the touched page, never into the file. The first
//   Reallocate (growth, or any other size) moves the bytes into an owned block.
//
// Hazard of the mapped backing: the pages not yet written still are the file's. Another
// program that truncates the file in place while it is mapped (`cp` over it, `> file`)
// makes any access past the new end (written pages included: the kernel drops them too)
// raise SIGBUS and end the process; one that rewrites it in place shows its new bytes
// through the pages not yet written. Our own saves never do either (a temporary file
// renamed over the name: the mapped inode stays as it was), so the mapping is used only
// where the recording lives for one command or script (tiprex-cli, the Python module), not
// in the program, which holds a recording with unsaved edits for hours.
//
// Thread-safety: none; one owner.
class ByteBlock {
 public:
  ByteBlock() = default;
  explicit ByteBlock(std::size_t capacity);
  ~ByteBlock() { Release(); }
  ByteBlock(ByteBlock&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), capacity_(std::exchange(o.capacity_, 0)), mapped_(std::exchange(o.mapped_, 0)) {}
  ByteBlock& operator=(ByteBlock&& o) noexcept {
    if (this != &o) {
      Release();
      p_ = std::exchange(o.p_, nullptr);
      capacity_ = std::exchange(o.capacity_, 0);
      mapped_ = std::exchange(o.mapped_, 0);
    }
    return *this;
  }
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;

  // The first `size` bytes of the open file `fd` mapped privately, read-write; capacity =
  // size. An empty block (data() null) when they cannot be mapped (size 0, a file system
  // without mappings, no address space): the caller reads the file instead.
  static ByteBlock MapPrivate(int fd, std::size_t size) noexcept;

  std::uint8_t* data() noexcept { return p_; }
  const std::uint8_t* data() const noexcept { return p_; }
  std::size_t capacity() const noexcept { return capacity_; }
  // True while the block is a file's private mapping.
  bool Mapped() const noexcept { return mapped_ != 0; }
  // Grows or shrinks the allocation, keeping min(old, new) bytes; a mapped block becomes
  // an owned one (one copy). Throws std::bad_alloc (the block unchanged).
  void Reallocate(std::size_t capacity);
  void Release() noexcept;
  // A block of a recording is written once from front to back; taken 4 KB at a time, the
  // page faults of 600 MB cost a noticeable share of a load. Asks for huge pages (a hint,
  // for owned blocks of 32 MB and more).
  void AdviseHugePages() noexcept;

 private:
  std::uint8_t* p_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // length of the mapping; 0 for an owned block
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
