#pragma once
// Long operations (loading, saving, joining, later the long editing commands) run on a
// worker thread while the user-interface thread keeps processing events: the window
// repaints, the progress bar moves. The caller waits in a local event loop, so the code
// after RunOffUiThread sees the finished result just as with a direct call.
//
// Thread-safety: call from the UI thread only. While `work` runs the caller must keep
// everything `work` touches away from other code (the main window disables its menu).

#include <QObject>
#include <exception>
#include <functional>

#include "recording/Progress.h"

class QProgressBar;

namespace tiprex::ui {

// Progress of a core operation forwarded to a progress bar (range 0..1000) through a
// queued signal, so that Report may be called from the worker thread.
class QueuedProgress : public QObject, public recording::ProgressSink {
  Q_OBJECT
 public:
  explicit QueuedProgress(QProgressBar* bar);
  void Report(double fraction) override;

 signals:
  void progress(int permille);

 private:
  int fLast = -1;
};

// Runs `work` on a new thread and returns when it has finished, processing the UI
// thread's events meanwhile. An exception thrown by `work` is returned, not thrown.
std::exception_ptr RunOffUiThread(const std::function<void(recording::ProgressSink&)>& work,
                                  QProgressBar* bar);

}  // namespace tiprex::ui
