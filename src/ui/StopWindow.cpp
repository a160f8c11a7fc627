/*
 * Implements the stop window and the progress sink that polls it. Showing the window sets the
 * continue flag, and the button clears it and hides the window. StopWindowProgress reads that flag
 * as its cancellation and moves a bar to each reported fraction, crossing to the bar's thread when
 * it is called from a worker.
 */
#include "ui/StopWindow.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tiprex::ui {

TStopForm::TStopForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      fButton1(new QPushButton(QStringLiteral("ОСТАНОВИТЬ"), this)) {
  setFixedSize(137, 24);
  fButton1->setStyleSheet(QStringLiteral("QPushButton { color: red; font-weight: bold; }"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(fButton1);
  connect(fButton1, &QPushButton::clicked, this, &TStopForm::Button1Click);
}

void TStopForm::ShowOver(QWidget* mainWindow) {
  QRect over;
  if (mainWindow != nullptr)
    over = mainWindow->frameGeometry();
  else if (const QScreen* screen = QGuiApplication::primaryScreen())
    over = screen->availableGeometry();
  // Centres the widget by placing its own rect centre on the target's. With neither a main window
  // nor a primary screen, the window shows wherever it last was.
  if (over.isValid()) move(over.center() - rect().center());
  show();
  raise();
}

void TStopForm::showEvent(QShowEvent* event) {
  // Each showing re-arms the flag, so a stop pressed during an earlier operation does not cancel
  // the next one.
  fContinue = true;
  QWidget::showEvent(event);
}

void TStopForm::Button1Click() {
  fContinue = false;
  hide();
}

StopWindowProgress::StopWindowProgress(const TStopForm& stop, QProgressBar* bar) : fStop(stop), fBar(bar) {}

void StopWindowProgress::Report(double fraction) {
  if (fBar.isNull()) return;
  QProgressBar* bar = fBar.data();
  const auto show = [bar, fraction] {
    const double span = double(bar->maximum()) - bar->minimum();
    // The fraction is clamped to 0..1 and scaled over the bar's range. With the range 0..1000,
    // 0.4567 gives lround(456.7) = 457.
    bar->setValue(bar->minimum() + int(std::lround(std::clamp(fraction, 0.0, 1.0) * span)));
  };
  if (QThread::currentThread() == bar->thread())
    show();
  else
    QMetaObject::invokeMethod(bar, show, Qt::BlockingQueuedConnection);
}

bool StopWindowProgress::Cancelled() const { return !fStop.ContinueFlag(); }

}  // namespace tiprex::ui
