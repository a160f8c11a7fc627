#pragma once
// Moving recordings between files and the Recording: whole-file reads, tail appends,
// loads that keep the previous recording on any failure, saves that never destroy the
// old file (temporary file renamed over the target), and the two joins.
//
// Cost: a load reads the file once into the block it keeps; nothing is copied again.
// Thread-safety: none; the caller owns the Recording.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "recording/AtomicFile.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::recording {

// The longest passport the layout allows: 255 channel entries with 255-character names,
// a 255-character comment, 6 fill bytes and the trailer.
inline constexpr std::size_t kMaxPassportLength = 14 + 255 * (6 + 255) + 8 + 2 + 1 + 255 + 6 + 4;
// No recording file is larger: a passport and the most marks the array view may index.
inline constexpr std::size_t kMaxRecordingFileSize = kMaxPassportLength + std::size_t{6} * kMaxMarkCount;

// Reads the whole file into a new block, once, with no second copy. Throws FileError
// when the file does not exist or cannot be read (a missing file is never created) and
// OverflowError for a file larger than kMaxRecordingFileSize. The progress overload
// reports the fraction read and throws Cancelled when asked to stop.
ByteBlock ReadWholeFile(const std::string& name, std::size_t& size);
ByteBlock ReadWholeFile(const std::string& name, std::size_t& size, ProgressSink& progress);

// Appends the file's bytes from `offset` to its end to `block` at `size`; size grows by
// the bytes read. A file shorter than offset throws OverflowError; block unchanged.
void AppendFileTail(const std::string& name, ByteBlock& block, std::size_t& size, std::size_t offset);

// Reads a recording into a candidate that carries over the values a new file keeps
// from the previous one (TickFrequency, dividers, board), parses its passport and only
// then replaces `rec`. On any error `rec` is exactly as before.
// `loader` fills the block: ReadWholeFile for plain files, the compressed loader for
// .bldx.
using BlockLoader = std::function<ByteBlock(const std::string& name, std::size_t& size, ProgressSink&)>;
void OpenRecording(Recording& rec, const std::string& name, const BlockLoader& loader,
                   ProgressSink& progress = NullProgress());
// OpenRecording with ReadWholeFile.
void OpenPlainRecording(Recording& rec, const std::string& name);

// The plain save's target: FileName with its extension replaced by ".bld". Throws
// FileError when FileName is empty (the caller asks for a name instead).
std::string PlainSaveTarget(const std::string& fileName);

// Writes Size bytes of Data to `name` atomically.
void SavePlainRecording(const Recording& rec, const std::string& name);

// "Присоединить": appends the file's marks and sets FileName to it. A name ending
// exactly in ".bld" is a recording whose own passport (if any) is skipped; any other
// name (".bldc", conjugate marks) is taken whole. The caller then runs the after-load
// steps with the tacho channel kept. On any error the recording is unchanged.
void JoinRecording(Recording& rec, const std::string& name);

// "Присоединить с корр...": cuts the recording after its last tacho mark, attaches the
// new file's marks (after its own passport, if any) that follow its first tacho mark,
// shifted so that tacho mark falls on the cut. Both must hold a tacho mark: checked
// before anything is cut (UnsupportedError; FileError when the file cannot be read).
// Only timed marks are shifted; analog samples stay.
void JoinWithCorrection(Recording& rec, const std::string& name);

}  // namespace tiprex::recording
