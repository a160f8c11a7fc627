#pragma once
// The stop window (TStopForm): a borderless, always-on-top 137 × 24 window centred on the
// main window, holding only the red button "ОСТАНОВИТЬ", through which the user ends a
// long operation at its next step. What was done before the stop remains done.
//
// ContinueFlag() is true from the showing of the window until the button is pressed; it
// is not reset when the window is hidden at the end of an operation. Each stop window
// owns its flag; it is atomic because the operation itself may run on a worker thread
// while the button is pressed on the user-interface thread.

#include <QPointer>
#include <QWidget>
#include <atomic>

#include "recording/Progress.h"

class QProgressBar;
class QPushButton;

namespace tiprex::ui {

class TStopForm : public QWidget {
  Q_OBJECT

 public:
  explicit TStopForm(QWidget* parent = nullptr);

  // Shows the window centred on `mainWindow` (on the screen when null).
  void ShowOver(QWidget* mainWindow);

  QPushButton* Button1() const { return fButton1; }  // "ОСТАНОВИТЬ"
  void Button1Click();  // ContinueFlag := false; hide

  // Whether the operation may go on; any thread.
  bool ContinueFlag() const { return fContinue.load(); }
  void SetContinueFlag(bool on) { fContinue = on; }

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow: ContinueFlag := true

 private:
  QPushButton* fButton1;
  std::atomic<bool> fContinue{true};
};

// A core operation's progress through the stop window: Cancelled() is !ContinueFlag of
// `stop`, and Report moves `bar` over its range. Called from a worker thread, Report waits
// until the bar's thread has shown the value, so the operation never runs ahead of what
// the user sees: a press of "ОСТАНОВИТЬ" is taken at the next poll, and what was done is
// what was done before it. The core reports once per 65 536 marks, so the wait costs
// little; the bar's thread must process events meanwhile (RunOffUiThread does). `bar` may
// be null; `stop` must outlive the operation.
class StopWindowProgress : public recording::ProgressSink {
 public:
  explicit StopWindowProgress(const TStopForm& stop, QProgressBar* bar = nullptr);
  void Report(double fraction) override;
  bool Cancelled() const override;

 private:
  const TStopForm& fStop;
  QPointer<QProgressBar> fBar;
};

}  // namespace tiprex::ui
