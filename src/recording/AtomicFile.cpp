#include "recording/AtomicFile.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/Errors.h"
#include "recording/NumberRange.h"

namespace tiprex::recording {

namespace {

std::atomic<bool> g_namedOnly{false};


std::string Refused(const std::string& name, const std::string& why) {
  return "файл «" + name + "» не сохранён: " + why;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save of `name` replaces: symbolic links at the end of the name are followed
// (relative ones from the link's own folder), so that the link stays and the file it
// names gets the new bytes. A dangling link saves to the name it points at.
std::string RealTarget(const std::string& name) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink(path, ec);
    if (ec) throw FileError(Refused(name, "не прочитана ссылка «" + path + "»: " + ErrnoText(ec.value())), ec.value(), name);
    path = link.is_absolute() ? link.string() : DirectoryOf(path) + "/" + link.string();
  }
  throw FileError(Refused(name, ErrnoText(ELOOP)), ELOOP, name);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "это папка";
  if (S_ISFIFO(mode)) return "это канал (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "это устройство";
  if (S_ISSOCK(mode)) return "это сокет";
  return "это не обычный файл";
}

// Short hidden names beside the target: whatever the target's own name (up to the 255
// bytes a folder entry allows), the temporary name fits.
std::string TempName(const std::string& dir) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng(std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32));
  std::string s = dir + "/.tiprex-";
  for (int i = 0; i < 8; ++i) s += kChars[rng() % (sizeof kChars - 1)];
  return s;
}

// Blocks the signals that end a program from a terminal or a session (SIGINT, SIGTERM,
// SIGHUP) on this thread for its lifetime: the few calls it guards then run whole.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

 private:
  sigset_t old_{};
};

// Named temporary files of saves in progress, removed by the signal handler when SIGINT,
// SIGTERM or SIGHUP ends the program mid-save. Only needed where the file system has no
// unnamed temporary files (O_TMPFILE). The handler is installed while at least one named
// save runs and is left alone for a signal the program ignores.
struct CleanupSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a temporary file's path
  char path[PATH_MAX]{};
};
constexpr int kCleanupSlots = 16;
constexpr std::array<int, 3> kTerminationSignals = {SIGINT, SIGTERM, SIGHUP};
CleanupSlot g_cleanup[kCleanupSlots];
std::mutex g_cleanupMutex;
int g_cleanupUsers = 0;  // guarded by g_cleanupMutex
struct sigaction g_previous[kTerminationSignals.size()];
bool g_installed[kTerminationSignals.size()];

// Async-signal-safe: unlink, sigaction and raise only. The signal is blocked while this
// runs, so the raise takes effect with the previous action once it returns.
extern "C" void RemoveTempFilesOnSignal(int sig) {
  const int saved = errno;
  for (auto& slot : g_cleanup)
    if (slot.state.load() == 2) ::unlink(slot.path);
  for (std::size_t s = 0; s < kTerminationSignals.size(); ++s)
    if (kTerminationSignals[s] == sig) sigaction(sig, &g_previous[s], nullptr);
  ::raise(sig);
  errno = saved;
}

void InstallCleanup() {
  std::lock_guard lock(g_cleanupMutex);
  if (g_cleanupUsers++ > 0) return;
  for (std::size_t s = 0; s < kTerminationSignals.size(); ++s) {
    struct sigaction previous {};
    sigaction(kTerminationSignals[s], nullptr, &previous);
    g_installed[s] = previous.sa_handler != SIG_IGN;
    if (!g_installed[s]) continue;
    g_previous[s] = previous;
    struct sigaction ours {};
    ours.sa_handler = &RemoveTempFilesOnSignal;
    sigemptyset(&ours.sa_mask);
    sigaction(kTerminationSignals[s], &ours, nullptr);
  }
}

void UninstallCleanup() {
  std::lock_guard lock(g_cleanupMutex);
  if (--g_cleanupUsers > 0) return;
  for (std::size_t s = 0; s < kTerminationSignals.size(); ++s)
    if (g_installed[s]) sigaction(kTerminationSignals[s], &g_previous[s], nullptr);
}

// Registers `path` for removal on the termination signals; returns its slot, or -1 when
// every slot is taken (the save then goes on without that cleanup).
int RegisterTempFile(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = 0;
    if (!g_cleanup[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_cleanup[i].path, path.c_str(), path.size() + 1);
    g_cleanup[i].state.store(2);
    InstallCleanup();
    return i;
  }
  return -1;
}

void UnregisterTempFile(int slot) {
  if (slot < 0) return;
  g_cleanup[slot].state.store(0);
  UninstallCleanup();
}

