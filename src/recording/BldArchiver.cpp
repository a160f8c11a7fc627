#include "recording/BldArchiver.h"
#include "recording/Threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "recording/InputFile.h"
#include "recording/Passport.h"
#include "recording/RecordingFiles.h"

namespace tiprex::recording {

namespace {

constexpr std::size_t kMarkSize = sizeof(TIndex);
constexpr std::size_t kSections = 4;
constexpr std::size_t kPassportMinimum = kPassportLengthEnd;
constexpr std::size_t kMarkerRunMax = 255;
constexpr std::size_t kHighRunMax = 65535;

// Every damage is refused with the one text, followed by what was found wrong.
[[noreturn]] void Damaged(const std::string& reason) {
  throw CorruptFileError(std::string(kDecompressionFailed) + ": " + reason);
}

}  // namespace

// ---- the dictionary ---------------------------------------------------------------------

TLzwLex::TLzwLex() {
  std::memset(fLex, 0, sizeof fLex);
  std::memset(flexstrlngth, 0, sizeof flexstrlngth);
  std::memset(node_, 0, sizeof node_);
  std::memset(edges_, 0xFF, sizeof edges_);
}

int TLzwLex::Child(int node, std::uint8_t byte) const noexcept {
  const std::uint32_t key = static_cast<std::uint32_t>(node) << 8 | byte;
  for (std::uint32_t h = (key * 2654435761u) >> 23;; h = (h + 1) % kHashSlots) {
    const std::uint32_t e = edges_[h];
    if (e == kNone) return -1;
    if (e >> 8 == key) return static_cast<int>(e & 0xFF);
  }
}

void TLzwLex::AddChild(int node, std::uint8_t byte, std::uint8_t code) noexcept {
  const std::uint32_t key = static_cast<std::uint32_t>(node) << 8 | byte;
  std::uint32_t h = (key * 2654435761u) >> 23;
  while (edges_[h] != kNone) h = (h + 1) % kHashSlots;
  edges_[h] = key << 8 | code;
}

std::uint8_t TLzwLex::Longest(const std::uint8_t* R, int lastCode) const noexcept {
  std::uint8_t best = R[0];
  int node = R[0];
  // Codes along the walk only grow (a prefix was always assigned before its
  // extensions), so the first code past lastCode ends the walk.
  for (std::size_t L = 2; L < kLookAhead; ++L) {
    const int code = Child(node, R[L - 1]);
    if (code < 0 || code > lastCode) break;
    if (R[L] != 0) best = static_cast<std::uint8_t>(code);
    node = 256 + (code - 128);
  }
  return best;
}

void TLzwLex::Expand(std::uint8_t cod, const std::uint8_t* R) noexcept {
  const std::size_t k = getlength(cod);
  if (freerow > 255 || k >= kLookAhead) return;
  const std::size_t slot = freerow - 128u;
  for (std::size_t i = 0; i < k; ++i) fLex[slot][i] = Getsymbol(cod, i);
  fLex[slot][k] = R[k];
  flexstrlngth[slot] = static_cast<std::uint8_t>(k + 1);
  if (k == 0) {
    // cod is a ring byte of 128 or more that names no string yet (only a damaged or
    // foreign file puts such bytes in the decoder's ring): a one-byte string, whose
    // node is that of the literal.
    node_[slot] = R[0];
  } else {
    const int parent = cod < 128 ? cod : node_[cod - 128];
    const int same = Child(parent, R[k]);
    if (same < 0) AddChild(parent, R[k], static_cast<std::uint8_t>(freerow));
    node_[slot] = static_cast<std::uint16_t>(256 + ((same < 0 ? freerow : same) - 128));
  }
  ++freerow;
}

// ---- the Ch column ----------------------------------------------------------------------

namespace {

// c holds n column bytes followed by at least kLookAhead zero bytes: the writer's ring
// is filled with zeros once the column runs out.
std::size_t EncodePadded(const std::uint8_t* c, std::size_t n, std::uint8_t* out) {
  TLzwLex lex;
  std::size_t s = 0;
  std::size_t p = 0;
  for (; p < kLookAhead; ++p) {
    lex.Expand(lex.LongestStringCode(c + p), c + p);
    out[s++] = c[p];
  }
  while (p + kLookAhead < n) {
    const std::uint8_t cd = lex.LongestStringCode_cut(c + p);
    out[s++] = cd;
    const std::size_t len = lex.getlength(cd);
    if (lex.Full()) {
      p += len;
      continue;
    }
    for (std::size_t i = 0; i < len; ++i, ++p) lex.Expand(lex.LongestStringCode(c + p), c + p);
  }
  for (; p < n; ++p) out[s++] = c[p];
  return s;
}

}  // namespace

std::size_t EncodeChannels(const std::uint8_t* c, std::size_t n, std::uint8_t* out) {
  std::vector<std::uint8_t> padded(n + kLookAhead, 0);
  std::memcpy(padded.data(), c, n);
  return EncodePadded(padded.data(), n, out);
}

void DecodeChannels(const std::uint8_t* s, std::size_t length, std::uint8_t* out, std::size_t n) {
  if (length < kLookAhead || n < kLookAhead) Damaged("поток каналов короче 12 байт");
  std::memcpy(out, s, kLookAhead);
  TLzwLex lex;
  std::size_t pos = kLookAhead;
  for (std::size_t i = kLookAhead; i < length; ++i) {
    const std::uint8_t cd = s[i];
    const std::size_t len = lex.getlength(cd);
    if (len == 0) Damaged("поток каналов: код " + std::to_string(cd) + " ещё не в словаре (байт " + std::to_string(i) + ")");
    if (len > n - pos) Damaged("поток каналов длиннее " + std::to_string(n) + " отметок");
    if (lex.Full()) {
      if (cd < 128)
        out[pos++] = cd;
      else
        for (std::size_t ind = 0; ind < len; ++ind) out[pos++] = lex.fLex[cd - 128][ind];
      continue;
    }
    for (std::size_t ind = 0; ind < len; ++ind) {
      const std::uint8_t* R = out + pos - kLookAhead;
      lex.Expand(lex.LongestStringCode(R), R);
      out[pos++] = lex.Getsymbol(cd, ind);
    }
  }
  if (pos != n) Damaged("поток каналов даёт " + std::to_string(pos) + " отметок вместо " + std::to_string(n));
}

// ---- blocks ---------------------------------------------------------------------------

std::size_t CompressBlock(const std::uint8_t* marks, std::size_t n, std::uint8_t* out) {
  std::uint8_t* w = out;
  auto lengthField = [&w]() {
    std::uint8_t* field = w;
    w += 4;
    return field;
  };
  auto close = [&w](std::uint8_t* field) {
    StoreU32(field, static_cast<std::uint32_t>(w - field - 4));
  };

  std::uint8_t* f = lengthField();
  for (std::size_t i = 0; i < n; ++i) {
    w[0] = marks[kMarkSize * i + 2];
    w[1] = marks[kMarkSize * i + 3];
    w += 2;
  }
  close(f);

  f = lengthField();
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t v = marks[kMarkSize * i + 1];
    std::size_t run = 1;
    while (i + run < n && run < kMarkerRunMax && marks[kMarkSize * (i + run) + 1] == v) ++run;
    w[0] = v;
    w[1] = static_cast<std::uint8_t>(run);
    w += 2;
    i += run;
  }
  close(f);

