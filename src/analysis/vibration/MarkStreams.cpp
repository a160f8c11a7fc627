#include "analysis/vibration/MarkStreams.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace tiprex::analysis::vibration {

void TimeColumn::Unmap::operator()(std::uint32_t* p) const noexcept { ::munmap(p, kBlock * sizeof(std::uint32_t)); }

void TimeColumn::Grow() {
  void* p = ::mmap(nullptr, kBlock * sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  std::unique_ptr<std::uint32_t[], Unmap> block(static_cast<std::uint32_t*>(p));
  blocks_.push_back(std::move(block));
  cur_ = blocks_.back().get();
  room_ = kBlock;
}

void TimeColumn::Sort() {
  if (sorted_) return;
  std::vector<std::int64_t> all;
  all.reserve(size_);
  for (Cursor c(*this); !c.Done();) all.push_back(c.Next());
  std::sort(all.begin(), all.end());
  Release();
  for (const auto t : all) Push(t);
}

void TimeColumn::Release() noexcept {
  blocks_.clear();
  blocks_.shrink_to_fit();
  highs_.clear();
  cur_ = nullptr;
  room_ = size_ = 0;
  lastHigh_ = last_ = 0;
  sorted_ = true;
}

MarkStreams::MarkStreams(std::uint8_t tachoCode, const std::vector<std::uint8_t>& probeCodes)
    : probes(probeCodes.size()) {
  slotOf_.fill(-2);
  slotOf_[tachoCode & 63] = -1;
  for (std::size_t p = 0; p < probeCodes.size(); ++p) slotOf_[probeCodes[p] & 63] = static_cast<std::int8_t>(p);
}

void MarkStreams::Feed(const recording::TIndex* marks, std::size_t n) {
  std::size_t i = 0;
  if (!started_) {
    for (; i < n && !marks[i].IsTimed(); ++i) {
    }
    if (i == n) return;
    previous_ = marks[i].Ticks;
    now_ = previous_;
    started_ = true;
    const int slot = slotOf_[marks[i].RCh()];
    if (slot == -1) tacho.push_back(now_);
    else if (slot >= 0) probes[static_cast<std::size_t>(slot)].Push(now_);
    ++i;
  }
  std::uint32_t previous = previous_;
  std::int64_t now = now_;
  for (; i < n; ++i) {
    const std::uint8_t code = marks[i].Ch & recording::kChannelMask;
    if (code >= recording::kFirstAnalogCode) continue;
    const std::uint32_t ticks = marks[i].Ticks;
    const std::uint32_t step = ticks - previous;
    if (step > 0x80000000u) {
      now -= static_cast<std::int64_t>(0x100000000LL - step);
      ++backwardSteps;
    } else {
      now += step;
      counterWraps += ticks < previous;
    }
    previous = ticks;
    const int slot = slotOf_[code];
    if (slot >= 0) probes[static_cast<std::size_t>(slot)].Push(now);
    else if (slot == -1) tacho.push_back(now);
  }
  previous_ = previous;
  now_ = now;
}

void MarkStreams::Finish() {
  if (!std::is_sorted(tacho.begin(), tacho.end())) std::sort(tacho.begin(), tacho.end());
  for (auto& p : probes) p.Sort();
}

}  // namespace tiprex::analysis::vibration
