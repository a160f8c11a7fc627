#pragma once
// Which reader and writer a recording file takes. A name ending exactly in ".bldx"
// (lower case: the program has always compared it case-sensitively, so "X.BLDX" is
// read as plain marks) is a compressed recording; every other name is plain.
//
// Thread-safety: none beyond that of the Recording passed in.

#include <string>
#include <string_view>

#include "recording/Progress.h"
#include "recording/Recording.h"
#include "recording/RecordingFiles.h"

namespace tiprex::recording {

bool HasCompressedExtension(std::string_view name) noexcept;

// Opens `name` with the compressed loader when `compressed`, else plain; the previous
// recording stays on any error. `arrival` applies to the plain load only (a compressed
// file feeds no consumer: its result then covers nothing).
void OpenRecordingFile(Recording& rec, const std::string& name, bool compressed,
                       ProgressSink& progress = NullProgress(), const ArrivalOptions& arrival = {});

// Saves plainly or compressed; never destroys the old file on failure.
void SaveRecordingFile(const Recording& rec, const std::string& name, bool compressed,
                       ProgressSink& progress = NullProgress());

}  // namespace tiprex::recording
