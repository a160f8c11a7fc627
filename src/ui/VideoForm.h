#pragma once
// "Аналоговый сигнал": the analog inputs 40..43 of one window of at most 513 marks,
// plotted against time in seconds on a blue field, with the tacho marks of the same
// window as narrow black pulses; "--->" and "<---" step through the recording.
//
// The window is made once and kept for the run; WindowStart survives closing, reopening
// and loading another recording, and only the two buttons change it. The layout of the
// points is the core's (PlotAnalogWindow); the window only draws them. A recording
// without an analog sampling frequency gets a message in place of the chart, whose axes
// go back to their empty ranges (nothing of another recording stays on them).
//
// In the program the view follows the session (Follow): it shows the session's recording
// and forgets the window it plotted when a change touched the analog inputs or the tacho
// marks, or reordered the marks.
//
// Cost: at most 513 marks per step, replotted from scratch (queued replot).
// Thread-safety: UI thread only; reads the recording it is given, never changes it.

#include <QDialog>
#include <cstdint>

#include "analysis/AnalogView.h"
#include "analysis/EditEffect.h"
#include "recording/Recording.h"

class QCustomPlot;
class QLabel;
class QPushButton;

namespace tiprex::ui {

class Session;

class TVideoForm : public QDialog {
  Q_OBJECT
 public:
  explicit TVideoForm(QWidget* parent = nullptr);

  // The recording shown at the next showing or step; nullptr shows nothing.
  void SetRecording(const recording::Recording* rec) { fRec = rec; }
  // Shows `session`'s recording from now on and follows its changes.
  void Follow(const Session& session);

  std::int32_t WindowStart() const { return fWindowStart; }
  void SetWindowStart(std::int32_t start) { fWindowStart = start; }
  // The window last plotted.
  const analysis::AnalogWindow& Window() const { return fWindow; }

  void FormShow();      // prepares and plots the current window
  void Button1Click();  // "--->"
  void Button2Click();  // "<---"
  void PlotWindow();

  QCustomPlot* Chart1() const { return fChart1; }      // inputs 40..43 and the tacho indicator
  QPushButton* Button1() const { return fButton1; }    // "--->": Button1Click
  QPushButton* Button2() const { return fButton2; }    // "<---": Button2Click
  QLabel* MessageLabel() const { return fMessage; }    // why nothing is drawn

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  void ClearSeries();
  void OnChanged(const analysis::EditEffect& effect);

  const recording::Recording* fRec = nullptr;
  std::int32_t fWindowStart = 0;
  analysis::AnalogWindow fWindow;
  QCustomPlot* fChart1;
  QPushButton* fButton1;
  QPushButton* fButton2;
  QLabel* fMessage;
};

}  // namespace tiprex::ui
