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
#include "ui/EditTexts.h"
#include "ui/InversionCommands.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/ParamDlg.h"
#include "ui/ShiftDlg.h"
#include "ui/StopWindow.h"
#include "ui/TachoCommands.h"

namespace tiprex::ui {

namespace {

// Progress of a stoppable removal. Each report waits until the bar shows it, so the
// removal never runs ahead of what the user sees: a press of "ОСТАНОВИТЬ" is taken at the
// next poll and the marks removed are the ones before it. The core reports once per
// 65 536 marks, so the wait costs little.
class StopWindowSink : public recording::ProgressSink {
 public:
  explicit StopWindowSink(QProgressBar* bar) : fBar(bar) {}

  void Report(double fraction) override {
    const int value = fBar->minimum() + int(std::lround(std::clamp(fraction, 0.0, 1.0) *
                                                        (double(fBar->maximum()) - fBar->minimum())));
    if (QThread::currentThread() == fBar->thread())
      fBar->setValue(value);
    else
      QMetaObject::invokeMethod(fBar, [bar = fBar, value] { bar->setValue(value); }, Qt::BlockingQueuedConnection);
  }
  bool Cancelled() const override { return !ContinueFlag.load(); }

 private:
  QProgressBar* fBar;
};

}  // namespace

TEditRunner::TEditRunner(TMain& main) : QObject(&main), fMain(main), fShiftDlg(new TShiftDlgFrm(&main)) {
  setObjectName(QStringLiteral("EditRunner"));
}

int TEditRunner::SelectedRow() const { return std::max(1, fMain.StringGrid()->currentRow()); }

std::optional<std::uint8_t> TEditRunner::TimedCode(int row) const {
  if (row >= TChannelGrid::kFirstAnalogRow) {
    ShowMessage(&fMain, QString::fromUtf8(kAnalogRowRefused));
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(analysis::CodeOfTableRow(row));
}

analysis::EditSettings TEditRunner::Settings() const {
  analysis::EditSettings s;
  s.diameterMm = fMain.Params().reDiametr;
  s.degrees = fMain.Params().reXScale;
  s.timeAxis = fMain.Params().TimeCB()->isChecked();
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

void TEditRunner::Run(const analysis::EditStep& step, int row) {
  const bool stoppable = step.command->stoppable;
  const analysis::EditSettings settings = Settings();
  const double timeOrigin = fMain.TimeOrigin();
  analysis::EditEffect effect;
  if (stoppable) fMain.StopForm().ShowOver(&fMain);
  const bool done = fMain.RunLong([&](recording::ProgressSink& progress) {
    if (stoppable) {
      StopWindowSink stop(fMain.ProgrBar());
      effect = analysis::RunEditCommand(fMain.Rec(), step, settings, timeOrigin, stop);
    } else {
      effect = analysis::RunEditCommand(fMain.Rec(), step, settings, timeOrigin, progress);
    }
  });
  if (stoppable) fMain.StopForm().hide();
  if (done) {
    Apply(effect, row);
    return;
  }
  // The command stopped where its error arose; the table shows the counts as they are.
  fMain.RefreshView();
}

void TEditRunner::Apply(const analysis::EditEffect& effect, int row) {
  {
    // PlotTachoSpeed walks the whole recording: the wait cursor stays until the view is
    // up to date.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    // Histograms hold positions within revolutions: reordered marks make them meaningless,
    // moved tacho marks make them stale.
    if (effect.orderChanged)
      LeaveStatistics();
    else if (effect.tachoChanged)
      ClearStatistics();
    if (effect.recounted || effect.tachoChanged) fMain.PlotTachoSpeed();
    if (effect.recounted || effect.marksChanged) fMain.RefreshView();
    const int code = analysis::CodeOfTableRow(row);
    if (!effect.orderChanged && code >= 0 && effect.channels.test(static_cast<std::size_t>(code)))
      RedoRowStatistics(row);
  }
  if (!effect.message.empty()) ShowMessage(&fMain, QString::fromStdString(effect.message));
}

void TEditRunner::LeaveStatistics() { fMain.LeaveStatisticsView(); }
void TEditRunner::ClearStatistics() {}
void TEditRunner::RedoRowStatistics(int) {}
void TEditRunner::RemoveRowHistogram(int) {}

void InstallEditCommands(TMain& main) {
  auto* runner = new TEditRunner(main);
  new TTachoCommands(main, *runner);
  new TChannelCommands(main, *runner);
  new TInversionCommands(main, *runner);
}

}  // namespace tiprex::ui