  f = lengthField();
  std::vector<std::uint8_t> column(n + kLookAhead, 0);
  for (std::size_t i = 0; i < n; ++i) column[i] = marks[kMarkSize * i];
  w += EncodePadded(column.data(), n, w);
  close(f);

  f = lengthField();
  for (std::size_t i = 0; i < n;) {
    const std::uint16_t v = LoadU16(marks + kMarkSize * i + 4);
    std::size_t run = 1;
    while (i + run < n && run < kHighRunMax && LoadU16(marks + kMarkSize * (i + run) + 4) == v) ++run;
    StoreU16(w, v);
    StoreU16(w + 2, static_cast<std::uint16_t>(run));
    w += 4;
    i += run;
  }
  close(f);
  return static_cast<std::size_t>(w - out);
}

namespace {

// The four length fields of the block at the current position, read through `field(pos)`
// (the u32 at pos bytes into the block) and checked against the `avail` bytes there.
template <class Field>
std::size_t BlockLengthFromFields(const Field& field, std::size_t avail, std::uint32_t& marks) {
  // Section 1 holds 16-bit values, section 2 byte pairs, section 4 pairs of words.
  static constexpr std::uint32_t kUnit[kSections] = {2, 2, 1, 4};
  std::size_t pos = 0;
  for (std::size_t s = 0; s < kSections; ++s) {
    const std::string section = "раздел " + std::to_string(s + 1);
    if (avail - pos < 4) Damaged(section + ": поле длины за концом файла");
    const std::uint32_t len = field(pos);
    pos += 4;
    if (len > avail - pos)
      Damaged(section + " длиной " + std::to_string(len) + " байт выходит за конец файла");
    if (len % kUnit[s] != 0)
      Damaged(section + ": длина " + std::to_string(len) + " не кратна " + std::to_string(kUnit[s]));
    if (s == 0) marks = len / 2;
    pos += len;
  }
  // The Ch stream starts with a full look-ahead.
  if (marks < kLookAhead) Damaged("в блоке " + std::to_string(marks) + " отметок, меньше 12");
  return pos;
}

}  // namespace

