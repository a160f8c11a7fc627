#pragma once
// A computation that takes the marks of a plain load while they arrive, so that a command
// that knows before the read what it will compute (the channel statistics with the tacho
// channel named, the blade chain) needs no pass of its own over the recording afterwards.
// The load reads the file in pieces of a few MB and hands each piece's whole marks, in
// file order, to the census (MarkTally) and then to the consumer, on the same counting
// thread, while the piece is still in the cache the read filled it through.
//
// The consumer sees the file's bytes as they are, before the passport is parsed: whether
// the load succeeds, and how many marks the recording keeps, is decided afterwards. So a
// result built this way may stand for the recording only when Covers(PassportLength,
// MarkCount) holds (the census is checked the same way); otherwise (a compressed file, a
// damaged passport, an error inside the consumer) the caller computes the usual way.
//
// Writing one: derive, implement OnBegin / OnMarks (and OnEnd if something is left to do
// after the last mark), and hand it to OpenPlainRecording (recording/RecordingFiles.h).
// The load calls Start, Feed and Finish; the bookkeeping of what was seen is kept here.
//
// Cost: whatever OnMarks costs per mark, on the counting thread (a mapped load: on a
// thread of its own beside the census); with a free core it overlaps the read, on one core
// it adds to it. Thread-safety: Start and Feed are called on one thread of the load, Finish
// on the loading thread once that thread has ended, one after the other; the caller reads
// the consumer only after the load returned. An
// exception thrown by OnBegin, OnMarks or OnEnd stops the calls to this consumer (it then
// covers nothing) and is dropped; the load goes on.

#include <cstddef>
#include <cstdint>

#include "recording/TIndex.h"

namespace tiprex::recording {

class PieceConsumer {
 public:
  virtual ~PieceConsumer() = default;

  // Once, before any mark: the byte offset where the marks begin, as the file's own
  // passport length field says (0 without a passport).
  void Start(std::uint32_t markStart) {
    markStart_ = markStart;
    started_ = true;
    OnBegin(markStart);
  }
  // The next n whole marks in file order, following those handed over before.
  void Feed(const TIndex* marks, std::size_t n) {
    if (n == 0) return;
    OnMarks(marks, n);
    fed_ += n;
  }
  // After the file's last whole mark, when the whole file was read.
  void Finish() {
    OnEnd();
    finished_ = true;
  }

  // True when it was fed exactly the marks of a recording whose marks start at
  // `passportLength` and number `markCount`, to the end.
  bool Covers(std::uint32_t passportLength, std::uint64_t markCount) const noexcept {
    return started_ && finished_ && markStart_ == passportLength && fed_ == markCount;
  }
  std::uint32_t MarkStart() const noexcept { return markStart_; }
  // Marks fed so far; the index of the next mark from the first one.
  std::uint64_t Fed() const noexcept { return fed_; }

 protected:
  virtual void OnBegin(std::uint32_t markStart) = 0;
  // n > 0 marks; the first is mark number Fed() of the recording.
  virtual void OnMarks(const TIndex* marks, std::size_t n) = 0;
  virtual void OnEnd() {}

 private:
  std::uint32_t markStart_ = 0;
  std::uint64_t fed_ = 0;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace tiprex::recording
