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

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tiprex::recording {

using ChunkSink = std::function<void(const void* data, std::size_t size)>;

// Writes `name` as described above; `write` receives a sink for chunks and may throw
// (Cancelled, a writer's own error): the old file then stays and the exception goes on.
// Throws FileError with the file's name and the reason when the target is refused or a
// step fails.
void WriteFileAtomically(const std::string& name, const std::function<void(const ChunkSink&)>& write);

// Refuses `output` when it is one of the files the command reads (`inputs`): a mistyped
// output name would otherwise replace a recording, a gate list or a sensor signal with a
// report. One file is one device and inode, so "./x", a hard link or a symbolic link to
// the input are it too; an output that does not exist yet never is. Throws RangeError
// "выходной файл «output» — это входной файл «input»: выберите другое имя".
// Cost: one stat per name.
void RefuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs);

// Several files replaced as one set (a data set's data files and its description): each
// is written to a temporary file beside its target by Stage, with the checks of
// WriteFileAtomically; Commit then renames them over their targets in the order staged
// (the description last). Anything that fails before Commit leaves every target as it
// was; a rename that fails part way puts the targets already replaced back to their old
// files (kept under a second name until the set is in place) and removes the new ones.
// A destroyed set that was never committed leaves no file behind.
//
// Cost: the bytes are written once; Commit adds one hard link per existing target.
// Thread-safety: one set per thread; sets of different files may run at once.
class AtomicFileSet {
 public:
  AtomicFileSet();
  ~AtomicFileSet();
  AtomicFileSet(const AtomicFileSet&) = delete;
  AtomicFileSet& operator=(const AtomicFileSet&) = delete;

  // Throws FileError (naming the file) when the target is refused or the bytes cannot be
  // written; `write`'s own exceptions go on. Nothing is replaced.
  void Stage(const std::string& name, const std::function<void(const ChunkSink&)>& write);
  // Throws FileError naming the file that could not be put in place; the old set stays.
  void Commit();

 private:
  struct Staged;
  void DropBackups() noexcept;
  std::vector<Staged> staged_;
};

// An advisory lock (flock) on an existing file for a read-modify-write of it: another
// program (or another command of this one) that takes the same lock waits until this
// one is released, so two appends to one file cannot lose one. The lock follows the
// name: when the file was replaced by the holder before, the new file is locked. No file
// (or one this process may not open) takes no lock. Waits at most `wait`, then throws
// FileError naming the file. Released by the destructor. Thread-safety: one owner.
class FileLock {
 public:
  FileLock() noexcept = default;  // holds nothing
  explicit FileLock(const std::string& name, std::chrono::milliseconds wait = std::chrono::seconds(10));
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Saves as on a file system without unnamed temporary files (O_TMPFILE): a named
// temporary file beside the target, removed when SIGINT, SIGTERM or SIGHUP ends the
// program mid-save. For tests of that path; the default (false) tries O_TMPFILE first.
void UseNamedTemporaryFiles(bool named) noexcept;

}  // namespace tiprex::recording
