#pragma once
// The statistics-channel edits of the menu "Статист.каналов": over the stretch [Min, Max]
// of the statistics chart's position axis, delete the selected channel's marks
// ("Удалить отм."), move them into statistics channel 33 or 34 (codes 32, 33: "Перенести
// в 33/34"), or bring the marks of 33 or 34 back into the selected channel ("Слить с
// 33/34"); and "Очистить 33", which deletes every mark of code 32.
//
// Position of a mark in its revolution from tacho mark C to tacho mark D with period
// P = ForwardDiff(D, C): dt = its Ticks in the tacho-relative form, otherwise
// ModularTicks(Ticks, Ticks(C)) (modulo 2^32, no fold here, unlike the histogram), and
// v = dt / P * S with S the scale in single precision. Deletion takes Min <= v <= Max,
// the moves Min < v < Max. A revolution of period 0 (closing tacho mark dated at or
// before the opening one) has no positions: none of its marks is touched. Marks before
// the first and after the last tacho mark are never touched.
//
// Re-coding keeps the mark's place, flag bits, Marker and Ticks, and moves one count
// from the old code to the new (TachoCount follows when either is the tacho channel).
// Deleted marks leave the counts as DeleteMarks does. No recount follows.
//
// Cost: one pass over the marks; re-coding in place, deletions decided in the pass and
// compacted once behind it. Thread-safety: none; works on the caller's Recording.

#include <cstdint>
#include <string>

#include "analysis/EditEffect.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

enum class RegionCommand {
  Delete,       // "Удалить отм."
  MoveTo33,     // "Перенести в 33"
  MoveTo34,     // "Перенести в 34"
  MergeFrom33,  // "Слить с 33"
  MergeFrom34,  // "Слить с 34"
};

struct RegionEdit {
  RegionCommand command = RegionCommand::Delete;
  std::uint8_t code = 0;  // the selected channel
  double min = 0, max = 0;
  float scale = 360.0f;   // S: 360 or pi * diameter (StatisticsScale)
};

// Runs one region command. Throws RangeError for a selected code of an untimed channel
// (40 and above). Nothing changes when TachoCount < 2.
EditEffect RunRegionEdit(recording::Recording& rec, const RegionEdit& edit,
                         recording::ProgressSink& progress = recording::NullProgress());

// "Очистить 33": every mark of code 32 goes (DeleteChannelMarks, stoppable through
// `progress`; the marks removed before a stop stay removed).
EditEffect ClearStatisticsChannel33(recording::Recording& rec,
                                    recording::ProgressSink& progress = recording::NullProgress());

}  // namespace tiprex::analysis
