#pragma once
// The marks of the blade-chain fuzz targets: 6 bytes each, the first folded onto user
// channels 1-5 (codes 0-4: tacho, probes 2-4 and one other) unless it is 240 or more (kept
// as it is: analog and service codes), the next the marker, the last four the counter.
// A recording of those marks alone, with no passport.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "recording/Recording.h"

namespace tiprex::fuzz {

inline recording::Recording RotorMarks(const std::uint8_t* at, std::size_t marks) {
  recording::Recording rec;
  recording::ByteBlock block(marks * 6 + 1);
  for (std::size_t i = 0; i < marks; ++i) {
    const std::uint8_t* m = at + 6 * i;
    recording::TIndex t;
    t.Ch = m[0] >= 240 ? m[0] : static_cast<std::uint8_t>(m[0] % 5);
    t.Marker = m[1];
    std::memcpy(&t.Ticks, m + 2, 4);
    std::memcpy(block.data() + 6 * i, &t, 6);
  }
  rec.AssignBlock(std::move(block), marks * 6);
  rec.PassportLength = 0;
  rec.MarkCount = static_cast<std::uint32_t>(marks);
  return rec;
}

}  // namespace tiprex::fuzz
