#pragma once
// The window's way into the recording files: which reader a load uses and the
// compressed (.bldx) reader and writer. Everything here runs on the worker thread of a
// long operation and reports through the ProgressSink it is given.
//
// Thread-safety: none beyond that of the Recording passed in (owned by the caller).

#include <string>

#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::ui {

enum class FileKind { Plain, Compressed };

// Start-up and recent-list loads: ".bldx" exactly (case-sensitive) is compressed,
// every other name (".BLDX" included) is read as a plain recording.
FileKind KindOfName(const std::string& name);

// Reads `name` into `rec` (the previous recording stays on any error) and parses its
// passport.
void LoadRecording(recording::Recording& rec, const std::string& name, FileKind kind,
                   recording::ProgressSink& progress);

// Writes the recording compressed to `name`.
void SaveCompressed(const recording::Recording& rec, const std::string& name,
                    recording::ProgressSink& progress);

}  // namespace tiprex::ui