std::size_t EncodedBlockLength(const std::uint8_t* p, std::size_t avail, std::uint32_t& marks) {
  return BlockLengthFromFields([p](std::size_t pos) { return LoadU32(p + pos); }, avail, marks);
}

namespace {

// The runs of (value, run) pairs of `width`-byte values must cover exactly n marks.
void CheckRuns(const std::uint8_t* runs, std::size_t length, std::size_t width, std::size_t n, int section) {
  std::size_t covered = 0;
  for (std::size_t r = 0; r < length; r += 2 * width) covered += width == 1 ? runs[r + 1] : LoadU16(runs + r + 2);
  if (covered != n)
    Damaged("серии раздела " + std::to_string(section) + " покрывают " + std::to_string(covered) +
            " отметок вместо " + std::to_string(n));
}

}  // namespace

std::size_t DecompressBlock(const std::uint8_t* block, std::size_t length, std::uint8_t* out) {
  std::uint32_t n = 0;
  if (EncodedBlockLength(block, length, n) != length) Damaged("разделы блока не заполняют его длину");
  const std::uint8_t* sec[kSections];
  std::uint32_t len[kSections];
  for (std::size_t s = 0, pos = 0; s < kSections; ++s) {
    len[s] = LoadU32(block + pos);
    sec[s] = block + pos + 4;
    pos += 4 + len[s];
  }
  CheckRuns(sec[1], len[1], 1, n, 2);
  CheckRuns(sec[3], len[3], 2, n, 4);
  std::vector<std::uint8_t> channels(n);
  DecodeChannels(sec[2], len[2], channels.data(), n);

  // One pass writing whole marks. The runs were checked to cover exactly n marks, so
  // a run with marks left always lies ahead (runs of length 0 are skipped).
  const std::uint8_t* low = sec[0];
  const std::uint8_t* markerRun = sec[1];
  const std::uint8_t* highRun = sec[3];
  std::uint32_t markerLeft = 0, highLeft = 0;
  std::uint8_t marker = 0, highLo = 0, highHi = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (markerLeft == 0) {
      marker = markerRun[0];
      markerLeft = markerRun[1];
      markerRun += 2;
    }
    while (highLeft == 0) {
      highLo = highRun[0];
      highHi = highRun[1];
      highLeft = LoadU16(highRun + 2);
      highRun += 4;
    }
    --markerLeft;
    --highLeft;
    std::uint8_t* o = out + kMarkSize * i;
    o[0] = channels[i];
    o[1] = marker;
    o[2] = low[2 * i];
    o[3] = low[2 * i + 1];
    o[4] = highLo;
    o[5] = highHi;
  }
  return kMarkSize * n;
}

std::uint32_t BlockCount(std::uint64_t m) {
  const std::uint64_t n = 2 * m / 6141;
  for (std::uint64_t f = n; f >= 2; --f)
    if (m % f == 0) return static_cast<std::uint32_t>(f);
  return 1;
}

// ---- whole recordings -------------------------------------------------------------------

