#pragma once
// "Обработать": the gate list applied to the whole recording. Revolution by revolution
// (tacho channel TachoChannel), every mark strictly between the two tacho marks is put
// to the gate test; a rejected mark of a channel below 32 is re-coded in place to
// statistics channel 33 (code 32): it keeps its place, its ticks and the two flag bits,
// and ChannelCounts follows (the census is not rerun). Marks before the first and after
// the last tacho mark are never tested; statistics and special channels never move.
//
// The gate list keeps the state of the last revolution (fk, duration, peeks), so a
// second run starts from where the first ended.
//
// Refused before anything changes: a recording in the tacho-relative form (its Ticks
// are offsets, not times, so no phase can be taken from them) and a recording with
// fewer than two tacho marks. The walk stops at the end of the marks even when
// TachoCount promises more revolutions.
//
// Cost: one pass over the marks plus one gate walk per gated mark. Thread-safety: none;
// runs on one worker thread with the recording and the gate list left alone meanwhile.

#include "analysis/AngleGates.h"
#include "analysis/EditEffect.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

// Throws what ProcessGates refuses a recording with (see below); changes nothing. For a
// caller that reports a refusal otherwise than an error arising part way.
void CheckGateProcessing(const recording::Recording& rec);

// Runs one processing pass. Returns the marks moved (EditEffect::marks) and the codes
// they left and entered. Throws UnsupportedError for the tacho-relative form and Error
// for fewer than two tacho marks, both before anything changes.
EditEffect ProcessGates(recording::Recording& rec, TAngleGates& gates,
                        recording::ProgressSink& progress = recording::NullProgress());

}  // namespace tiprex::analysis
