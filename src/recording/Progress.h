#pragma once
// How long core operations report progress and learn that the user wants them stopped.
// The core never sees a widget: the GUI implements this and forwards to its progress
// bar and stop window; the CLI and tests pass NullProgress().
//
// Thread-safety: an operation calls Report/Cancelled from the thread it runs on, which
// may be a worker thread; implementations must marshal to their own thread.

namespace tiprex::recording {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // fraction in 0..1; called at most a few hundred times per operation.
  virtual void Report(double fraction) { (void)fraction; }
  // Polled between steps; true asks the operation to stop at the next safe point.
  virtual bool Cancelled() const { return false; }
};

inline ProgressSink& NullProgress() {
  static ProgressSink sink;
  return sink;
}

}  // namespace tiprex::recording
