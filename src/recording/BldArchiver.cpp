#include "recording/BldArchiver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "recording/Passport.h"
#include "recording/RecordingFiles.h"

namespace tiprex::recording {

namespace {

constexpr std::size_t kMarkSize = sizeof(TIndex);
constexpr std::size_t kSections = 4;
constexpr std::size_t kPassportLengthOffset = 6;
constexpr std::size_t kPassportMinimum = kPassportLengthOffset + 4;
constexpr std::size_t kMarkerRunMax = 255;
constexpr std::size_t kHighRunMax = 65535;

[[noreturn]] void Damaged() { throw CorruptFileError(kDecompressionFailed); }

}  // namespace

// ---- the dictionary ---------------------------------------------------------------------

TLzwLex::TLzwLex() {
  std::memset(fLex, 0, sizeof fLex);
  std::memset(flexstrlngth, 0, sizeof flexstrlngth);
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
  const int parent = cod < 128 ? cod : 256 + (firstCode_[cod - 128] - 128);
  const int same = Child(parent, R[k]);
  if (same < 0) {
    AddChild(parent, R[k], static_cast<std::uint8_t>(freerow));
    firstCode_[slot] = static_cast<std::uint8_t>(freerow);
  } else {
    firstCode_[slot] = static_cast<std::uint8_t>(same);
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
  if (length < kLookAhead || n < kLookAhead) Damaged();
  std::memcpy(out, s, kLookAhead);
  TLzwLex lex;
  std::size_t pos = kLookAhead;
  for (std::size_t i = kLookAhead; i < length; ++i) {
    const std::uint8_t cd = s[i];
    const std::size_t len = lex.getlength(cd);
    if (len == 0 || len > n - pos) Damaged();  // a code not assigned yet, or too many bytes
    if (lex.Full()) {
      for (std::size_t ind = 0; ind < len; ++ind) out[pos++] = lex.Getsymbol(cd, ind);
      continue;
    }
    for (std::size_t ind = 0; ind < len; ++ind) {
      const std::uint8_t* R = out + pos - kLookAhead;
      lex.Expand(lex.LongestStringCode(R), R);
      out[pos++] = lex.Getsymbol(cd, ind);
    }
  }
  if (pos != n) Damaged();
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

std::size_t EncodedBlockLength(const std::uint8_t* p, std::size_t avail, std::uint32_t& marks) {
  // Section 1 holds 16-bit values, section 2 byte pairs, section 4 pairs of words.
  static constexpr std::uint32_t kUnit[kSections] = {2, 2, 1, 4};
  std::size_t pos = 0;
  for (std::size_t s = 0; s < kSections; ++s) {
    if (avail - pos < 4) Damaged();
    const std::uint32_t len = LoadU32(p + pos);
    pos += 4;
    if (len > avail - pos || len % kUnit[s] != 0) Damaged();
    if (s == 0) marks = len / 2;
    pos += len;
  }
  if (marks < kLookAhead) Damaged();  // the Ch stream starts with a full look-ahead
  return pos;
}

namespace {

// Expands (value, run) pairs of `width`-byte values into the column at byte `offset` of
// n marks; the runs must cover exactly n marks.
void ExpandRuns(const std::uint8_t* runs, std::size_t length, std::size_t width, std::uint8_t* out,
                std::size_t offset, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t r = 0; r < length; r += 2 * width) {
    const std::size_t run = width == 1 ? runs[r + 1] : LoadU16(runs + r + 2);
    if (run > n - i) Damaged();
    for (std::size_t k = 0; k < run; ++k, ++i) std::memcpy(out + kMarkSize * i + offset, runs + r, width);
  }
  if (i != n) Damaged();
}

}  // namespace

std::size_t DecompressBlock(const std::uint8_t* block, std::size_t length, std::uint8_t* out) {
  std::uint32_t n = 0;
  if (EncodedBlockLength(block, length, n) != length) Damaged();
  const std::uint8_t* sec[kSections];
  std::uint32_t len[kSections];
  for (std::size_t s = 0, pos = 0; s < kSections; ++s) {
    len[s] = LoadU32(block + pos);
    sec[s] = block + pos + 4;
    pos += 4 + len[s];
  }
  std::vector<std::uint8_t> channels(n);
  DecodeChannels(sec[2], len[2], channels.data(), n);
  ExpandRuns(sec[1], len[1], 1, out, 1, n);
  ExpandRuns(sec[3], len[3], 2, out, 4, n);
  for (std::size_t i = 0; i < n; ++i) {
    out[kMarkSize * i] = channels[i];
    out[kMarkSize * i + 2] = sec[0][2 * i];
    out[kMarkSize * i + 3] = sec[0][2 * i + 1];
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
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({hw, jobs, 16}));
}

// Runs job(i) for i in [begin, end) on `workers` threads (the caller's among them) and
// rethrows the first exception any job threw.
template <typename Job>
void RunParallel(std::size_t begin, std::size_t end, unsigned workers, const Job& job) {
  if (workers <= 1 || end - begin <= 1) {
    for (std::size_t i = begin; i < end; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{begin};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorMutex;
  auto run = [&] {
    try {
      for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < end;) job(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(run);
  run();
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

// Maps an operation's 0..1 onto [from, to] of another sink.
class ProgressRange : public ProgressSink {
 public:
  ProgressRange(ProgressSink& inner, double from, double to) : inner_(inner), from_(from), to_(to) {}
  void Report(double fraction) override { inner_.Report(from_ + (to_ - from_) * fraction); }
  bool Cancelled() const override { return inner_.Cancelled(); }

 private:
  ProgressSink& inner_;
  double from_, to_;
};

void StopIfCancelled(const ProgressSink& progress) {
  if (progress.Cancelled()) throw Cancelled();
}

// Blocks are coded in batches of about this many input bytes: enough to keep every
// core busy, small enough to report progress and stop promptly.
constexpr std::size_t kBatchBytes = std::size_t{32} << 20;

void WriteCompressed(const std::uint8_t* data, std::size_t size, std::uint32_t passportLength,
                     const ChunkSink& sink, ProgressSink& progress) {
  sink(data, passportLength);
  const std::uint8_t* marks = data + passportLength;
  const std::size_t m = (size - passportLength) / kMarkSize;
  const std::size_t blocks = BlockCount(m);
  const std::size_t per = m / blocks;
  const std::size_t batch = std::min(blocks, std::max<std::size_t>(WorkerCount(blocks), kBatchBytes / (kMarkSize * per)));
  const unsigned workers = WorkerCount(batch);
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers(batch);
  for (auto& b : buffers) b.reset(new std::uint8_t[MaxEncodedBlockSize(per)]);
  std::vector<std::size_t> lengths(batch);
  for (std::size_t b0 = 0; b0 < blocks; b0 += batch) {
    StopIfCancelled(progress);
    const std::size_t b1 = std::min(blocks, b0 + batch);
    RunParallel(b0, b1, workers, [&](std::size_t i) {
      lengths[i - b0] = CompressBlock(marks + kMarkSize * per * i, per, buffers[i - b0].get());
    });
    for (std::size_t i = b0; i < b1; ++i) sink(buffers[i - b0].get(), lengths[i - b0]);
    progress.Report(static_cast<double>(b1) / static_cast<double>(blocks));
  }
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

ByteBlock DecompressRecording(const std::uint8_t* file, std::size_t fileSize, std::size_t& size,
                              ProgressSink& progress) {
  // A file written from a recording without a passport starts straight with a block,
  // whose first length field can never spell "RecB" (that would be over 500 million
  // marks in one block).
  std::size_t passport = 0;
  if (HasPassport(file, fileSize)) {
    if (fileSize < kPassportMinimum) Damaged();
    passport = LoadU32(file + kPassportLengthOffset);
    if (passport < kPassportMinimum || passport > fileSize) Damaged();
  }
  std::vector<BlockPlace> places;
  std::size_t total = passport;
  for (std::size_t pos = passport; pos < fileSize;) {
    std::uint32_t n = 0;
    const std::size_t length = EncodedBlockLength(file + pos, fileSize - pos, n);
    places.push_back({pos, length, total});
    total += kMarkSize * n;
    if ((total - passport) / kMarkSize > kMaxMarkCount)
      throw UnsupportedError("сжатая запись содержит больше " + std::to_string(kMaxMarkCount) + " меток");
    pos += length;
  }
  if (places.empty()) Damaged();  // cut off right after the passport

  ByteBlock block(total);
  std::memcpy(block.data(), file, passport);
  const std::size_t blocks = places.size();
  const std::size_t batch = std::max<std::size_t>(WorkerCount(blocks), blocks / 64 + 1);
  const unsigned workers = WorkerCount(batch);
  for (std::size_t b0 = 0; b0 < blocks; b0 += batch) {
    StopIfCancelled(progress);
    const std::size_t b1 = std::min(blocks, b0 + batch);
    RunParallel(b0, b1, workers, [&](std::size_t i) {
      DecompressBlock(file + places[i].in, places[i].length, block.data() + places[i].out);
    });
    const std::size_t done = places[b1 - 1].in + places[b1 - 1].length;
    progress.Report(static_cast<double>(done) / static_cast<double>(fileSize));
  }
  size = total;
  return block;
}

std::vector<std::uint8_t> DecompressRecordingBytes(const std::uint8_t* file, std::size_t fileSize,
                                                   ProgressSink& progress) {
  std::size_t size = 0;
  ByteBlock block = DecompressRecording(file, fileSize, size, progress);
  return std::vector<std::uint8_t>(block.data(), block.data() + size);
}

namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// The whole file, read in chunks so that a large one reports progress and can be
// stopped.
std::vector<std::uint8_t> ReadCompressedFile(const std::string& name, ProgressSink& progress) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw FileError("не удалось открыть файл «" + name + "»: " + ErrnoText(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw FileError("не удалось прочитать файл «" + name + "»: это не обычный файл");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  constexpr std::size_t kChunk = std::size_t{16} << 20;
  std::size_t got = 0;
  while (got < bytes.size()) {
    StopIfCancelled(progress);
    const ssize_t r = ::read(fd, bytes.data() + got, std::min(kChunk, bytes.size() - got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int err = errno;
      throw FileError("ошибка чтения файла «" + name + "»: " + ErrnoText(err));
    }
    if (r == 0) break;  // the file shrank while we read it
    got += static_cast<std::size_t>(r);
    progress.Report(static_cast<double>(got) / static_cast<double>(bytes.size()));
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

ByteBlock LoadCompressedRecording(const std::string& name, std::size_t& size, ProgressSink& progress) {
  // Reading is quick next to decoding on a local disk; give it a quarter of the bar.
  ProgressRange reading(progress, 0.0, 0.25);
  const std::vector<std::uint8_t> file = ReadCompressedFile(name, reading);
  ProgressRange decoding(progress, 0.25, 1.0);
  return DecompressRecording(file.data(), file.size(), size, decoding);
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
