// Saving never destroys the old file: the bytes go to a temporary file in the same
// folder, which is flushed, closed and renamed over the target only when every byte was
// written. A full disk or a read-only folder leaves the old file as it was.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/Errors.h"
#include "recording/RecordingFiles.h"

namespace tiprex::recording {

namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

class TempFile {
 public:
  explicit TempFile(const std::string& target) {
    path_ = target + ".tmp-XXXXXX";
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) {
      const int err = errno;
      throw FileError("не удалось создать файл «" + target + "»: " + ErrnoText(err));
    }
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(const void* data, std::size_t size, const std::string& target) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd_, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        throw FileError("ошибка записи файла «" + target + "»: " + ErrnoText(err));
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  void Commit(const std::string& target) {
    // Keep the permissions a newly created file would get (mkstemp makes it 0600).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      const int err = errno;
      fd_ = -1;
      throw FileError("ошибка записи файла «" + target + "»: " + ErrnoText(err));
    }
    fd_ = -1;
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      const int err = errno;
      throw FileError("не удалось заменить файл «" + target + "»: " + ErrnoText(err));
    }
    committed_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

void WriteFileAtomically(const std::string& name, const std::function<void(const ChunkSink&)>& write) {
  if (name.empty()) throw FileError("не задано имя файла для записи");
  TempFile tmp(name);
  write([&](const void* data, std::size_t size) { tmp.Write(data, size, name); });
  tmp.Commit(name);
}

}  // namespace tiprex::recording