class TempFile {
 public:
  // `existing`: the target's status when it exists (its mode, owner and group go over to
  // the new file), null for a new file (created with the usual 0666 less the umask).
  TempFile(const std::string& name, const std::string& target, const struct stat* existing)
      : name_(name), target_(target), dir_(DirectoryOf(target)) {
    if (existing) {
      existingStat_ = *existing;
      existing_ = &existingStat_;
    }
    const mode_t mode = existing_ ? 0600 : 0666;
    // An unnamed file in the target's folder vanishes by itself however the program ends;
    // it gets a name only once it is whole.
    if (!g_namedOnly.load()) {
      fd_ = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd_ >= 0) return;
    }
    // No O_TMPFILE here (older kernels, some network and FAT file systems): a named
    // temporary file, removed on the termination signals.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = TempName(dir_);
      TerminationSignalsBlocked blocked;
      fd_ = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
      if (fd_ >= 0) {
        path_ = std::move(path);
        slot_ = RegisterTempFile(path_);
        return;
      }
      if (errno != EEXIST) break;
    }
    const int err = errno;
    throw FileError("не удалось создать файл «" + name_ + "»: " + ErrnoText(err), err, name_);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !committed_) ::unlink(path_.c_str());
    UnregisterTempFile(slot_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd_, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        throw FileError("ошибка записи файла «" + name_ + "»: " + ErrnoText(err), err, name_);
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  // Everything but the rename: owner and mode, the bytes on disk, and a name for an
  // unnamed file. Called with the termination signals blocked.
  void Prepare() {
    KeepOwnerAndMode();
    if (::fsync(fd_) != 0) {
      const int err = errno;
      throw FileError("ошибка записи файла «" + name_ + "»: " + ErrnoText(err), err, name_);
    }
    if (path_.empty()) path_ = LinkUnnamed();
  }

  // Puts the new file in the target's place; errno is kept for the caller on failure.
  bool Rename() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      const int err = errno;
      throw FileError("ошибка записи файла «" + name_ + "»: " + ErrnoText(err), err, name_);
    }
  }

  const std::string& Name() const noexcept { return name_; }
  const std::string& Target() const noexcept { return target_; }
  const std::string& Dir() const noexcept { return dir_; }
  bool Existed() const noexcept { return existing_ != nullptr; }

 private:
  void KeepOwnerAndMode() {
    if (!existing_) return;
    struct stat own {};
    ::fstat(fd_, &own);
    // Owner first: a change of owner clears the set-user and set-group bits, which the
    // mode then restores. Each part only where the process may set it.
    if (own.st_uid != existing_->st_uid || own.st_gid != existing_->st_gid) {
      if (::fchown(fd_, existing_->st_uid, existing_->st_gid) != 0 && own.st_gid != existing_->st_gid)
        (void)::fchown(fd_, static_cast<uid_t>(-1), existing_->st_gid);
    }
    (void)::fchmod(fd_, existing_->st_mode & 07777);
  }

  // Gives the unnamed file a temporary name to rename over the target (a link cannot
  // replace a file). Called with the termination signals blocked on this thread; the name
  // is registered for removal too, as another thread of the program may take the signal
  // between the link and the rename.
  std::string LinkUnnamed() {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
    int err = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = TempName(dir_);
      slot_ = RegisterTempFile(path);
      if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return path;
      // Without /proc: the direct form, which needs the right to open files by handle.
      if (errno != EEXIST && ::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return path;
      err = errno;
      UnregisterTempFile(slot_);
      slot_ = -1;
      if (err != EEXIST) break;
    }
    throw FileError("не удалось заменить файл «" + name_ + "»: " + ErrnoText(err), err, name_);
  }

  std::string name_, target_, dir_;
  struct stat existingStat_ {};
  const struct stat* existing_ = nullptr;
  std::string path_;  // the temporary file's name, empty while it has none
  int fd_ = -1;
  int slot_ = -1;
  bool committed_ = false;
};

}  // namespace

void UseNamedTemporaryFiles(bool named) noexcept { g_namedOnly.store(named); }

struct AtomicFileSet::Staged {
  std::unique_ptr<TempFile> file;
  std::string backup;  // a second name of the old target while the set is committed
};

AtomicFileSet::AtomicFileSet() = default;
AtomicFileSet::~AtomicFileSet() = default;

