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

#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::recording {

// Reads the whole file into a new block. Throws FileError when the file does not exist
// or cannot be read (a missing file is never created).
ByteBlock ReadWholeFile(const std::string& name, std::size_t& size);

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

// Writes a file through a temporary beside it and renames it over `name` only when
// every byte is written; on failure the old file is untouched and FileError is thrown.
// `write` receives a sink for chunks.
using ChunkSink = std::function<void(const void* data, std::size_t size)>;
void WriteFileAtomically(const std::string& name, const std::function<void(const ChunkSink&)>& write);

// The plain save's target: FileName with its extension replaced by ".bld". Throws
// FileError when FileName is empty (the caller asks for a name instead).
std::string PlainSaveTarget(const std::string& fileName);

// Writes Size bytes of Data to `name` atomically.
void SavePlainRecording(const Recording& rec, const std::string& name);

// "Присоединить": appends the file (a ".bld" name skips PassportLength bytes of it,
// any other name is taken whole) and sets FileName to it. The caller then runs the
// after-load steps with the tacho channel kept.
void JoinRecording(Recording& rec, const std::string& name);

// "Присоединить с корр...": cuts the recording after its last tacho mark, attaches the
// new file's marks after its first tacho mark, shifted so that tacho mark falls on the
// cut. Both must hold a tacho mark (checked before anything is cut, FileError/
// UnsupportedError otherwise). Only timed marks are shifted; analog samples stay.
void JoinWithCorrection(Recording& rec, const std::string& name);

}  // namespace tiprex::recording
