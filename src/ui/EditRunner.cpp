#include "ui/EditRunner.h"

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "controls/NumericEdits.h"
#include "ui/ChannelCommands.h"
#include "ui/ChannelTable.h"
#include "ui/InversionCommands.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/ParamDlg.h"
#include "ui/ShiftDlg.h"
#include "ui/StatisticsView.h"
#include "ui/StopWindow.h"
#include "ui/TachoCommands.h"

namespace tiprex::ui {

namespace {

constexpr const char* kAnalogRowRefused = "Выберите в таблице канал 1–34: аналоговый вход не содержит отметок времени";

// Progress of a stoppable removal. Each report waits until the bar shows it, so the
// removal never runs ahead of what the user sees: a press of "ОСТАНОВИТЬ" is taken at the
// next poll and the marks removed are the ones before it. The core reports once per
// 65 536 marks, so the wait costs little.
class StopWindowSink : public recording::ProgressSink {
 public:
  StopWindowSink(QProgressBar* bar, const TStopForm& stop) : fBar(bar), fStop(stop) {}

  void Report(double fraction) override {
    const int value = fBar->minimum() + int(std::lround(std::clamp(fraction, 0.0, 1.0) *
                                                        (double(fBar->maximum()) - fBar->minimum())));
    if (QThread::currentThread() == fBar->thread())
      fBar->setValue(value);
    else
      QMetaObject::invokeMethod(fBar, [bar = fBar, value] { bar->setValue(value); }, Qt::BlockingQueuedConnection);
  }
  bool Cancelled() const override { return !fStop.ContinueFlag(); }

 private:
  QProgressBar* fBar;
  const TStopForm& fStop;
};

}  // namespace

TEditRunner::TEditRunner(TMain& main) : QObject(&main), fMain(main), fShiftDlg(new TShiftDlgFrm(&main)) {
  setObjectName(QStringLiteral("EditRunner"));
}

int TEditRunner::SelectedRow() const { return fMain.StringGrid()->SelectedRow(); }

std::optional<std::uint8_t> TEditRunner::TimedCode(int row) const {
  if (row >= TChannelGrid::kFirstAnalogRow) {
    ShowMessage(&fMain, QString::fromUtf8(kAnalogRowRefused));
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(TChannelGrid::CodeOfRow(row));
}

analysis::EditSettings TEditRunner::Settings() const {
  analysis::EditSettings s;
  s.diameterMm = fMain.Params().reDiametr;
  s.degrees = fMain.Params().reXScale;
  s.timeAxis = fMain.Params().TachoInTime;
  return s;
}

bool TEditRunner::Ask(const std::string& question) const {
  return AskQuestion(&fMain, QString::fromStdString(question));
}

std::optional<double> TEditRunner::AskShift() {
  if (!fShiftDlg->Ask(fMain.Params().reXScale)) return std::nullopt;
  try {
    return fShiftDlg->ShiftEd()->GetFloatNum();
  } catch (const controls::ConversionError& e) {
    ShowMessage(&fMain, QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

void TEditRunner::Run(const analysis::EditStep& step, int row, bool stoppable) {
  const analysis::EditSettings settings = Settings();
  const double timeOrigin = fMain.TimeOrigin();
  analysis::EditOutcome outcome;
  if (stoppable) fMain.StopForm().ShowOver(&fMain);
  const bool done = fMain.RunLong([&](recording::ProgressSink& progress) {
    if (stoppable) {
      StopWindowSink stop(fMain.ProgrBar(), fMain.StopForm());
      outcome = analysis::RunEditCommand(fMain.Rec(), step, settings, timeOrigin, stop);
    } else {
      outcome = analysis::RunEditCommand(fMain.Rec(), step, settings, timeOrigin, progress);
    }
  });
  if (stoppable) fMain.StopForm().hide();
  if (done) {
    Apply(outcome, row);
    return;
  }
  // The command stopped where its error arose; the table shows the counts as they are.
  fMain.RefreshView();
}

void TEditRunner::Apply(const analysis::EditOutcome& outcome, int row) {
  {
    // PlotTachoSpeed walks the whole recording: the wait cursor stays until the view is
    // up to date.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    if (outcome.leaveStatistics) LeaveStatistics();
    if (outcome.clearStatistics) ClearStatistics();
    if (outcome.plotTachoSpeed) fMain.PlotTachoSpeed();
    if (outcome.refreshView) fMain.RefreshView();
    if (outcome.redoRowStatistics) RedoRowStatistics(row);
    if (outcome.removeRowHistogram) RemoveRowHistogram(row);
  }
  if (!outcome.message.empty()) ShowMessage(&fMain, QString::fromStdString(outcome.message));
}

void TEditRunner::LeaveStatistics() { fMain.LeaveStatisticsView(); }
void TEditRunner::ClearStatistics() { fMain.StatsView().ClearChannelHistograms(); }
void TEditRunner::RedoRowStatistics(int row) { fMain.StatsView().ShowRow(row); }
void TEditRunner::RemoveRowHistogram(int row) { fMain.StatsView().RemoveRow(row); }

void InstallEditCommands(TMain& main) {
  auto* runner = new TEditRunner(main);
  new TTachoCommands(main, *runner);
  new TChannelCommands(main, *runner);
  new TInversionCommands(main, *runner);
}

}  // namespace tiprex::ui