void AtomicFileSet::Stage(const std::string& name, const std::function<void(const ChunkSink&)>& write) {
  if (name.empty()) throw FileError("не задано имя файла для записи");
  const std::string target = RealTarget(name);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    // Renaming over a device node or a FIFO would put a plain file in its place, and a
    // folder cannot take a file's bytes at all.
    if (!S_ISREG(st.st_mode)) throw FileError(Refused(name, KindOf(st.st_mode)), S_ISDIR(st.st_mode) ? EISDIR : 0, name);
    // A file nobody may write is protected on purpose: replacing it through the folder
    // would get round that.
    if ((st.st_mode & 0222) == 0) throw FileError(Refused(name, "файл защищён от записи"), 0, name);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      const int err = errno;
      throw FileError(Refused(name, "нет права записи: " + ErrnoText(err)), err, name);
    }
  }
  auto tmp = std::make_unique<TempFile>(name, target, exists ? &st : nullptr);
  write([&](const void* data, std::size_t size) { tmp->Write(data, size); });
  staged_.push_back({std::move(tmp), {}});
}

void AtomicFileSet::Commit() {
  {
    // From here the targets are replaced whole or not at all: a termination signal that
    // arrives now takes effect once the set is in place (or back as it was).
    TerminationSignalsBlocked blocked;
    for (auto& s : staged_) s.file->Prepare();
    // With more than one file, each old target keeps a second name until every rename
    // has succeeded, so that a failure part way can put the old set back.
    if (staged_.size() > 1) {
      for (auto& s : staged_) {
        if (!s.file->Existed()) continue;
        int err = EEXIST;
        for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
          std::string backup = TempName(s.file->Dir());
          if (::link(s.file->Target().c_str(), backup.c_str()) == 0) {
            s.backup = std::move(backup);
            err = 0;
          } else {
            err = errno;
          }
        }
        if (err != 0) {
          DropBackups();
          throw FileError("не удалось заменить файл «" + s.file->Name() + "»: " + ErrnoText(err), err, s.file->Name());
        }
      }
    }
    for (std::size_t k = 0; k < staged_.size(); ++k) {
      if (staged_[k].file->Rename()) continue;
      const int err = errno;
      // Back to the old set: the renamed targets get their old files again (a target that
      // did not exist goes).
      for (std::size_t j = 0; j < k; ++j) {
        auto& s = staged_[j];
        if (s.backup.empty())
          ::unlink(s.file->Target().c_str());
        else if (::rename(s.backup.c_str(), s.file->Target().c_str()) == 0)
          s.backup.clear();
      }
      DropBackups();
      throw FileError("не удалось заменить файл «" + staged_[k].file->Name() + "»: " + ErrnoText(err), err,
                        staged_[k].file->Name());
    }
    DropBackups();
  }
  for (auto& s : staged_) s.file->Close();
  // The renames themselves are durable only once their folders are flushed.
  std::vector<std::string> dirs;
  for (auto& s : staged_)
    if (std::find(dirs.begin(), dirs.end(), s.file->Dir()) == dirs.end()) dirs.push_back(s.file->Dir());
  for (const auto& dir : dirs) {
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
  }
  staged_.clear();
}

void AtomicFileSet::DropBackups() noexcept {
  for (auto& s : staged_)
    if (!s.backup.empty()) {
      ::unlink(s.backup.c_str());
      s.backup.clear();
    }
}

void RefuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs) {
  struct stat out {};
  if (output.empty() || ::stat(output.c_str(), &out) != 0) return;  // not there yet: a new file
  for (const std::string& input : inputs) {
    struct stat in {};
    if (!input.empty() && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      throw RangeError("выходной файл «" + output + "» — это входной файл «" + input + "»: выберите другое имя");
  }
}

void WriteFileAtomically(const std::string& name, const std::function<void(const ChunkSink&)>& write) {
  AtomicFileSet set;
  set.Stage(name, write);
  set.Commit();
}

// ---- FileLock ------------------------------------------------------------------------

FileLock::FileLock(const std::string& name, std::chrono::milliseconds wait) {
  const std::string target = RealTarget(name);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Nothing to lock (no file yet, or none this process may open): the read that
    // follows reports that itself.
    if (fd < 0) return;
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
      ::close(fd);
      return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // A writer that held the lock may have renamed a new file over the name meanwhile:
      // the lock must be on the file the name holds now.
      struct stat now {};
      if (::stat(target.c_str(), &now) == 0 && now.st_dev == own.st_dev && now.st_ino == own.st_ino) {
        fd_ = fd;
        return;
      }
      ::close(fd);
      continue;
    }
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK && err != EINTR) return;  // a file system without locks
    if (std::chrono::steady_clock::now() >= deadline)
      throw FileError("файл «" + name + "» не изменён: его изменяет другая программа (ожидание " +
                      NumberText(static_cast<double>(wait.count()) / 1000.0) + " с истекло)",
                      err, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace tiprex::recording
