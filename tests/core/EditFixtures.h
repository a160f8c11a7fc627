#pragma once
// Helpers shared by the editing-command tests.

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "RecordingBuilder.h"
#include "analysis/Census.h"
#include "recording/Recording.h"

namespace tiprex::testing {

// An independent copy of a recording: block, marks and derived state.
inline recording::Recording Clone(const recording::Recording& rec) { return rec.Clone(); }

// The census as the after-load sequence leaves it.
inline void Census(recording::Recording& rec) {
  analysis::CountMarks(rec);
}

// Marks as (code with flags, ticks) pairs, for readable expectations.
inline std::vector<M> MarksOf(const recording::Recording& rec) {
  std::vector<M> v;
  for (const auto& t : rec.MarkSpan()) v.push_back({t.Ch, t.Ticks, t.Marker});
  return v;
}

inline bool operator==(const M& a, const M& b) { return a.ch == b.ch && a.ticks == b.ticks && a.marker == b.marker; }

inline void PrintTo(const M& m, std::ostream* os) { *os << "(" << int(m.ch) << "," << m.ticks << ")"; }

inline std::string Describe(const std::vector<M>& v) {
  std::string s;
  for (const auto& m : v) s += "(" + std::to_string(m.ch) + "," + std::to_string(m.ticks) + ") ";
  return s;
}

// Tacho marks on channel `tacho` at the given ticks, each followed by one blade mark of
// channel `blade` `offset` ticks later.
inline std::vector<M> TachoTrain(std::uint8_t tacho, std::uint8_t blade, std::initializer_list<std::uint32_t> ticks,
                                 std::uint32_t offset = 100) {
  std::vector<M> v;
  for (auto t : ticks) {
    v.push_back({tacho, t});
    v.push_back({blade, t + offset});
  }
  return v;
}

}  // namespace tiprex::testing
