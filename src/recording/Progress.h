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
  // fraction in 0..1; called at most a few hundred times per operation.
  virtual void Report(double fraction) { (void)fraction; }
  // Polled between steps; true asks the operation to stop at the next safe point.
  virtual bool Cancelled() const { return false; }
};

// For scans over the marks: reports once per 2^20 marks, often enough for a bar and rare
// enough to cost nothing in the loop.
inline void ReportEvery2To20(ProgressSink& progress, std::uint32_t i, std::uint32_t n) {
  if ((i & ((1u << 20) - 1)) == 0) progress.Report(static_cast<double>(i) / n);
}

inline ProgressSink& NullProgress() {
  static ProgressSink sink;
  return sink;
}

}  // namespace tiprex::recording
