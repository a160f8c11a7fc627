#pragma once
// Small fixture helpers for building recordings in tests.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "recording/Recording.h"

namespace tiprex::testing {

struct M {
  std::uint8_t ch;
  std::uint32_t ticks;
  std::uint8_t marker = 0;
};

// A recording without a passport holding `marks`, as a plain load would leave it.
inline recording::Recording MakeRecording(const std::vector<M>& marks) {
  recording::Recording rec;
  recording::ByteBlock block(marks.size() * 6 + 1);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    recording::TIndex t{marks[i].ch, marks[i].marker, marks[i].ticks};
    std::memcpy(block.data() + 6 * i, &t, 6);
  }
  rec.AssignBlock(std::move(block), marks.size() * 6);
  rec.PassportLength = 0;
  rec.MarkCount = static_cast<std::uint32_t>(marks.size());
  return rec;
}

// An analog mark: input code and 12-bit sample word in bytes 0-2, the second pair in 3-5.
inline M AnalogMark(std::uint8_t code1, std::uint16_t sample1, std::uint8_t code2, std::uint16_t sample2) {
  return M{code1,
           static_cast<std::uint32_t>((sample1 >> 8) | (code2 << 8) | (static_cast<std::uint32_t>(sample2) << 16)),
           static_cast<std::uint8_t>(sample1 & 0xFF)};
}

// Marks of one channel at the given ticks.
inline std::vector<M> Channel(std::uint8_t ch, std::initializer_list<std::uint32_t> ticks) {
  std::vector<M> v;
  for (auto t : ticks) v.push_back({ch, t});
  return v;
}

}  // namespace tiprex::testing
