#pragma once
// The census of a recording (marks per channel code, dating inversions) and the choice
// of the tacho channel, automatic or by asking the user.
//
// Cost: CountMarks is one pass over the marks; TakeCensus copies a tally taken during the
// load. Thread-safety: none; works on the caller's Recording.

#include <cstdint>
#include <string>
#include <vector>

#include "recording/Recording.h"

namespace tiprex::analysis {

using recording::Recording;

// Rebuilds ChannelCounts and InversionCount; touches nothing else.
void CountMarks(Recording& rec);
// The same census from a tally a load took while reading (recording::MarkTally), when it
// covers exactly the recording's marks; returns false (and changes nothing) otherwise.
bool TakeCensus(Recording& rec, const recording::MarkTally& tally);

// The question "Выбор тахоканала": rows are shown in order and the answer is the index of
// the row selected when the window closes. The GUI shows its window; the CLI answers by
// rule.
class TachoQuestion {
 public:
  virtual ~TachoQuestion() = default;
  virtual int Ask(const std::vector<std::string>& rows) = 0;
};

// Always answers the first row (the window's default selection).
class FirstRowAnswer final : public TachoQuestion {
 public:
  int Ask(const std::vector<std::string>&) override { return 0; }
};

// What the automatic choice saw.
struct TachoSelection {
  bool candidateFound = false;  // some sensor channel has more than 25 marks
  bool asked = false;           // the two best were too close and the question ran
  std::uint8_t candidate = 0;   // fewest-mark candidate
  std::uint8_t runnerUp = 0;
  std::uint32_t candidateCount = 0;
  std::uint32_t runnerUpCount = 0;
};

// The counts-only part of the automatic choice: no question, no change to rec.
TachoSelection EvaluateTachoCandidates(const Recording& rec);

// Automatic choice among sensor channels 0..31 with more than 25 marks: the fewest
// marks wins unless the runner-up has fewer than twice as many, in which case
// `question` decides between the two ("Канал N" rows). When no channel qualifies,
// TachoChannel is left as it is and the result says so (candidateFound = false); the
// caller then falls back to ChooseTachoChannel instead of asking between meaningless
// candidates.
TachoSelection SelectTachoChannel(Recording& rec, TachoQuestion& question);

// Exchange sort by ascending (signed) count; this exact procedure fixes the order of
// equal counts.
void SortChannelsByCount(std::uint8_t* codes, std::int32_t* counts, int n);

// Sensor channels with marks in the order the manual list shows them, with the row texts
// "Канал N (count)".
struct ManualTachoList {
  std::vector<std::uint8_t> codes;
  std::vector<std::string> rows;
};
ManualTachoList ManualTachoOrder(const Recording& rec);

// Lists every sensor channel with marks and lets `question` pick one. With no channel
// listed TachoChannel is kept. Returns false in that case.
bool ChooseTachoChannel(Recording& rec, TachoQuestion& question);

}  // namespace tiprex::analysis
