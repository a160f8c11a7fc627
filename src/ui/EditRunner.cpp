#include "ui/EditRunner.h"

#include <QApplication>
#include <QScopeGuard>

#include "controls/NumericEdits.h"
#include "analysis/ChannelOps.h"
#include "analysis/ChannelTable.h"
#include "ui/ChannelTable.h"
#include "ui/CommandTable.h"
#include "ui/EditTexts.h"
#include "ui/CommandHost.h"
#include "ui/Messages.h"
#include "ui/Settings.h"
#include "ui/ShiftDlg.h"
#include "ui/Session.h"
#include "analysis/AngleGates.h"

namespace tiprex::ui {

TEditRunner::TEditRunner(CommandHost& host)
    : QObject(host.Window()), fHost(host), fSession(host.State()), fShiftDlg(new TShiftDlgFrm(host.Window())) {
  setObjectName(QStringLiteral("EditRunner"));
}

int TEditRunner::SelectedRow() const { return fHost.SelectedRow(); }

std::optional<std::uint8_t> TEditRunner::TimedCode(int row) const {
  if (!analysis::IsTimedTableRow(row)) {
    if (row >= TChannelGrid::kFirstAnalogRow) ShowMessage(fHost.Window(), QString::fromUtf8(kAnalogRowRefused));
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(analysis::CodeOfTableRow(row));
}

analysis::EditSettings TEditRunner::Settings() const {
  analysis::EditSettings s;
  const Parameters& p = fSession.Params();
  s.diameterMm = p.reDiametr;
  s.degrees = p.reXScale;
  s.timeAxis = p.TachoInTime;
  return s;
}

bool TEditRunner::Ask(const std::string& question) const {
  return AskQuestion(fHost.Window(), QString::fromStdString(question));
}

std::optional<double> TEditRunner::AskShift() {
  if (!fShiftDlg->Ask(fSession.Params().reXScale)) return std::nullopt;
  try {
    return fShiftDlg->ShiftEd()->GetFloatNum();
  } catch (const controls::ConversionError& e) {
    ShowMessage(fHost.Window(), QString::fromUtf8(e.what()));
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
          ShowMessage(fHost.Window(), QString::fromUtf8(kNoAnalogRowMessage));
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
      return DepthParams{r.fHost.Ini().Read(settings::Deep)};
    }
    std::optional<EditParams> operator()(const ChannelParams&) const {
      const auto c = code();
      if (!c) return std::nullopt;
      return ChannelParams{*c};
    }
    std::optional<EditParams> operator()(const ThinParams&) const {
      const auto c = code();
      if (!c) return std::nullopt;
      return ThinParams{*c, r.fSession.Params().reDecimator};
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
      const QCPRange visible = r.fHost.VisibleRange();
      return RangeParams{visible.lower, visible.upper};
    }
    // The statistics-view commands: the selected timed channel and the histogram stretch
    // on screen. An analog row has no histogram: nothing to do, as "Просмотр стат.".
    std::optional<EditParams> operator()(const ChannelRangeParams&) const {
      const int row = r.SelectedRow();
      if (!IsTimedTableRow(row)) return std::nullopt;
      const QCPRange visible = r.fHost.VisibleRange();
      return ChannelRangeParams{static_cast<std::uint8_t>(CodeOfTableRow(row)), visible.lower, visible.upper};
    }
    // "Обработать": the one gate list of the run (empty until gates are made or loaded).
    // The session owns the list for the whole run and outlives the step: the step holds
    // it without owning it.
    std::optional<EditParams> operator()(const GateListParams&) const {
      return GateListParams{std::shared_ptr<TAngleGates>(std::shared_ptr<void>(), &r.fSession.Gates())};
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
    const int code = analysis::CodeOfTableRow(row);
    if (menuRow.DropsRowHistogram && code >= 0 && code < kHistogramSlots) fSession.RequestStatistics(code, false);
  });
  if (menuRow.Question && !Ask(menuRow.Question(analysis::UserChannelOfTableRow(row), *params))) return;
  Run({command, *params}, row, menuRow.ShowsRowStatistics);
}

void TEditRunner::Run(const analysis::EditStep& step, int row, bool showRowStatistics) {
  const bool stoppable = step.command->stoppable;
  const analysis::EditSettings settings = Settings();
  const double timeOrigin = fSession.TimeOrigin();
  analysis::EditEffect effect;
  fSession.BeginChange();
  const auto work = [&](recording::ProgressSink& progress) {
    effect = analysis::RunEditCommand(fSession.Rec(), step, settings, timeOrigin, progress);
  };
  // A stoppable command gets the stop window's sink: "ОСТАНОВИТЬ" ends it at its next step.
  const bool done = stoppable ? fHost.RunStoppable(work) : fHost.RunLong(work);
  // The command stopped where its error arose: what it did so far may have changed marks.
  if (!done) effect.marksChanged = true;
  {
    // The speed points walk the whole recording: the wait cursor stays until every view
    // is up to date.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    fSession.EndChange(effect);
  }
  if (done) Apply(effect, row, showRowStatistics);
}

void TEditRunner::Apply(const analysis::EditEffect& effect, int row, bool showRowStatistics) {
  // What is not a redraw: the command's own follow-up and its message. The views have
  // redrawn from the effect already (the statistics view recomputed the shown graphs).
  // The commands that end in "Просмотр стат." of the selected row run it whatever they
  // changed (a merge from an empty channel 34 still shows the row's graph), except on the
  // tacho channel, whose thinning redraws the speed plot instead. A graph already drawn
  // and touched has been recomputed by the statistics view.
  const int code = analysis::CodeOfTableRow(row);
  const bool statisticsRow = showRowStatistics && !effect.orderChanged && !effect.refused && code >= 0 &&
                             code < kHistogramSlots && code != fSession.Rec().TachoChannel;
  if (statisticsRow) {
    const auto slot = static_cast<std::size_t>(code);
    const bool recomputed = fSession.HistogramsDrawn() && fSession.Shown().test(slot) && effect.channels.test(slot);
    if (!recomputed) fSession.RequestStatistics(code, true);
  }
  if (!effect.message.empty()) ShowMessage(fHost.Window(), QString::fromStdString(effect.message));
}

void InstallEditCommands(CommandHost& host) {
  auto* runner = new TEditRunner(host);
  for (const CommandRow& row : CommandRows())
    if (row.EditStep) host.Handle(row.Name, [runner, &row] { runner->RunMenuCommand(row); });
}

}  // namespace tiprex::ui
