/*
 * Opens a file read-only after confirming that the name and the opened descriptor refer to the
 * same regular file, then reads it with pread in bounded pieces. ReadAt reports progress and
 * checks for a stop between pieces. Every refusal becomes a FileError that carries the errno, or
 * 0, and the name.
 */
#include "recording/InputFile.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/Errors.h"

namespace tiprex::recording {

namespace {

// What a name that is not a regular file is, in the user's words.
const char* KindOf(mode_t mode) noexcept {
  if (S_ISDIR(mode)) return "это папка";
  if (S_ISFIFO(mode)) return "это канал (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "это устройство";
  if (S_ISSOCK(mode)) return "это сокет";
  return "это не обычный файл";
}

[[noreturn]] void CannotOpen(const std::string& name, int err) {
  throw FileError("не удалось открыть файл «" + name + "»: " + ErrnoText(err), err, name);
}

void RequireRegular(const std::string& name, const struct stat& st) {
  // EISDIR is passed only for a folder. Other non-regular kinds carry 0.
  if (!S_ISREG(st.st_mode)) throw FileError("«" + name + "» не является файлом: " + KindOf(st.st_mode), S_ISDIR(st.st_mode) ? EISDIR : 0, name);
}

}  // namespace

InputFile::InputFile(const std::string& name) : name_(name) {
  // An empty name throws a FileError with errno 0 and an empty path.
  if (name.empty()) throw FileError("не задано имя файла");
  struct stat before {};
  if (::stat(name.c_str(), &before) != 0) CannotOpen(name, errno);
  RequireRegular(name, before);
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) CannotOpen(name, errno);
  struct stat st {};
  // The descriptor is closed by hand because a constructor that throws never runs the destructor.
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    CannotOpen(name, err);
  }
  // A different device or inode means the name was replaced between stat and open.
  if (!S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
    ::close(fd_);
    // Replaced between the look-up and the open: report what is there now.
    RequireRegular(name, st);
    throw FileError("файл «" + name + "» был заменён во время открытия", 0, name);
  }
  // The size comes from the opened descriptor, not from the earlier look-up.
  size_ = static_cast<std::size_t>(st.st_size);
}

InputFile::~InputFile() { ::close(fd_); }

std::size_t InputFile::ReadAt(std::uint8_t* dst, std::size_t n, std::size_t offset, ProgressSink& progress,
                              std::size_t piece) {
  std::size_t done = 0;
  while (done < n) {
    const std::size_t want = std::min(piece, n - done);
    // pread takes an absolute offset, so reads do not move a shared file position.
    const ssize_t got = ::pread(fd_, dst + done, want, static_cast<off_t>(offset + done));
    if (got < 0) {
      // A read interrupted by a signal is retried without counting it.
      if (errno == EINTR) continue;
      const int err = errno;
      throw FileError("ошибка чтения файла «" + name_ + "»: " + ErrnoText(err), err, name_);
    }
    if (got == 0) break;  // the file shrank while it was read
    done += static_cast<std::size_t>(got);
    progress.Report(static_cast<double>(done) / static_cast<double>(n));
    // The stop request is checked after each piece, so cancelling takes effect within at most one
    // piece, 16 MiB by default.
    if (progress.Cancelled()) throw Cancelled();
  }
  return done;
}

}  // namespace tiprex::recording
