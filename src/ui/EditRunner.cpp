#include "ui/EditRunner.h"

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "controls/NumericEdits.h"
#include "analysis/ChannelOps.h"
#include "analysis/ChannelTable.h"
#include "ui/ChannelTable.h"
#include "ui/CommandTable.h"
#include "ui/EditTexts.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/ParamDlg.h"
#include "ui/Settings.h"
#include "ui/ShiftDlg.h"
#include "ui/SpeedChart.h"
#include "ui/Session.h"
#include "ui/StatisticsView.h"
#include "analysis/AngleGates.h"
#include "ui/StopWindow.h"

namespace tiprex::ui {

namespace {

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

int TEditRunner::SelectedRow() const { return fMain.SelectedRow(); }

std::optional<std::uint8_t> TEditRunner::TimedCode(int row) const {
  if (!analysis::IsTimedTableRow(row)) {
    if (row >= TChannelGrid::kFirstAnalogRow) ShowMessage(&fMain, QString::fromUtf8(kAnalogRowRefused));
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(analysis::CodeOfTableRow(row));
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

std::optional<analysis::EditParams> TEditRunner::ParamsFor(const analysis::EditCommandInfo& command, int row) {
  using namespace analysis;
  // The channel of the selected row, as the command's first field wants it.
  auto channel = [&]() -> std::optional<std::uint8_t> {
    switch (command.params.empty() ? ParamKind::TableChannel : command.params[0].kind) {
      case ParamKind::TimedChannel:
        return TimedCode(row);
      case ParamKind::AnalogInput: {
        const int code = CodeOfTableRow(row);
        if (code < recording::kFirstAnalogCode) {
          ShowMessage(&fMain, QString::fromUtf8(kNoAnalogRowMessage));
          return std::nullopt;
        }
        return static_cast<std::uint8_t>(code);
      }
      default:
        return static_cast<std::uint8_t>(CodeOfTableRow(row));
    }
  };
  struct Gather {
    TEditRunner& r;
    decltype(channel)& code;
    std::optional<EditParams> operator()(const NoParams&) const { return NoParams{}; }
    std::optional<EditParams> operator()(const DepthParams&) const {
      // No dialog edits "deep": it is read afresh at every run, so an edit of the settings
      // file takes effect at once.
      return DepthParams{r.fMain.Ini().Read(settings::Deep)};
    }
    std::optional<EditParams> operator()(const ChannelParams&) const {
      const auto c = code();
      if (!c) return std::nullopt;
      return ChannelParams{*c};
    }
    std::optional<EditParams> operator()(const ThinParams&) const {
      const auto c = code();
      if (!c) return std::nullopt;
      return ThinParams{*c, r.fMain.Params().reDecimator};
    }
    std::optional<EditParams> operator()(const ShiftParams&) const {
      const auto shift = r.AskShift();
      if (!shift) return std::nullopt;
      return ShiftParams{*shift};
    }
    std::optional<EditParams> operator()(const ChannelShiftParams&) const {
      const auto c = code();
      if (!c) return std::nullopt;
      const auto shift = r.AskShift();
      if (!shift) return std::nullopt;
      return ChannelShiftParams{*c, *shift};
    }
    std::optional<EditParams> operator()(const RangeParams&) const {
      const QCPRange visible = r.fMain.VisibleRange();
      return RangeParams{visible.lower, visible.upper};
    }
    // The statistics-view commands: the selected timed channel and the histogram stretch
    // on screen. An analog row has no histogram: nothing to do, as "Просмотр стат.".
    std::optional<EditParams> operator()(const ChannelRangeParams&) const {
      const int row = r.SelectedRow();
      if (!IsTimedTableRow(row)) return std::nullopt;
      const QCPRange visible = r.fMain.VisibleRange();
      return ChannelRangeParams{static_cast<std::uint8_t>(CodeOfTableRow(row)), visible.lower, visible.upper};
    }
    // "Обработать": the one gate list of the run (empty until gates are made or loaded).
    // The session owns the list for the whole run and outlives the step: the step holds
    // it without owning it.
    std::optional<EditParams> operator()(const GateListParams&) const {
      return GateListParams{std::shared_ptr<TAngleGates>(std::shared_ptr<void>(), &r.fMain.State().Gates())};
    }
  };
  return std::visit(Gather{*this, channel}, command.defaults);
}

void TEditRunner::RunMenuCommand(const CommandRow& menuRow) {
  const analysis::EditCommandInfo* command = analysis::FindEditCommand(menuRow.EditStep);
  if (!command) return;
  const int row = SelectedRow();
  const std::optional<analysis::EditParams> params = ParamsFor(*command, row);
  if (!params) return;
  // "Удалить канал": the row's graph goes whatever the answer.
  const auto dropGraph = qScopeGuard([&] {
    if (menuRow.DropsRowHistogram) fMain.StatsView().RemoveRow(row);
  });
  if (menuRow.Question && !Ask(menuRow.Question(analysis::UserChannelOfTableRow(row), *params))) return;
  Run({command, *params}, row, menuRow.ShowsRowStatistics);
}

void TEditRunner::Run(const analysis::EditStep& step, int row, bool showRowStatistics) {
  const bool stoppable = step.command->stoppable;
  const analysis::EditSettings settings = Settings();
  Session& session = fMain.State();
  const double timeOrigin = session.TimeOrigin();
  analysis::EditEffect effect;
  session.BeginChange();
  if (stoppable) fMain.StopForm().ShowOver(&fMain);
  const bool done = fMain.RunLong([&](recording::ProgressSink& progress) {
    if (stoppable) {
      StopWindowSink stop(fMain.ProgrBar(), fMain.StopForm());
      effect = analysis::RunEditCommand(session.Rec(), step, settings, timeOrigin, stop);
    } else {
      effect = analysis::RunEditCommand(session.Rec(), step, settings, timeOrigin, progress);
    }
  });
  if (stoppable) fMain.StopForm().hide();
  // The command stopped where its error arose: what it did so far may have changed marks.
  if (!done) effect.marksChanged = true;
  {
    // The speed points walk the whole recording: the wait cursor stays until every view
    // is up to date.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    session.EndChange(effect);
  }
  if (done) Apply(effect, row, showRowStatistics);
}

void TEditRunner::Apply(const analysis::EditEffect& effect, int row, bool showRowStatistics) {
  // What is not a redraw: the command's own follow-up and its message. The views have
  // redrawn from the effect already (the statistics view recomputed the shown graphs).
  const int code = analysis::CodeOfTableRow(row);
  const bool rowTouched = !effect.orderChanged && code >= 0 && code < kHistogramSlots &&
                          effect.channels.test(static_cast<std::size_t>(code));
  if (showRowStatistics && rowTouched && !fMain.State().Shown().test(static_cast<std::size_t>(code)))
    fMain.StatsView().ShowRow(row);
  if (!effect.message.empty()) ShowMessage(&fMain, QString::fromStdString(effect.message));
}

void InstallEditCommands(TMain& main) {
  auto* runner = new TEditRunner(main);
  for (const CommandRow& row : CommandRows())
    if (row.EditStep) main.Handle(row.Name, [runner, &row] { runner->RunMenuCommand(row); });
}

}  // namespace tiprex::ui
