#pragma once
// Saving that never destroys the old file and never leaves a half-written one.
//
// The bytes go to a temporary file beside the real target, which is flushed and renamed
// over the target only when every byte was written; a full disk, a read-only folder or a
// signal leaves the old file as it was and no temporary file behind. A name that is a
// symbolic link saves to the file the link points to (the link stays a link). Targets
// that are not regular files (folders, device nodes, FIFOs) and files without any write
// permission bit are refused before anything is written. A replaced file keeps its mode,
// and its owner and group where the process may set them.
//
// Cost: the bytes are written once, then one fsync of the file and one of its folder.
// Thread-safety: saves of different files may run at once on different threads.

#include <cstddef>
#include <functional>
#include <string>

namespace tiprex::recording {

using ChunkSink = std::function<void(const void* data, std::size_t size)>;

// Writes `name` as described above; `write` receives a sink for chunks and may throw
// (Cancelled, a writer's own error): the old file then stays and the exception goes on.
// Throws FileError with the file's name and the reason when the target is refused or a
// step fails.
void WriteFileAtomically(const std::string& name, const std::function<void(const ChunkSink&)>& write);

// Saves as on a file system without unnamed temporary files (O_TMPFILE): a named
// temporary file beside the target, removed when SIGINT, SIGTERM or SIGHUP ends the
// program mid-save. For tests of that path; the default (false) tries O_TMPFILE first.
void UseNamedTemporaryFiles(bool named) noexcept;

}  // namespace tiprex::recording
