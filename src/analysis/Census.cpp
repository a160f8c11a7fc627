#include "analysis/Census.h"

#include <utility>

namespace tiprex::analysis {

using recording::TIndex;

void CountMarks(Recording& rec) {
  rec.ChannelCounts.fill(0);
  rec.InversionCount = 0;
  const std::uint32_t n = rec.MarkCount;
  if (n < 2) return;
  const TIndex* m = rec.Marks();
  auto& counts = rec.ChannelCounts;
  // An inversion is a timed mark whose next timed mark is earlier: the same pairs as
  // each timed mark against the timed mark before it, so one forward pass does both.
  // When only untimed marks follow the last timed one there is nothing to compare with.
  // Recordings of fewer than seven marks are never tested.
  const bool testInversions = n >= 7;
  std::int32_t inv = 0;
  bool havePrevious = false;
  std::uint32_t previousTicks = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = m[i].RCh();
    if (c < recording::kFirstAnalogCode) {
      ++counts[c];
      const std::uint32_t t = m[i].Ticks;
      if (havePrevious && recording::Diff(t, previousTicks) < 0) ++inv;
      previousTicks = t;
      havePrevious = true;
    } else if (c <= recording::kLastAnalogCode) {
      // Analog marks are counted under their code even if flag bits are set (the
      // whole Ch byte would run past the counters).
      ++counts[c];
      const std::uint8_t second = static_cast<std::uint8_t>((m[i].Ticks >> 8) & 0xFF);
      if (second >= recording::kFirstAnalogCode && second <= recording::kLastAnalogCode) ++counts[second];
    }
  }
  rec.InversionCount = testInversions ? inv : 0;
}

TachoSelection EvaluateTachoCandidates(const Recording& rec) {
  TachoSelection s;
  constexpr std::uint32_t kNone = 2'000'000'000;
  std::uint32_t best = kNone;
  for (int c = 0; c < recording::kSensorChannels; ++c) {
    const std::uint32_t k = rec.ChannelCounts[c];
    if (k < best && k > 25) {
      best = k;
      s.candidate = static_cast<std::uint8_t>(c);
      s.candidateFound = true;
    }
  }
  std::uint32_t second = kNone;
  for (int c = 0; c < recording::kSensorChannels; ++c) {
    const std::uint32_t k = rec.ChannelCounts[c];
    if (s.candidateFound && c == s.candidate) continue;
    if (k < second && k > 25) {
      second = k;
      s.runnerUp = static_cast<std::uint8_t>(c);
    }
  }
  s.candidateCount = s.candidateFound ? best : 0;
  s.runnerUpCount = second == kNone ? 0 : second;
  if (s.candidateFound && second != kNone)
    s.asked = static_cast<double>(second) / static_cast<double>(best) < 2.0;
  return s;
}

TachoSelection SelectTachoChannel(Recording& rec, TachoQuestion& question) {
  TachoSelection s = EvaluateTachoCandidates(rec);
  if (!s.candidateFound) return s;
  rec.TachoChannel = s.candidate;
  if (s.asked) {
    std::vector<std::string> rows{"Канал " + std::to_string(s.candidate + 1),
                                  "Канал " + std::to_string(s.runnerUp + 1)};
    if (question.Ask(rows) != 0) rec.TachoChannel = s.runnerUp;
  }
  return s;
}

void SortChannelsByCount(std::uint8_t* codes, std::int32_t* counts, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j)
      if (counts[i] < counts[j]) {
        std::swap(counts[i], counts[j]);
        std::swap(codes[i], codes[j]);
      }
}

ManualTachoList ManualTachoOrder(const Recording& rec) {
  std::uint8_t codes[recording::kSensorChannels];
  std::int32_t counts[recording::kSensorChannels];
  for (int c = 0; c < recording::kSensorChannels; ++c) {
    codes[c] = static_cast<std::uint8_t>(c);
    counts[c] = static_cast<std::int32_t>(rec.ChannelCounts[c]);
  }
  SortChannelsByCount(codes, counts, recording::kSensorChannels);
  ManualTachoList list;
  for (int i = 0; i < recording::kSensorChannels; ++i) {
    if (counts[i] == 0) continue;
    list.codes.push_back(codes[i]);
    list.rows.push_back("Канал " + std::to_string(codes[i] + 1) + " (" + std::to_string(counts[i]) + ")");
  }
  return list;
}

bool ChooseTachoChannel(Recording& rec, TachoQuestion& question) {
  ManualTachoList list = ManualTachoOrder(rec);
  if (list.codes.empty()) return false;
  int row = question.Ask(list.rows);
  if (row < 0 || row >= static_cast<int>(list.codes.size())) row = 0;
  rec.TachoChannel = list.codes[static_cast<std::size_t>(row)];
  return true;
}

}  // namespace tiprex::analysis
