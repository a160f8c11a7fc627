#include "recording/RecordingFiles.h"
#include "recording/Threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "recording/BldArchiver.h"
#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "recording/InputFile.h"
#include "recording/Passport.h"
#include "recording/RecordingFormats.h"

namespace tiprex::recording {

namespace {

void CheckFileSize(const std::string& name, std::size_t size) {
  if (size > kMaxRecordingFileSize)
    throw OverflowError("файл «" + name + "» (" + std::to_string(size) + " байт) больше предельной записи в " +
                        std::to_string(kMaxMarkCount) + " отметок");
}

// Pieces of the counting read (kCountingPiece): a few MB, so that the piece the counting
// thread works on is still in the cache the reader just filled it through, and the
// hand-over (a mutex and a wake-up per piece) costs nothing next to the copy.
// The tick lists a counting read may keep: a fortieth of the file (at least 1 MB), so
// that the load stays within the file's size + 10 % with the speed points (two doubles a
// revolution) beside the tacho channel's list. A tacho channel with fewer than one mark
// in ten keeps its list.
std::size_t TickBudget(std::size_t fileSize) { return std::max<std::size_t>(fileSize / 40, std::size_t{1} << 20); }

// Marks the counting thread hands to the census and then to the consumer at a time: 60 KB,
// well within a core's own cache.
constexpr std::size_t kMarksPerHandOver = 10240;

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

// Where the marks of a file to be joined begin: after its own passport when it has one
// (decided by content), parsed with the same checks as an open so that a damaged one is
// refused; 0 without. `head` holds the file's first `headSize` bytes: the whole file, or
// at least kMaxPassportLength bytes of it.
std::size_t JoinedMarkStart(const std::string& name, const std::uint8_t* head, std::size_t headSize,
                            std::size_t fileSize) {
  if (!HasPassport(head, headSize)) return 0;
  const auto length = PassportLengthField(head, headSize);
  if (length && *length > fileSize)
    throw OverflowError("файл «" + name + "»: паспорт повреждён: длина паспорта " + std::to_string(*length) +
                        " байт больше размера файла " + std::to_string(fileSize) + " байт");
  if (length && *length > kMaxPassportLength)
    throw OverflowError("файл «" + name + "»: паспорт повреждён: длина паспорта " + std::to_string(*length) +
                        " байт больше наибольшей возможной " + std::to_string(kMaxPassportLength) + " байт");
  PassportInfo info;
  NamingFile(name, [&] { info = ParsePassport(head, headSize); });
  return info.length;
}

// Appends `bytes` whole marks' worth of `name`'s content starting at `from` after the
// recording's last whole mark; the recording is unchanged on any error.
template <class Fill>
void AppendMarks(Recording& rec, const std::string& name, std::size_t bytes, Fill&& fill) {
  const std::size_t whole = bytes - bytes % sizeof(TIndex);
  const std::uint64_t marks = std::uint64_t{rec.MarkCount} + whole / sizeof(TIndex);
  if (marks > kMaxMarkCount)
    throw OverflowError("после присоединения файла «" + name + "» запись превысит предел в " +
                        std::to_string(kMaxMarkCount) + " отметок");
  // Right after the last whole mark: stray bytes of a partial mark never stand between.
  const std::size_t end = rec.PassportLength + sizeof(TIndex) * std::size_t{rec.MarkCount};
  std::size_t size = 0;
  ByteBlock block = rec.TakeBlock(size);
  const std::size_t oldSize = size;
  try {
    if (end + whole > block.capacity()) block.Reallocate(end + whole);
    fill(block.data() + end, whole);
  } catch (...) {
    rec.AssignBlock(std::move(block), oldSize);
    throw;
  }
  rec.AssignBlock(std::move(block), end + whole);
  rec.MarkCount = static_cast<std::uint32_t>(marks);
}

// A file to be joined, whole in memory: a ".bldx" decoded, any other read as it is; its
// marks start at `start`.
struct JoinedFile {
  ByteBlock block;
  std::size_t size = 0;
  std::size_t start = 0;
};

JoinedFile ReadJoinedFile(const std::string& name) {
  JoinedFile f;
  f.block = HasCompressedExtension(name) ? LoadCompressedRecording(name, f.size, NullProgress())
                                         : ReadWholeFile(name, f.size);
  f.start = JoinedMarkStart(name, f.block.data(), f.size, f.size);
  return f;
}

}  // namespace

ByteBlock ReadWholeFile(const std::string& name, std::size_t& size, ProgressSink& progress) {
  InputFile file(name);
  const std::size_t fileSize = file.Size();
  CheckFileSize(name, fileSize);
  ByteBlock block(fileSize);
  size = file.ReadAt(block.data(), fileSize, 0, progress);
  return block;
}

ByteBlock ReadWholeFile(const std::string& name, std::size_t& size) {
  return ReadWholeFile(name, size, NullProgress());
}

ByteBlock ReadWholeFileCounting(const std::string& name, std::size_t& size, ProgressSink& progress,
                                std::unique_ptr<MarkTally>& tally, std::size_t piece) {
  ArrivalOptions arrival;
  arrival.piece = piece;
  return ReadWholeFileCounting(name, size, progress, tally, arrival);
}

namespace {

ByteBlock ReadCounting(InputFile& file, std::size_t& size, ProgressSink& progress, std::unique_ptr<MarkTally>& tally,
                       const ArrivalOptions& arrival) {
  const std::size_t piece = arrival.piece;
  PieceConsumer* consumer = arrival.consumer;
  const std::size_t fileSize = file.Size();
  ByteBlock block(fileSize);
  std::uint8_t* const data = block.data();

  // This thread reads piece after piece and publishes how far the block is filled; the
  // counting thread feeds the whole marks of each new piece to the tally, then to the
  // consumer.
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t ready = 0;
  bool finished = false;
  std::condition_variable caughtUp;
  std::size_t handled = 0;  // bytes the counting thread is done with
  bool readerWaits = false;
  std::unique_ptr<MarkTally> counted;
  // The census and the consumer fail apart: a census that cannot keep its lists is
  // dropped and the consumer goes on, and the other way round.
  bool countingFailed = false;
  const auto guarded = [](auto&& call) noexcept {
    try {
      call();
      return true;
    } catch (...) {
      return false;
    }
  };
  std::thread counter([&] {
    std::size_t fed = 0;
    bool started = false;
    for (;;) {
      std::size_t upTo;
      bool last;
      {
        // Wake for the passport's length field first, then for at least one more mark.
        std::unique_lock lock(mutex);
        handled = fed;
        if (readerWaits) caughtUp.notify_one();
        arrived.wait(lock, [&] {
          return finished || ready >= (started ? fed + sizeof(TIndex) : kPassportLengthEnd);
        });
        upTo = ready;
        last = finished;
      }
      if (!started) {
        // The marks begin where the file's own passport says (checked by the passport
        // parse later; a length past the file leaves nothing to count).
        std::size_t start = HasPassport(data, upTo) ? PassportLengthField(data, upTo).value_or(fileSize) : 0;
        start = std::min(start, fileSize);
        countingFailed = !guarded([&] {
          counted = std::make_unique<MarkTally>(TickBudget(fileSize), static_cast<std::uint32_t>(start),
                                                arrival.tickLists);
        });
        if (consumer && !guarded([&] { consumer->Start(static_cast<std::uint32_t>(start)); })) consumer = nullptr;
        fed = start;
        started = true;
      }
      // The census and the consumer take the new marks a few thousand at a time, so that
      // the consumer finds them in the core's own cache the census just read them into.
      while (upTo >= fed + sizeof(TIndex)) {
        const std::size_t n = std::min((upTo - fed) / sizeof(TIndex), kMarksPerHandOver);
        const auto* marks = reinterpret_cast<const TIndex*>(data + fed);
        if (!countingFailed) countingFailed = !guarded([&] { counted->Feed(marks, n); });
        if (consumer && !guarded([&] { consumer->Feed(marks, n); })) consumer = nullptr;
        fed += n * sizeof(TIndex);
      }
      if (last) return;
    }
  });
  const auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    arrived.notify_one();
    counter.join();
  };
  std::size_t got = 0;
  // The read stays at most `lead` bytes ahead of the counting: when the counting thread
  // has no core of its own (one core, or a busy machine) the two take turns, and the
  // marks are counted while they are still in the cache instead of after the whole file
  // went through it. With a free core the counting keeps up and the read never waits.
  const std::size_t lead = std::max(2 * piece, std::size_t{1} << 20);
  try {
    while (got < fileSize) {
      if (got > lead) {
        std::unique_lock lock(mutex);
        if (got - handled > lead) {
          readerWaits = true;
          caughtUp.wait(lock, [&] { return got - handled <= lead; });
          readerWaits = false;
        }
      }
      const std::size_t want = std::min(std::max<std::size_t>(piece, 1), fileSize - got);
      const std::size_t n = file.ReadAt(data + got, want, got, NullProgress(), want);
      got += n;
      {
        std::lock_guard lock(mutex);
        ready = got;
      }
      arrived.notify_one();
      progress.Report(static_cast<double>(got) / static_cast<double>(fileSize));
      if (progress.Cancelled()) throw Cancelled();
      if (n < want) break;  // the file shrank while it was read
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  size = got;
  if (!countingFailed && counted) tally = std::move(counted);
  if (consumer) guarded([&] { consumer->Finish(); });
  return block;
}

// The census of `marks` marks at `m` for a mapped load: the first half on this thread, the
// second on another, `piece` marks at a time; progress and the stop are looked at here
// between pieces. Null when a tally could not keep its lists (the after-load steps count
// again), as a counting read drops its census.
std::unique_ptr<MarkTally> CountMappedMarks(const TIndex* m, std::size_t marks, std::uint32_t start,
                                            std::size_t budget, std::size_t piece, std::uint32_t tickLists,
                                            ProgressSink& progress, bool mayShare = true) {
  piece = std::max<std::size_t>(piece, 1);
  const bool split = mayShare && marks > piece && ThreadBudget() >= 2;
  const std::size_t half = split ? marks / 2 : marks;
  std::unique_ptr<MarkTally> first, second;
  try {
    first = std::make_unique<MarkTally>(split ? budget / 2 : budget, start, tickLists);
    if (split) second = std::make_unique<MarkTally>(budget - budget / 2, start, tickLists);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> secondDone{0};
  bool secondFailed = false;
  std::thread helper;
  if (split)
    helper = std::thread([&] {
      try {
        for (std::size_t i = half; i < marks && !stop.load(std::memory_order_relaxed);) {
          const std::size_t n = std::min(piece, marks - i);
          second->Feed(m + i, n);
          i += n;
          secondDone.store(i - half, std::memory_order_relaxed);
        }
      } catch (...) {
        secondFailed = true;
      }
    });
  bool firstFailed = false;
  try {
    for (std::size_t i = 0; i < half && !firstFailed;) {
      const std::size_t n = std::min(piece, half - i);
      try {
        first->Feed(m + i, n);
      } catch (const std::bad_alloc&) {
        firstFailed = true;
      }
      i += n;
      progress.Report(static_cast<double>(i + secondDone.load(std::memory_order_relaxed)) /
                      static_cast<double>(marks));
      if (progress.Cancelled()) throw Cancelled();
    }
  } catch (...) {
    stop = true;
    if (helper.joinable()) helper.join();
    throw;
  }
  if (firstFailed) stop = true;
  if (helper.joinable()) helper.join();
  progress.Report(1.0);
  if (progress.Cancelled()) throw Cancelled();
  if (firstFailed || secondFailed) return nullptr;
  if (second) {
    try {
      first->Append(std::move(*second));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return first;
}

}  // namespace

ByteBlock ReadWholeFileCounting(const std::string& name, std::size_t& size, ProgressSink& progress,
                                std::unique_ptr<MarkTally>& tally, const ArrivalOptions& arrival) {
  tally.reset();
  InputFile file(name);
  CheckFileSize(name, file.Size());
  return ReadCounting(file, size, progress, tally, arrival);
}

ByteBlock MapWholeFileCounting(const std::string& name, std::size_t& size, ProgressSink& progress,
                               std::unique_ptr<MarkTally>& tally, const ArrivalOptions& arrival) {
  tally.reset();
  InputFile file(name);
  const std::size_t fileSize = file.Size();
  CheckFileSize(name, fileSize);
  ByteBlock block = ByteBlock::MapPrivate(file.Descriptor(), fileSize);
  if (!block.data()) return ReadCounting(file, size, progress, tally, arrival);
  const std::uint8_t* data = block.data();
  // The marks begin where the file's own passport says, as for a counting read (the
  // passport parse checks it later; a length past the file leaves nothing to count).
  std::size_t start = HasPassport(data, fileSize) ? PassportLengthField(data, fileSize).value_or(fileSize) : 0;
  start = std::min(start, fileSize);
  const auto* marks = reinterpret_cast<const TIndex*>(data + start);
  const std::size_t count = (fileSize - start) / sizeof(TIndex);
  const auto census = [&](bool mayShare) {
    return CountMappedMarks(marks, count, static_cast<std::uint32_t>(start), TickBudget(fileSize),
                            arrival.piece / sizeof(TIndex), arrival.tickLists, progress, mayShare);
  };
  PieceConsumer* consumer = arrival.consumer;
  if (!consumer) {
    tally = census(true);
    size = fileSize;
    return block;
  }
  // A consumer takes every mark in file order on a thread of its own while the census
  // counts them on this one, both over the same mapped pages (with one core they take
  // turns). As for a counting read, an exception of the consumer drops it and the load
  // goes on; a stop ends the consumer's thread before the load throws.
  std::atomic<bool> stop{false};
  bool consumerFailed = false;
  std::thread feeder([&] {
    try {
      consumer->Start(static_cast<std::uint32_t>(start));
      for (std::size_t i = 0; i < count && !stop.load(std::memory_order_relaxed);) {
        const std::size_t n = std::min(kMarksPerHandOver, count - i);
        consumer->Feed(marks + i, n);
        i += n;
      }
    } catch (...) {
      consumerFailed = true;
    }
  });
  try {
    tally = census(false);
  } catch (...) {
    stop = true;
    feeder.join();
    throw;
  }
  feeder.join();
  if (!consumerFailed) {
    try {
      consumer->Finish();
    } catch (...) {
    }
  }
  size = fileSize;
  return block;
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

namespace {

// The candidate starts with what a new file keeps from the previous recording (clock,
// board, dividers, tacho channel); only a parsed candidate replaces the recording.
template <class Fill>
void OpenCandidate(Recording& rec, const std::string& name, Fill&& fill) {
  if (name.empty()) throw FileError("не задано имя файла");
  Recording candidate;
  candidate.TickFrequency = rec.TickFrequency;
  candidate.BoardCode = rec.BoardCode;
  candidate.ChannelDividers = rec.ChannelDividers;
  candidate.AnalogSampleRate = rec.AnalogSampleRate;
  candidate.ChannelCounts = rec.ChannelCounts;
  candidate.InversionCount = rec.InversionCount;
  candidate.TachoChannel = rec.TachoChannel;
  candidate.FileName = name;
  fill(candidate);
  NamingFile(name, [&] { ApplyPassport(candidate); });
  rec = std::move(candidate);
}

}  // namespace

void OpenRecording(Recording& rec, const std::string& name, const BlockLoader& loader, ProgressSink& progress) {
  OpenCandidate(rec, name, [&](Recording& candidate) {
    std::size_t size = 0;
    ByteBlock block = loader(name, size, progress);
    candidate.AssignBlock(std::move(block), size);
  });
}

void OpenPlainRecording(Recording& rec, const std::string& name, ProgressSink& progress,
                        const ArrivalOptions& arrival) {
  OpenCandidate(rec, name, [&](Recording& candidate) {
    std::size_t size = 0;
    std::unique_ptr<MarkTally> tally;
    ByteBlock block = arrival.mapFile ? MapWholeFileCounting(name, size, progress, tally, arrival)
                                      : ReadWholeFileCounting(name, size, progress, tally, arrival);
    candidate.AssignBlock(std::move(block), size);
    candidate.ArrivalTally = std::move(tally);
  });
}

std::string PlainSaveTarget(const std::string& fileName) {
  if (fileName.empty())
    throw FileError("у записи нет имени файла: сохраните её командой «Сохранить как...»");
  return std::filesystem::path(fileName).replace_extension(".bld").string();
}

void SavePlainRecording(const Recording& rec, const std::string& name, ProgressSink& progress) {
  WriteFileAtomically(name, [&](const ChunkSink& sink) {
    constexpr std::size_t kPiece = std::size_t{16} << 20;
    const std::size_t size = rec.Size();
    std::size_t at = 0;
    do {
      if (progress.Cancelled()) throw Cancelled();
      const std::size_t n = std::min(kPiece, size - at);
      sink(rec.Data() + at, n);
      at += n;
      progress.Report(size > 0 ? static_cast<double>(at) / static_cast<double>(size) : 1.0);
    } while (at < size);
  });
}

std::uint32_t JoinRecording(Recording& rec, const std::string& name) {
  std::size_t bytes = 0;
  if (HasCompressedExtension(name)) {
    const JoinedFile f = ReadJoinedFile(name);
    bytes = f.size - f.start;
    AppendMarks(rec, name, bytes,
                [&](std::uint8_t* dst, std::size_t n) { std::memcpy(dst, f.block.data() + f.start, n); });
  } else {
    InputFile file(name);
    const std::size_t fileSize = file.Size();
    CheckFileSize(name, fileSize);
    // The passport, if any, lies within the first kMaxPassportLength bytes.
    std::vector<std::uint8_t> head(std::min(fileSize, kMaxPassportLength));
    const std::size_t got = file.ReadAt(head.data(), head.size(), 0, NullProgress());
    const std::size_t start = JoinedMarkStart(name, head.data(), got, fileSize);
    bytes = fileSize - start;
    AppendMarks(rec, name, bytes, [&](std::uint8_t* dst, std::size_t n) {
      if (file.ReadAt(dst, n, start, NullProgress()) != n)
        throw FileError("файл «" + name + "» стал короче во время чтения");
    });
  }
  rec.FileName = name;
  return static_cast<std::uint32_t>(bytes % sizeof(TIndex));
}

std::uint32_t JoinWithCorrection(Recording& rec, const std::string& name) {
  const std::uint8_t tacho = rec.TachoChannel;
  const std::string tachoText = std::to_string(UserChannelOfCode(tacho));
  const TIndex* marks = rec.Marks();
  const std::uint32_t last = LastMarkOf(rec.MarkSpan(), tacho);
  if (last == rec.MarkCount)
    throw UnsupportedError("в загруженной записи нет отметок тахоканала " + tachoText +
                           ": присоединить с коррекцией нельзя");

  const JoinedFile file = ReadJoinedFile(name);
  const std::uint32_t fileMarkCount = MarksIn(file.size - file.start);
  const TIndex* fileMarks = reinterpret_cast<const TIndex*>(file.block.data() + file.start);
  const std::uint32_t first = FirstMarkOf({fileMarks, fileMarkCount}, tacho);
  if (first == fileMarkCount)
    throw UnsupportedError("в файле «" + name + "» нет отметок тахоканала " + tachoText +
                           ": присоединить с коррекцией нельзя");

  const std::uint32_t kept = last + 1;
  const std::uint32_t added = fileMarkCount - first - 1;
  if (static_cast<std::uint64_t>(kept) + added > kMaxMarkCount)
    throw OverflowError("после присоединения файла «" + name + "» запись превысит предел в " +
                        std::to_string(kMaxMarkCount) + " отметок");

  // The new file's counter runs on from its own start: shifting by the difference of
  // the two tacho marks puts its first tacho mark exactly on the cut. Only time stamps
  // move; the bytes of analog marks are samples and stay as they are.
  const std::uint32_t cutTicks = marks[last].Ticks;
  const std::uint32_t shift = ModularTicks(fileMarks[first].Ticks, cutTicks);
  rec.SetMarkCount(kept + added);  // may reallocate: nothing is changed before it succeeds
  TIndex* out = rec.Marks() + kept;
  for (std::uint32_t j = first + 1; j < fileMarkCount; ++j, ++out) {
    TIndex m = fileMarks[j];
    if (m.IsTimed()) m.Ticks -= shift;
    *out = m;
  }
  rec.FileName = name;
  return static_cast<std::uint32_t>((file.size - file.start) % sizeof(TIndex));
}

}  // namespace tiprex::recording
