/*
 * Implements the recording's byte block in two backings, an owned heap block grown with realloc or
 * a private copy-on-write file mapping, and the Recording operations over it. A new Recording
 * starts with the 48-byte default passport and no marks. AssignBlock, TakeBlock, Release and
 * SetMarkCount drop ArrivalTally, because a census stands only for the block it was counted on.
 * Clone deep-copies the block and assigns the RecordingValues base as a whole, and a size check
 * keeps Recording's own members in step with what Clone handles.
 */
#include "recording/Recording.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace tiprex::recording {

ByteBlock::ByteBlock(std::size_t capacity) { Reallocate(capacity); }

ByteBlock ByteBlock::MapPrivate(int fd, std::size_t size) noexcept {
  ByteBlock b;
  // mmap cannot map zero bytes, so an empty file yields an empty block and the caller reads it
  // instead.
  if (size == 0) return b;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return b;
  b.p_ = static_cast<std::uint8_t*>(p);
  b.capacity_ = size;
  // A nonzero mapped_ makes Release unmap instead of free, and makes the first Reallocate move the
  // bytes into an owned block.
  b.mapped_ = size;
  return b;
}

void ByteBlock::Release() noexcept {
  if (mapped_ != 0)
    ::munmap(p_, mapped_);
  else
    std::free(p_);
  p_ = nullptr;
  capacity_ = 0;
  mapped_ = 0;
}

void ByteBlock::AdviseHugePages() noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // Mapped blocks and owned blocks under 16 huge pages (32 MB) get no hint.
  if (mapped_ != 0 || capacity_ < 16 * kHuge) return;
  const auto p = reinterpret_cast<std::uintptr_t>(p_);
  // The range is rounded inward to 2 MB boundaries; e.g. a 40 MB block starting at 1 MB spans
  // 1..41 MB and is advised for 2..40 MB.
  const std::uintptr_t begin = (p + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (p + capacity_) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

void ByteBlock::Reallocate(std::size_t capacity) {
  // Capacity 0 frees the block outright rather than passing 0 to realloc.
  if (capacity == 0) {
    Release();
    return;
  }
  if (mapped_ != 0) {
    // The mapping cannot grow past the file: the bytes move into an owned block.
    void* q = std::malloc(capacity);
    if (!q) throw std::bad_alloc();
    // When shrinking, only the first capacity bytes of the mapping are kept.
    std::memcpy(q, p_, std::min(capacity, capacity_));
    Release();
    p_ = static_cast<std::uint8_t*>(q);
    capacity_ = capacity;
    return;
  }
  // On a null p_ realloc allocates afresh; on failure the old block stays valid, so the throw
  // leaves the block unchanged.
  void* q = std::realloc(p_, capacity);
  if (!q) throw std::bad_alloc();
  p_ = static_cast<std::uint8_t*>(q);
  capacity_ = capacity;
}

namespace {
// "RecBld", length 48, board 666, no channels, date 100.0, analog rate 0,
// the comment "\"Default header\" ", two fill bytes 0x0F 0xFF, "DATA".
constexpr std::array<std::uint8_t, 48> kDefaultPassport = [] {
  std::array<std::uint8_t, 48> b{};
  const char sig[] = "RecBld";
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(sig[i]);
  b[6] = 48;
  b[10] = 666 & 0xFF;
  b[11] = 666 >> 8;
  // 100.0 as an IEEE double: 0x4059000000000000
  b[14 + 6] = 0x59;
  b[14 + 7] = 0x40;
  b[24] = 17;
  const char comment[] = "\"Default header\" ";
  for (int i = 0; i < 17; ++i) b[25 + i] = static_cast<std::uint8_t>(comment[i]);
  b[42] = 0x0F;
  b[43] = 0xFF;
  b[44] = 'D';
  b[45] = 'A';
  b[46] = 'T';
  b[47] = 'A';
  return b;
}();
}  // namespace

std::span<const std::uint8_t, 48> DefaultPassportBytes() noexcept { return kDefaultPassport; }

Recording::Recording() {
  block_.Reallocate(kDefaultPassport.size());
  std::memcpy(block_.data(), kDefaultPassport.data(), kDefaultPassport.size());
  size_ = kDefaultPassport.size();
  PassportLength = static_cast<std::uint32_t>(kDefaultPassport.size());
  MarkCount = 0;
}

void Recording::AssignBlock(ByteBlock&& block, std::size_t size) noexcept {
  block_ = std::move(block);
  // Clamped so that Size never exceeds the block's capacity.
  size_ = std::min(size, block_.capacity());
  ArrivalTally.reset();
  StrayTailBytes = 0;
}

ByteBlock Recording::TakeBlock(std::size_t& size) noexcept {
  size = size_;
  size_ = 0;
  ArrivalTally.reset();
  return std::move(block_);
}

void Recording::SetSize(std::size_t size) {
  // A smaller size only moves size_; the capacity is kept for later growth.
  if (size > block_.capacity()) block_.Reallocate(size);
  size_ = size;
}

void Recording::Release() noexcept {
  block_.Release();
  size_ = 0;
  ArrivalTally.reset();
  PassportLength = 0;
  MarkCount = 0;
}

namespace {
// Recording's own members, in its order: a member added to Recording instead of to
// RecordingValues changes its size and stops the build here, so that Clone is looked at.
struct RecordingLayout : RecordingValues {
  std::unique_ptr<MarkTally> arrivalTally;
  ByteBlock block;
  std::size_t size;
};
static_assert(sizeof(Recording) == sizeof(RecordingLayout),
              "a value of Recording belongs in RecordingValues, or Clone must say what it does with it");
}  // namespace

Recording Recording::Clone() const {
  Recording c;
  // A size of 0 still allocates one byte, since ByteBlock(0) would leave Data() null.
  ByteBlock block(size_ > 0 ? size_ : 1);
  if (size_ > 0) std::memcpy(block.data(), Data(), size_);
  c.block_ = std::move(block);
  c.size_ = size_;
  // Copies every RecordingValues field; ArrivalTally is not among them, so the clone has no
  // census.
  static_cast<RecordingValues&>(c) = *this;
  return c;
}

void Recording::SetMarkCount(std::uint32_t n) {
  // Computed in size_t so 6n cannot wrap 32 bits; e.g. PassportLength 48 and n = 1000 give size
  // 6048.
  SetSize(static_cast<std::size_t>(PassportLength) + 6u * static_cast<std::size_t>(n));
  MarkCount = n;
  ArrivalTally.reset();
}

}  // namespace tiprex::recording
