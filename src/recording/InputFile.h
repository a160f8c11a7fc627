#pragma once
// A recording file opened for reading, refused before it is opened when it is not a
// regular file: a FIFO, device or socket would block the open or the read forever (or
// never end), and a folder cannot be read at all.
//
// The name is looked up first (stat) and only a regular file is opened, with O_NONBLOCK
// so that a file swapped for a FIFO between the look-up and the open still cannot block;
// the open descriptor is checked again (fstat) and must be the regular file looked up.
//
// Cost: two look-ups and the open. Thread-safety: one owner; pread keeps no shared offset,
// so reads at different offsets from different threads are safe.

#include <cstddef>
#include <cstdint>
#include <string>

#include "recording/Progress.h"

namespace tiprex::recording {

class InputFile {
 public:
  // Throws FileError: no name, a name that does not exist or cannot be opened, or that is
  // not a regular file ("«NAME» не является файлом: это канал (FIFO)").
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Name() const noexcept { return name_; }
  // The size seen when the file was opened.
  std::size_t Size() const noexcept { return size_; }
  // The open descriptor (for a mapping of the file), valid while this object lives.
  int Descriptor() const noexcept { return fd_; }

  // Reads up to n bytes at `offset`, in pieces of at most `piece` bytes, reporting the
  // fraction of n read after each and throwing Cancelled when asked to stop. Fewer than n
  // only at the end of the file. FileError on a read error.
  std::size_t ReadAt(std::uint8_t* dst, std::size_t n, std::size_t offset, ProgressSink& progress,
                     std::size_t piece = kDefaultPiece);

  // Large enough that the per-call cost vanishes next to the copy from the page cache,
  // small enough to report progress and notice a stop.
  static constexpr std::size_t kDefaultPiece = std::size_t{16} << 20;

 private:
  std::string name_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace tiprex::recording