namespace {

unsigned WorkerCount(std::size_t jobs) {
  return static_cast<unsigned>(std::min<std::size_t>({ThreadBudget(), jobs, 16}));
}

void StopIfCancelled(const ProgressSink& progress) {
  if (progress.Cancelled()) throw Cancelled();
}

// Runs work(i, slot) for every block i on worker threads and hands the finished
// blocks to deliver(i, slot) on the calling thread, in block order. slot = i % window:
// block i is started only once block i - window has been delivered, so `window` slots
// of memory suffice. The calling thread reports progress and polls for cancellation
// while it waits. There is no barrier between groups of blocks: a worker that the
// system deschedules holds up at most the window, not every other worker.
//
// A block whose work throws ends the run with the first such block's error, whichever
// thread got there first: the blocks before it are still done and delivered, none after
// it is begun. So a file damaged in several blocks is reported at the same block (its
// first) every time, as a single thread reports it.
template <typename Work, typename Deliver>
void RunOrdered(std::size_t count, std::size_t window, ProgressSink& progress, const Work& work,
                const Deliver& deliver) {
  const auto report = [&](std::size_t delivered) {
    if (delivered == count || delivered % std::max<std::size_t>(1, count / 200) == 0)
      progress.Report(static_cast<double>(delivered) / static_cast<double>(count));
  };
  StopIfCancelled(progress);
  const unsigned workers = WorkerCount(count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      StopIfCancelled(progress);
      work(i, i % window);
      deliver(i, i % window);
      report(i + 1);
    }
    return;
  }

  std::mutex mutex;
  std::condition_variable workerWake, callerWake;
  std::vector<char> ready(window, 0);
  std::size_t next = 0, delivered = 0;
  bool halt = false;                  // the caller gave up (cancelled, deliver threw, or done)
  std::size_t firstBad = count;       // the first block whose work threw
  std::exception_ptr blockError, callerError;
  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (halt || next == count || next > firstBad) return;
        i = next++;
        workerWake.wait(lock, [&] { return halt || i < delivered + window; });
        if (halt || i > firstBad) return;
      }
      try {
        work(i, i % window);
      } catch (...) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (i < firstBad) firstBad = i, blockError = std::current_exception();
        }
        callerWake.notify_one();
        workerWake.notify_all();
        return;
      }
      bool awaited;  // the caller sleeps only on the oldest undelivered block
      {
        std::lock_guard<std::mutex> lock(mutex);
        ready[i % window] = 1;
        awaited = i == delivered;
      }
      if (awaited) callerWake.notify_one();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  try {
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(worker);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        callerWake.wait_for(lock, std::chrono::milliseconds(50), [&] {
          return delivered == firstBad || delivered == count || ready[delivered % window];
        });
        // Every block before the first bad one is delivered: that one's error is the run's.
        if (delivered == firstBad || delivered == count) break;
        if (!ready[delivered % window]) {
          lock.unlock();
          if (progress.Cancelled()) throw Cancelled();
          continue;
        }
      }
      deliver(delivered, delivered % window);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ready[delivered % window] = 0;
        ++delivered;
      }
      workerWake.notify_all();
      report(delivered);
      if (progress.Cancelled()) throw Cancelled();
    }
  } catch (...) {
    callerError = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    halt = true;
  }
  workerWake.notify_all();
  for (auto& t : threads) t.join();
  if (callerError) std::rethrow_exception(callerError);
  if (blockError) std::rethrow_exception(blockError);
}

// Encoded blocks wait for their turn to be written in a window of about this many
// input bytes: enough to keep every core busy, little next to the recording.
constexpr std::size_t kWindowBytes = std::size_t{4} << 20;

void WriteCompressed(const std::uint8_t* data, std::size_t size, std::uint32_t passportLength,
                     const ChunkSink& sink, ProgressSink& progress) {
  sink(data, passportLength);
  const std::uint8_t* marks = data + passportLength;
  const std::size_t m = (size - passportLength) / kMarkSize;
  const std::size_t blocks = BlockCount(m);
  const std::size_t per = m / blocks;
  const std::size_t window =
      std::min(blocks, std::max<std::size_t>(4 * WorkerCount(blocks), kWindowBytes / (kMarkSize * per)));
  // Uninitialised: a worst-case buffer is 1.5 times its block, and only what the
  // coder writes is ever touched.
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers(window);
  for (auto& b : buffers) b.reset(new std::uint8_t[MaxEncodedBlockSize(per)]);
  std::vector<std::size_t> lengths(window);
  RunOrdered(
      blocks, window, progress,
      [&](std::size_t i, std::size_t slot) {
        lengths[slot] = CompressBlock(marks + kMarkSize * per * i, per, buffers[slot].get());
      },
      [&](std::size_t, std::size_t slot) { sink(buffers[slot].get(), lengths[slot]); });
}

