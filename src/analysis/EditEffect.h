#pragma once
// What an editing command did to the recording, so that each view decides for itself
// what to redraw: the channel table needs new counts when marks changed, the speed plot
// when tacho marks changed or the order of the marks did, the statistics view when the
// channels it shows were touched.
//
// Thread-safety: plain value type.

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "recording/TIndex.h"

namespace tiprex::analysis {

struct EditEffect {
  std::uint32_t marks = 0;      // marks removed, moved, re-coded, re-timed, copied or kept
  bool marksChanged = false;    // the recording differs from what it was
  bool tachoChanged = false;    // tacho marks were removed, added or re-timed, or the tacho channel moved
  bool recounted = false;       // the census was rebuilt (ChannelCounts, InversionCount, TachoCount)
  bool orderChanged = false;    // marks were reordered or re-dated across revolutions: histograms are stale
  bool endsStatistics = false;  // the command leaves the statistics view whatever it changed ("Переставить")
  bool stopped = false;         // the user stopped the command part way
  bool refused = false;         // the command could not run and changed nothing; `message` says why
  std::bitset<recording::kCountedCodes> channels;  // channel codes whose marks changed
  std::string message;          // shown to the user when not empty

  // Marks of `code` changed (and so the recording did).
  void Touch(std::uint8_t code) {
    if (code < recording::kCountedCodes) channels.set(code);
    marksChanged = true;
  }
  // Every code whose census counter differs between `before` and `after` (removals,
  // re-codings and copies show up there).
  void TouchCounts(const std::array<std::uint32_t, recording::kCountedCodes>& before,
                   const std::array<std::uint32_t, recording::kCountedCodes>& after) {
    for (std::size_t c = 0; c < before.size(); ++c)
      if (before[c] != after[c]) Touch(static_cast<std::uint8_t>(c));
  }
  // The speed points change with the census or the tacho marks: the speed plot is drawn
  // again (in place of any histograms).
  bool speedChanged() const { return recounted || tachoChanged; }
  // Merges a later effect into this one (a command made of several steps).
  EditEffect& operator|=(const EditEffect& o) {
    marks += o.marks;
    marksChanged |= o.marksChanged;
    tachoChanged |= o.tachoChanged;
    recounted |= o.recounted;
    orderChanged |= o.orderChanged;
    endsStatistics |= o.endsStatistics;
    stopped |= o.stopped;
    refused |= o.refused;
    channels |= o.channels;
    if (!o.message.empty()) message = o.message;
    return *this;
  }
};

}  // namespace tiprex::analysis
