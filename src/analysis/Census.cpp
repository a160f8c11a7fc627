/*
 * Takes a recording's census (marks per channel code and the inversion count) and picks its tacho
 * channel. CountMarks feeds every mark into a MarkTally, and TakeCensus copies that tally into the
 * Recording. The automatic choice takes the sensor channel with the fewest marks above 25 and asks
 * a TachoQuestion only when the runner-up is close. The manual choice lists channels with marks in
 * ascending count order and takes the row answered.
 */
#include "analysis/Census.h"

#include <utility>

namespace tiprex::analysis {

void CountMarks(Recording& rec) {
  // The one counting rule, shared with the census a load takes while reading.
  recording::MarkTally tally(0, rec.PassportLength);
  tally.Feed(rec.Marks(), rec.MarkCount);
  TakeCensus(rec, tally);
}

bool TakeCensus(Recording& rec, const recording::MarkTally& tally) {
  // A tally that started elsewhere or saw a different number of marks would give wrong counts, so
  // it is refused before anything is written.
  if (tally.MarkStart() != rec.PassportLength || tally.Fed() != rec.MarkCount) return false;
  rec.ChannelCounts = tally.Counts();
  rec.InversionCount = tally.Inversions();
  return true;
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
    // The candidate's own index is skipped, so a channel with an equal count can still be
    // runner-up, giving a ratio of 1 and a question.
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
    // Any nonzero answer, including a negative one, picks the runner-up.
    if (question.Ask(rows) != 0) rec.TachoChannel = s.runnerUp;
  }
  return s;
}

void SortChannelsByCount(std::uint8_t* codes, std::int32_t* counts, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j)
      if (counts[i] < counts[j]) {
        // Only a strictly smaller count swaps, and codes move with their counts so the pairs stay
        // together.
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
    // Zero counts sort first, so skipping them leaves the fewest-mark channel with marks in row 0.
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
  // An answer outside the list falls back to row 0.
  if (row < 0 || row >= static_cast<int>(list.codes.size())) row = 0;
  rec.TachoChannel = list.codes[static_cast<std::size_t>(row)];
  return true;
}

}  // namespace tiprex::analysis
