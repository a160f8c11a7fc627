#include "recording/RecordingFiles.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "recording/Passport.h"

namespace tiprex::recording {

namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Reads in pieces small enough to report progress and notice a stop, large enough that
// the per-call cost vanishes next to the copy from the page cache.
constexpr std::size_t kReadChunk = std::size_t{16} << 20;

// An open file descriptor that closes itself.
class InputFile {
 public:
  explicit InputFile(const std::string& name) : name_(name) {
    if (name.empty()) throw FileError("не задано имя файла");
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      const int err = errno;
      throw FileError("не удалось открыть файл «" + name + "»: " + ErrnoText(err));
    }
    struct stat st{};
    if (::fstat(fd_, &st) != 0) {
      const int err = errno;
      ::close(fd_);
      throw FileError("не удалось открыть файл «" + name + "»: " + ErrnoText(err));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw FileError("«" + name + "» не является файлом");
    }
    size_ = static_cast<std::size_t>(st.st_size);
  }
  ~InputFile() { ::close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::size_t Size() const noexcept { return size_; }

  // Reads up to n bytes at `offset`; fewer only at the end of the file.
  std::size_t ReadAt(std::uint8_t* dst, std::size_t n, std::size_t offset, ProgressSink& progress) {
    std::size_t done = 0;
    while (done < n) {
      const std::size_t want = std::min(kReadChunk, n - done);
      const ssize_t got = ::pread(fd_, dst + done, want, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        throw FileError("ошибка чтения файла «" + name_ + "»: " + ErrnoText(err));
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
      progress.Report(static_cast<double>(done) / static_cast<double>(n));
      if (progress.Cancelled()) throw Cancelled();
    }
    return done;
  }

 private:
  std::string name_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

void CheckFileSize(const std::string& name, std::size_t size) {
  if (size > kMaxRecordingFileSize)
    throw OverflowError("файл «" + name + "» (" + std::to_string(size) + " байт) больше предельной записи в " +
                        std::to_string(kMaxMarkCount) + " отметок");
}

// Where the marks of a plain recording file begin: after its own passport, if it has
// one. A length field beyond the file is refused.
std::size_t OwnPassportLength(const std::string& name, const std::uint8_t* head, std::size_t headSize,
                              std::size_t fileSize) {
  if (!HasPassport(head, headSize)) return 0;
  constexpr std::size_t kLengthOffset = 6;
  if (headSize < kLengthOffset + 4)
    throw OverflowError("файл «" + name + "»: паспорт повреждён: поле «длина паспорта» выходит за конец файла");
  const std::uint32_t length = LoadU32(head + kLengthOffset);
  if (length > fileSize)
    throw OverflowError("файл «" + name + "»: паспорт повреждён: длина паспорта " + std::to_string(length) +
                        " байт больше размера файла " + std::to_string(fileSize) + " байт");
  return length;
}

// Runs `f`; an error of the core gets the file's name in front of its message and keeps
// its type, so the caller can still tell a range error from an overflow.
template <class F>
void NamingFile(const std::string& name, F&& f) {
  try {
    f();
  } catch (const RangeError& e) {
    throw RangeError("файл «" + name + "»: " + e.what());
  } catch (const OverflowError& e) {
    throw OverflowError("файл «" + name + "»: " + e.what());
  }
}

std::uint32_t MarksIn(std::size_t bytes) { return static_cast<std::uint32_t>(bytes / sizeof(TIndex)); }

}  // namespace

ByteBlock ReadWholeFile(const std::string& name, std::size_t& size, ProgressSink& progress) {
  InputFile file(name);
  const std::size_t fileSize = file.Size();
  CheckFileSize(name, fileSize);
  ByteBlock block(fileSize);
  const std::size_t got = file.ReadAt(block.data(), fileSize, 0, progress);
  size = got;
  return block;
}

ByteBlock ReadWholeFile(const std::string& name, std::size_t& size) {
  return ReadWholeFile(name, size, NullProgress());
}

void AppendFileTail(const std::string& name, ByteBlock& block, std::size_t& size, std::size_t offset) {
  InputFile file(name);
  const std::size_t fileSize = file.Size();
  if (fileSize < offset)
    throw OverflowError("файл «" + name + "» (" + std::to_string(fileSize) + " байт) короче пропускаемого паспорта (" +
                        std::to_string(offset) + " байт)");
  const std::size_t tail = fileSize - offset;
  CheckFileSize(name, size + tail);
  if (size + tail > block.capacity()) block.Reallocate(size + tail);
  size += file.ReadAt(block.data() + size, tail, offset, NullProgress());
}

void OpenRecording(Recording& rec, const std::string& name, const BlockLoader& loader, ProgressSink& progress) {
  if (name.empty()) throw FileError("не задано имя файла");
  // The candidate starts with what a new file keeps from the previous recording (clock,
  // board, dividers, tacho channel); only a parsed candidate replaces the recording.
  Recording candidate;
  candidate.TickFrequency = rec.TickFrequency;
  candidate.BoardCode = rec.BoardCode;
  candidate.ChannelDividers = rec.ChannelDividers;
  candidate.AnalogSampleRate = rec.AnalogSampleRate;
  candidate.ChannelCounts = rec.ChannelCounts;
  candidate.InversionCount = rec.InversionCount;
  candidate.TachoChannel = rec.TachoChannel;
  candidate.FileName = name;

  std::size_t size = 0;
  ByteBlock block = loader(name, size, progress);
  candidate.AssignBlock(std::move(block), size);
  NamingFile(name, [&] { ApplyPassport(candidate); });
  rec = std::move(candidate);
}

void OpenPlainRecording(Recording& rec, const std::string& name) {
  OpenRecording(rec, name, [](const std::string& n, std::size_t& size, ProgressSink& progress) {
    return ReadWholeFile(n, size, progress);
  });
}

std::string PlainSaveTarget(const std::string& fileName) {
  if (fileName.empty())
    throw FileError("у записи нет имени файла: сохраните её командой «Сохранить как...»");
  return std::filesystem::path(fileName).replace_extension(".bld").string();
}

void SavePlainRecording(const Recording& rec, const std::string& name) {
  WriteFileAtomically(name, [&](const ChunkSink& sink) { sink(rec.Data(), rec.Size()); });
}

void JoinRecording(Recording& rec, const std::string& name) {
  std::size_t offset = 0;
  if (std::filesystem::path(name).extension() == ".bld") {
    // A joined recording's marks follow its own passport; skipping the loaded
    // recording's passport length instead would misalign them when the two differ.
    InputFile file(name);
    std::uint8_t head[10];
    const std::size_t got = file.ReadAt(head, sizeof head, 0, NullProgress());
    offset = OwnPassportLength(name, head, got, file.Size());
  }
  std::size_t size = 0;
  ByteBlock block = rec.TakeBlock(size);
  const std::size_t oldSize = size;
  try {
    AppendFileTail(name, block, size, offset);
    if ((size - rec.PassportLength) / sizeof(TIndex) > kMaxMarkCount)
      throw OverflowError("после присоединения файла «" + name + "» запись превысит предел в " +
                          std::to_string(kMaxMarkCount) + " отметок");
  } catch (...) {
    rec.AssignBlock(std::move(block), oldSize);
    throw;
  }
  rec.AssignBlock(std::move(block), size);
  rec.MarkCount = MarksIn(size - rec.PassportLength);
  rec.FileName = name;
}

void JoinWithCorrection(Recording& rec, const std::string& name) {
  const std::uint8_t tacho = rec.TachoChannel;
  const std::string tachoText = std::to_string(tacho + 1);
  const TIndex* marks = rec.Marks();
  std::int64_t last = -1;
  for (std::int64_t k = static_cast<std::int64_t>(rec.MarkCount) - 1; k >= 0; --k)
    if (marks[k].RCh() == tacho) {
      last = k;
      break;
    }
  if (last < 0)
    throw UnsupportedError("в загруженной записи нет отметок тахоканала " + tachoText +
                           ": присоединить с коррекцией нельзя");

  std::size_t fileSize = 0;
  const ByteBlock file = ReadWholeFile(name, fileSize);
  const std::size_t start = OwnPassportLength(name, file.data(), fileSize, fileSize);
  const std::uint32_t fileMarkCount = MarksIn(fileSize - start);
  const TIndex* fileMarks = reinterpret_cast<const TIndex*>(file.data() + start);
  std::uint32_t first = 0;
  while (first < fileMarkCount && fileMarks[first].RCh() != tacho) ++first;
  if (first == fileMarkCount)
    throw UnsupportedError("в файле «" + name + "» нет отметок тахоканала " + tachoText +
                           ": присоединить с коррекцией нельзя");

  const std::uint32_t kept = static_cast<std::uint32_t>(last) + 1;
  const std::uint32_t added = fileMarkCount - first - 1;
  if (static_cast<std::uint64_t>(kept) + added > kMaxMarkCount)
    throw OverflowError("после присоединения файла «" + name + "» запись превысит предел в " +
                        std::to_string(kMaxMarkCount) + " отметок");

  // The new file's counter runs on from its own start: shifting by the difference of
  // the two tacho marks puts its first tacho mark exactly on the cut. Only time stamps
  // move; the bytes of analog marks are samples and stay as they are.
  const std::uint32_t cutTicks = marks[last].Ticks;
  const std::uint32_t shift = fileMarks[first].Ticks - cutTicks;
  rec.SetMarkCount(kept + added);  // may reallocate: nothing is changed before it succeeds
  TIndex* out = rec.Marks() + kept;
  for (std::uint32_t j = first + 1; j < fileMarkCount; ++j, ++out) {
    TIndex m = fileMarks[j];
    if (m.IsTimed()) m.Ticks -= shift;
    *out = m;
  }
  rec.FileName = name;
}

}  // namespace tiprex::recording
