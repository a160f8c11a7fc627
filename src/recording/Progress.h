#pragma once
// How long core operations report progress and learn that the user wants them stopped.
// The core never sees a widget: the GUI implements this and forwards to its progress
// bar and stop window; the CLI and tests pass NullProgress().
//
// Thread-safety: an operation calls Report/Cancelled from the thread it runs on, which
// may be a worker thread; implementations must marshal to their own thread.

#include <cstdint>

namespace tiprex::recording {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // fraction in 0..1; called at most a few thousand times per operation.
  virtual void Report(double fraction) { (void)fraction; }
  // Polled between steps; true asks the operation to stop at the next safe point.
  virtual bool Cancelled() const { return false; }
};

// The one progress cadence of every pass over the marks (scans, revolution walks, region
// edits, gate processing, channel deletions): a report whenever the pass reaches a mark in
// another block of 2^16 marks than at its last report, the first mark visited included.
// Passes that skip marks (a revolution walk reports at each revolution's opening or
// closing mark) or run backward keep the same cadence. A report is also the moment for a
// command that can be stopped to look at Cancelled(). That is a few thousand reports over
// the largest recording, and one compare per mark in the loop.
class MarkProgress {
 public:
  static constexpr unsigned kBlockBits = 16;

  MarkProgress(ProgressSink& sink, std::uint32_t markCount) noexcept
      : sink_(sink), n_(markCount == 0 ? 1.0 : static_cast<double>(markCount)) {}

  // At mark i of a forward pass: reports i / n when due; true when it reported.
  bool At(std::uint32_t i) {
    if (!Due(i)) return false;
    sink_.Report(static_cast<double>(i) / n_);
    return true;
  }
  // At mark i of a backward pass: reports 1 - i / n when due; true when it reported.
  bool AtBackward(std::uint32_t i) {
    if (!Due(i)) return false;
    sink_.Report(1.0 - static_cast<double>(i) / n_);
    return true;
  }

 private:
  bool Due(std::uint32_t i) noexcept {
    const std::uint32_t block = i >> kBlockBits;
    if (started_ && block == block_) return false;
    started_ = true;
    block_ = block;
    return true;
  }

  ProgressSink& sink_;
  double n_;
  std::uint32_t block_ = 0;
  bool started_ = false;
};

// One part [from, to] of an operation made of several passes: the pass's own 0..1 mapped
// onto it, so that the operation reports one fraction that only moves forward; a stop
// asked of the whole stops the part.
class PartProgress : public ProgressSink {
 public:
  PartProgress(ProgressSink& whole, double from, double to) noexcept : whole_(whole), from_(from), to_(to) {}
  void Report(double fraction) override {
    whole_.Report(from_ + (to_ - from_) * (fraction < 0 ? 0.0 : fraction > 1 ? 1.0 : fraction));
  }
  bool Cancelled() const override { return whole_.Cancelled(); }

 private:
  ProgressSink& whole_;
  double from_, to_;
};

inline ProgressSink& NullProgress() {
  static ProgressSink sink;
  return sink;
}

}  // namespace tiprex::recording