struct BlockPlace {
  std::size_t in;      // offset of the encoded block in the file
  std::size_t length;  // its encoded length
  std::size_t out;     // offset of its marks in the recording block
};

}  // namespace

void CheckCompressible(const std::uint8_t* data, std::size_t size, std::uint32_t passportLength) {
  if (passportLength > 0 &&
      (passportLength > size || passportLength < kPassportMinimum || !HasPassport(data, size) ||
       LoadU32(data + kPassportLengthOffset) != passportLength))
    throw UnsupportedError("паспорт записи (" + std::to_string(passportLength) +
                           " байт) не опознаётся по «RecBld» и полю длины: сжатая запись его потеряла бы");
  const std::size_t m = (size - passportLength) / kMarkSize;
  if (m / BlockCount(m) < kMinBlockMarks)
    throw UnsupportedError("нельзя сохранить сжатой запись из " + std::to_string(m) +
                           " меток: нужно не менее " + std::to_string(kMinBlockMarks));
  const std::uint8_t* marks = data + passportLength;
  for (std::size_t i = 0; i < m; ++i)
    if (marks[kMarkSize * i] >= 128)
      throw UnsupportedError("нельзя сохранить сжатой запись с флагом в старшем бите канала (метка " +
                             std::to_string(i) + ", байт канала " + std::to_string(marks[kMarkSize * i]) + ")");
}

std::vector<std::uint8_t> CompressRecordingBytes(const std::uint8_t* data, std::size_t size,
                                                 std::uint32_t passportLength, ProgressSink& progress) {
  CheckCompressible(data, size, passportLength);
  std::vector<std::uint8_t> out;
  out.reserve(size / 2);  // recorded marks shrink to about a third; growth copies
  WriteCompressed(data, size, passportLength,
                  [&out](const void* p, std::size_t n) {
                    auto* b = static_cast<const std::uint8_t*>(p);
                    out.insert(out.end(), b, b + n);
                  },
                  progress);
  return out;
}

namespace {

// The bytes of a .bldx, in memory or in a file read piece by piece (never whole).
class CompressedSource {
 public:
  CompressedSource(const std::uint8_t* bytes, std::size_t size) noexcept : bytes_(bytes), size_(size) {}
  explicit CompressedSource(InputFile& file) noexcept : file_(&file), size_(file.Size()) {}

  std::size_t Size() const noexcept { return size_; }
  // The bytes [offset, offset + n), which lie within Size(): in place when in memory,
  // else read into `buffer`.
  const std::uint8_t* Bytes(std::size_t offset, std::size_t n, std::vector<std::uint8_t>& buffer) const {
    // In memory unless a file was given: an empty input has no bytes (a null pointer) and
    // must not be taken for a file.
    if (!file_) return bytes_ ? bytes_ + offset : bytes_;
    buffer.resize(n);
    if (file_->ReadAt(buffer.data(), n, offset, NullProgress()) != n)
      throw FileError("файл «" + file_->Name() + "» стал короче во время чтения");
    return buffer.data();
  }
  std::uint32_t U32(std::size_t offset) const {
    if (!file_) return LoadU32(bytes_ + offset);
    std::uint8_t b[4];
    if (file_->ReadAt(b, 4, offset, NullProgress()) != 4)
      throw FileError("файл «" + file_->Name() + "» стал короче во время чтения");
    return LoadU32(b);
  }
  // "файл «NAME», " for the messages of a file.
  std::string Where() const { return file_ ? "файл «" + file_->Name() + "», " : std::string(); }

