/*
 * Turns marks fed in file order into 64-bit times and files each under its channel. Feed unwraps
 * every 32-bit tick step into a running time, then sends it to the tacho vector or to a probe's
 * TimeColumn. A TimeColumn stores low words in mapped blocks, plus a list of the positions where
 * the high word changes. Append joins a second half-pass onto the first by shifting its times and
 * moving its blocks over. BlockPool keeps released blocks and moves their pages into later arrays.
 * Finish goes after the last Feed or Append.
 */
#include "analysis/vibration/MarkStreams.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

namespace tiprex::analysis::vibration {

void TimeColumn::Unmap::operator()(std::uint32_t* p) const noexcept { ::munmap(p, kBlock * sizeof(std::uint32_t)); }

void TimeColumn::Grow() {
  // Populated at once: every page of a block is written, and one call that maps them all
  // costs less than a page fault for each 4 KB.
  void* p = ::mmap(nullptr, kBlock * sizeof(std::uint32_t), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  std::unique_ptr<std::uint32_t[], Unmap> block(static_cast<std::uint32_t*>(p));
  blocks_.push_back(std::move(block));
  cur_ = blocks_.back().get();
  end_ = cur_ + kBlock;
}

// ForEachSpan and Append need highs_ to have increasing first indices, so an entry is only added
// at the current end of the column.
void TimeColumn::NewHigh(std::int64_t high) {
  highs_.push_back({size(), high});
  lastHigh_ = high;
}

// Starting from the lowest int64 lets the first time always pass, so an empty or one-time column
// counts as sorted.
bool TimeColumn::Sorted() const {
  bool sorted = true;
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  ForEachTime([&](std::int64_t t) {
    sorted = sorted && t >= last;
    last = t;
  });
  return sorted;
}

// The times are first copied out as int64, twice their stored size, because Release must empty the
// column before Push can rebuild its blocks and high words.
void TimeColumn::Sort() {
  if (Sorted()) return;
  std::vector<std::int64_t> all;
  all.reserve(size());
  ForEachTime([&](std::int64_t t) { all.push_back(t); });
  std::sort(all.begin(), all.end());
  Release();
  for (const auto t : all) Push(t);
}

BlockPool::~BlockPool() { Clear(); }

void BlockPool::Clear() noexcept {
  std::lock_guard lock(mutex_);
  for (void* p : free_) ::munmap(p, kBlockBytes);
  free_.clear();
}

// push_back may throw; the block is then unmapped rather than lost, which keeps the method
// noexcept.
void BlockPool::Give(void* block) noexcept {
  try {
    std::lock_guard lock(mutex_);
    free_.push_back(block);
  } catch (...) {
    ::munmap(block, kBlockBytes);
  }
}

void* BlockPool::Take(std::size_t bytes) {
  // Rounds up to whole blocks: for a 5 MB request with 4 MB blocks, whole is 8 MB, so two pooled
  // blocks can fill it.
  const std::size_t whole = (bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  void* base = ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  for (std::size_t offset = 0; offset < whole; offset += kBlockBytes) {
    void* block = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Once the pool is empty, the rest of the range stays fresh memory from the mapping above.
      if (free_.empty()) break;
      block = free_.back();
      free_.pop_back();
    }
    void* target = static_cast<char*>(base) + offset;
    // MREMAP_FIXED puts the block's pages over the fresh pages at target and drops its old
    // address. If that fails, the block is unmapped and the remaining range stays fresh.
    if (::mremap(block, kBlockBytes, kBlockBytes, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
      ::munmap(block, kBlockBytes);
      break;
    }
  }
  return base;
}

void BlockPool::FreeArray(void* p, std::size_t bytes) noexcept {
  // Uses the same rounding as Take, so pooled blocks moved into the array are unmapped with it.
  if (p) ::munmap(p, (bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes);
}

// With a pool, release() hands ownership to the pool so that clear() does not unmap. Without one,
// clear() unmaps each block through Unmap.
void TimeColumn::Release(BlockPool* pool) noexcept {
  if (pool)
    for (auto& block : blocks_) pool->Give(block.release());
  blocks_.clear();
  blocks_.shrink_to_fit();
  highs_.clear();
  cur_ = end_ = nullptr;
  lastHigh_ = kNoHigh;
}

void TimeColumn::Append(TimeColumn&& other, std::int64_t highOffset) {
  const std::size_t total = other.size();
  // A block of `other` copied whole becomes one of this column's next blocks: the two
  // columns never hold the times twice, and no fresh page is made for the copy.
  std::vector<std::unique_ptr<std::uint32_t[], Unmap>> spare;
  for (std::size_t h = 0; h < other.highs_.size(); ++h) {
    const std::size_t to = h + 1 < other.highs_.size() ? other.highs_[h + 1].first : total;
    const std::int64_t high = other.highs_[h].second + highOffset;
    // Spans of other that carry the high word this column already ends with merge into its current
    // span.
    if (high != lastHigh_) NewHigh(high);
    for (std::size_t i = other.highs_[h].first; i < to;) {
      if (cur_ == end_) {
        if (spare.empty()) {
          Grow();
        } else {
          blocks_.push_back(std::move(spare.back()));
          spare.pop_back();
          cur_ = blocks_.back().get();
          end_ = cur_ + kBlock;
        }
      }
      const std::size_t inBlock = i & (kBlock - 1);
      // A copy is bounded by the end of the span, the room left in this column's block and the
      // rest of the source block.
      const std::size_t n = std::min({to - i, static_cast<std::size_t>(end_ - cur_), kBlock - inBlock});
      std::memcpy(cur_, other.blocks_[i >> kBlockBits].get() + inBlock, n * sizeof(std::uint32_t));
      cur_ += n;
      i += n;
      // Reaching a source block boundary means that block has been fully read, so it can become a
      // destination block instead of mapping a new one.
      if ((i & (kBlock - 1)) == 0) spare.push_back(std::move(other.blocks_[(i >> kBlockBits) - 1]));
    }
  }
  other.Release();
}

MarkStreams::MarkStreams(std::uint8_t tachoCode, const std::vector<std::uint8_t>& probeCodes)
    : probes(probeCodes.size()) {
  slotOf_.fill(-2);
  for (int code = recording::kFirstAnalogCode; code < 64; ++code) slotOf_[static_cast<std::size_t>(code)] = kAnalog;
  slotOf_[tachoCode & 63] = -1;
  for (std::size_t p = 0; p < probeCodes.size(); ++p) slotOf_[probeCodes[p] & 63] = static_cast<std::int8_t>(p);
}

void MarkStreams::Feed(const recording::TIndex* marks, std::size_t n) {
  std::size_t i = 0;
  if (!started_) {
    // Untimed marks before the first timed one are skipped. The first timed mark sets the origin,
    // with now equal to its ticks, in turn 0.
    for (; i < n && !marks[i].IsTimed(); ++i) {
    }
    if (i == n) return;
    previous_ = marks[i].Ticks;
    now_ = latest_ = previous_;
    started_ = true;
    const int slot = slotOf_[marks[i].RCh()];
    if (slot == -1) tacho.push_back(now_);
    else if (slot >= 0) probes[static_cast<std::size_t>(slot)].Push(now_);
    ++i;
  }
  std::uint32_t previous = previous_;
  std::int64_t now = now_;
  std::int64_t latest = latest_;
  std::uint64_t backward = 0;
  TimeColumn* const columns = probes.data();
  for (; i < n; ++i) {
    const int slot = slotOf_[marks[i].Ch & recording::kChannelMask];
    if (slot == kAnalog) continue;
    const std::uint32_t ticks = marks[i].Ticks;
    const std::uint32_t step = ticks - previous;
    // Steps above 2^31 are read as negative. From previous 0x10 to ticks 0xFFFFFFF0, step is
    // 0xFFFFFFE0, so now drops by 0x20. A step of exactly 0x80000000 counts forward.
    if (step > 0x80000000u) [[unlikely]] {
      // Time only grows between backward steps: the latest time is looked at only here.
      latest = std::max(latest, now);
      now -= static_cast<std::int64_t>(0x100000000LL - step);
      ++backward;
    } else {
      now += step;
    }
    previous = ticks;
    if (slot >= 0) columns[slot].Push(now);
    else if (slot == -1) tacho.push_back(now);
  }
  latest_ = std::max(latest, now);
  // The high word of the latest time: a latest_ of 0x1_00000010 gives one wrap.
  counterWraps = static_cast<std::uint64_t>(latest_ >> 32);  // the first mark is in turn 0
  backwardSteps += backward;
  previous_ = previous;
  now_ = now;
}

MarkStreams MarkStreams::EmptyLike() const {
  MarkStreams empty;
  empty.slotOf_ = slotOf_;
  empty.probes.resize(probes.size());
  return empty;
}

// Sets the same origin Feed takes from a first timed mark, so the later times stay relative to
// this mark's turn.
void MarkStreams::ContinueAfter(std::uint32_t ticks) noexcept {
  started_ = continued_ = true;
  continuedFrom_ = previous_ = ticks;
  now_ = latest_ = ticks;
}

void MarkStreams::Append(MarkStreams&& later) {
  if (!later.started_) return;  // nothing timed followed
  if (started_ != later.continued_ || (started_ && later.continuedFrom_ != previous_))
    throw std::logic_error("MarkStreams::Append: the later streams do not begin where these end");
  // The later times count from the turn of the counter of this one's last mark as turn 0
  // (now ≡ ticks modulo 2^32 all along): they move by the turns counted here.
  const std::int64_t offset = started_ ? now_ - previous_ : 0;
  for (const std::int64_t t : later.tacho) tacho.push_back(t + offset);
  // The swap frees later's tacho storage at once.
  std::vector<std::int64_t>().swap(later.tacho);
  for (std::size_t p = 0; p < probes.size(); ++p) probes[p].Append(std::move(later.probes[p]), offset >> 32);
  latest_ = std::max(latest_, later.latest_ + offset);
  counterWraps = static_cast<std::uint64_t>(latest_ >> 32);
  backwardSteps += later.backwardSteps;
  started_ = true;
  previous_ = later.previous_;
  now_ = later.now_ + offset;
  later.started_ = false;
}

void MarkStreams::Finish() {
  if (!std::is_sorted(tacho.begin(), tacho.end())) std::sort(tacho.begin(), tacho.end());
  // Without a backward step the time line only grows: every channel is in order.
  if (backwardSteps > 0)
    for (auto& p : probes) p.Sort();
}

}  // namespace tiprex::analysis::vibration
