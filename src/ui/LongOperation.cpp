#include "ui/LongOperation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressBar>
#include <QThread>
#include <algorithm>
#include <memory>

namespace tiprex::ui {

QueuedProgress::QueuedProgress(QProgressBar* bar) {
  if (bar) connect(this, &QueuedProgress::progress, bar, &QProgressBar::setValue, Qt::QueuedConnection);
}

void QueuedProgress::Report(double fraction) {
  const int permille = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0);
  // Only changes are sent: a core loop may report far more often than the bar can show.
  if (permille == fLast) return;
  fLast = permille;
  emit progress(permille);
}

std::exception_ptr RunOffUiThread(const std::function<void(recording::ProgressSink&)>& work,
                                  QProgressBar* bar) {
  QueuedProgress progress(bar);
  std::exception_ptr error;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    try {
      work(progress);
    } catch (...) {
      error = std::current_exception();
    }
  }));
  QEventLoop loop;
  QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  worker->start();
  loop.exec();
  worker->wait();
  // Progress reports still queued belong to this operation; deliver them now that the
  // worker has ended rather than after the caller has moved on.
  if (bar) QCoreApplication::sendPostedEvents(bar, QEvent::MetaCall);
  return error;
}

}  // namespace tiprex::ui