 private:
  const std::uint8_t* bytes_ = nullptr;
  InputFile* file_ = nullptr;
  std::size_t size_ = 0;
};

// Runs f; a damage found there is reported with where it lies: the file, the block
// (counted from 1) and the block's offset in the file.
template <class F>
auto InBlock(const CompressedSource& src, std::size_t block, std::size_t offset, F&& f) {
  try {
    return f();
  } catch (const CorruptFileError& e) {
    const std::string prefix = std::string(kDecompressionFailed) + ": ";
    std::string reason = e.what();
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    throw CorruptFileError(prefix + src.Where() + "блок " + std::to_string(block + 1) + " (байт " +
                           std::to_string(offset) + "): " + reason);
  }
}

ByteBlock Decode(const CompressedSource& src, std::size_t& size, ProgressSink& progress) {
  const std::size_t fileSize = src.Size();
  const std::string where = src.Where();
  std::vector<std::uint8_t> buffer;
  // A file written from a recording without a passport starts straight with a block,
  // whose first length field can never spell "RecB" (that would be over 500 million
  // marks in one block).
  std::size_t passport = 0;
  const std::uint8_t* head = src.Bytes(0, std::min(fileSize, kPassportMinimum), buffer);
  if (HasPassport(head, std::min(fileSize, kPassportMinimum))) {
    if (fileSize < kPassportMinimum) Damaged(where + "паспорт: поле длины за концом файла");
    passport = LoadU32(head + kPassportLengthOffset);
    if (passport < kPassportMinimum || passport > fileSize)
      Damaged(where + "паспорт: длина " + std::to_string(passport) + " байт вне 10.." + std::to_string(fileSize));
  }

  // Where each block lies, from its length fields alone (four small reads per block of a
  // file), so that the recording is allocated once and no block is held longer than it
  // takes to decode it.
  std::vector<BlockPlace> places;
  std::size_t total = passport;
  for (std::size_t pos = passport; pos < fileSize;) {
    std::uint32_t n = 0;
    const std::size_t length = InBlock(src, places.size(), pos, [&] {
      return BlockLengthFromFields([&](std::size_t at) { return src.U32(pos + at); }, fileSize - pos, n);
    });
    places.push_back({pos, length, total});
    total += kMarkSize * n;
    if ((total - passport) / kMarkSize > kMaxMarkCount)
      throw UnsupportedError("сжатая запись содержит больше " + std::to_string(kMaxMarkCount) + " меток");
    pos += length;
    StopIfCancelled(progress);
  }
  if (places.empty()) Damaged(where + "после паспорта нет ни одного блока");

  ByteBlock block(total);
  block.AdviseHugePages();
  std::memcpy(block.data(), src.Bytes(0, passport, buffer), passport);
  const std::size_t window = std::min<std::size_t>(places.size(), 4 * WorkerCount(places.size()));
  std::vector<std::vector<std::uint8_t>> buffers(window);
  RunOrdered(
      places.size(), window, progress,
      [&](std::size_t i, std::size_t slot) {
        const BlockPlace& place = places[i];
        InBlock(src, i, place.in, [&] {
          return DecompressBlock(src.Bytes(place.in, place.length, buffers[slot]), place.length,
                                 block.data() + place.out);
        });
      },
      [](std::size_t, std::size_t) {});
  size = total;
  return block;
}

}  // namespace

ByteBlock DecompressRecording(const std::uint8_t* file, std::size_t fileSize, std::size_t& size,
                              ProgressSink& progress) {
  return Decode(CompressedSource(file, fileSize), size, progress);
}

std::vector<std::uint8_t> DecompressRecordingBytes(const std::uint8_t* file, std::size_t fileSize,
                                                   ProgressSink& progress) {
  std::size_t size = 0;
  ByteBlock block = DecompressRecording(file, fileSize, size, progress);
  return std::vector<std::uint8_t>(block.data(), block.data() + size);
}

ByteBlock LoadCompressedRecording(const std::string& name, std::size_t& size, ProgressSink& progress) {
  InputFile file(name);
  // Refused before a byte is read: no recording within the mark limit compresses to more.
  if (file.Size() > kMaxCompressedFileSize)
    throw OverflowError("файл «" + name + "» (" + std::to_string(file.Size()) +
                        " байт) больше предельной сжатой записи в " + std::to_string(kMaxMarkCount) + " отметок");
  return Decode(CompressedSource(file), size, progress);
}

void SaveCompressedRecording(const Recording& rec, const std::string& name, ProgressSink& progress) {
  try {
    CheckCompressible(rec.Data(), rec.Size(), rec.PassportLength);
  } catch (const UnsupportedError& e) {
    throw UnsupportedError("файл «" + name + "» не сохранён: " + e.what());
  }
  WriteFileAtomically(name, [&](const ChunkSink& sink) {
    WriteCompressed(rec.Data(), rec.Size(), rec.PassportLength, sink, progress);
  });
}

}  // namespace tiprex::recording
