#include "ui/StatisticsCommands.h"

#include <QApplication>
#include <QFileInfo>
#include <QScopeGuard>

#include "analysis/AngleGates.h"
#include "analysis/GateProcessing.h"
#include "export/Signature.h"
#include "ui/ChannelTable.h"
#include "ui/FileDialogs.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/Settings.h"
#include "ui/SpeedChart.h"
#include "ui/StatisticsView.h"
#include "ui/StopWindow.h"

namespace tiprex::ui {

namespace {

// "Shape files (*.shp)|*.shp" as the file dialog takes it: the part before the bar.
QString DialogFilter(const char* filter) { return QString::fromUtf8(filter).section(QLatin1Char('|'), 0, 0); }

}  // namespace

TStatisticsCommands::TStatisticsCommands(TMain& main, TStatisticsView& view)
    : QObject(&main), fMain(main), fView(view) {
  setObjectName(QStringLiteral("StatisticsCommands"));
  main.Handle("_DelMI", [this] { _DelMIExecute(); });
  main.Handle("_move33MI", [this] { _move33MIExecute(); });
  main.Handle("_move34MI", [this] { _move34MIExecute(); });
  main.Handle("_merge33MI", [this] { _merge33MIExecute(); });
  main.Handle("_merge34MI", [this] { _merge34MIExecute(); });
  main.Handle("_Clear33MI", [this] { _Clear33MIExecute(); });
  main.Handle("_SaveSignMI", [this] { _SaveSignMIExecute(); });
  main.Handle("_SaveTicksMI", [this] { _SaveTicksMIExecute(); });
  main.Handle("_ProcGateMI", [this] { _ProcGateMIExecute(); });
  main.Handle("_DeepanalisMI", [this] { _DeepanalisMIExecute(); });
}

void TStatisticsCommands::Region(analysis::RegionCommand command) {
  const int row = fMain.StringGrid()->SelectedRow();
  if (row < 1 || row >= TChannelGrid::kFirstAnalogRow) return;  // no timed channel: nothing to do
  analysis::RegionEdit edit;
  edit.command = command;
  edit.code = static_cast<std::uint8_t>(TChannelGrid::CodeOfRow(row));
  const QCPRange region = fMain.Chart()->xAxis->range();
  edit.min = region.lower;
  edit.max = region.upper;
  edit.scale = fView.Scale();
  if (!AskQuestion(&fMain, QString::fromStdString(analysis::RegionQuestion(command, row)))) return;

  analysis::EditEffect effect;
  recording::Recording& rec = fMain.Rec();
  fMain.State().BeginChange();
  const bool done = fMain.RunLong([&](recording::ProgressSink& progress) {
    effect = analysis::RunRegionEdit(rec, edit, progress);
  });
  if (!done) effect.marksChanged = true;  // stopped by an error part way: show what is there
  fMain.State().EndChange(effect);
  AfterChange(row, effect);
}

void TStatisticsCommands::_Clear33MIExecute() {
  const int row = fMain.StringGrid()->SelectedRow();
  analysis::EditEffect effect;
  recording::Recording& rec = fMain.Rec();
  fMain.StopForm().ShowOver(&fMain);
  fMain.State().BeginChange();
  const bool done = fMain.RunLong([&](recording::ProgressSink&) {
    StopWindowProgress stop(fMain.StopForm(), fMain.ProgrBar());
    effect = analysis::ClearStatisticsChannel33(rec, stop);
  });
  fMain.StopForm().hide();
  if (!done) effect.marksChanged = true;
  fMain.State().EndChange(effect);
  AfterChange(row, effect);
}

void TStatisticsCommands::AfterChange(int row, const analysis::EditEffect& effect) {
  fMain.RefreshView();
  if (!effect.message.empty()) ShowMessage(&fMain, QString::fromStdString(effect.message));
  // The selected row's statistics from the changed recording ("Просмотр стат." again).
  fView.ShowRow(row);
}

QString TStatisticsCommands::ProposedPath(const QString& proposed) const {
  return QDir(fMain.LastPathFolder()).filePath(proposed);
}

void TStatisticsCommands::_SaveSignMIExecute() {
  const int row = fMain.StringGrid()->SelectedRow();
  const recording::Recording& rec = fMain.Rec();
  // Fewer than two tacho marks: no revolution, no signature, no dialog.
  if (rec.TachoCount() < 2) return;
  if (row < 1 || row >= TChannelGrid::kFirstAnalogRow) return;
  const FileDialogAnswer answer =
      fMain.Dialogs().Save(&fMain, {QString::fromUtf8(export_::kSaveDialogTitle),
                                    ProposedPath(QString::fromStdString(export_::SignatureProposedName(row))),
                                    {DialogFilter(export_::kSignatureFilter)}, 1});
  if (answer.Cancelled()) return;
  const std::string target = export_::WithExtension(answer.File.toStdString(), ".shp");
  const auto code = static_cast<std::uint8_t>(TChannelGrid::CodeOfRow(row));
  if (fMain.RunLong([&](recording::ProgressSink&) { export_::SaveSignature(rec, code, target); }))
    QApplication::beep();
}

void TStatisticsCommands::_SaveTicksMIExecute() {
  const FileDialogAnswer answer =
      fMain.Dialogs().Save(&fMain, {QString::fromUtf8(export_::kSaveDialogTitle),
                                    ProposedPath(QString::fromUtf8(export_::kTicksProposedName)),
                                    {DialogFilter(export_::kTicksFilter)}, 1});
  if (answer.Cancelled()) return;
  const std::string target = export_::WithExtension(answer.File.toStdString(), ".tck");
  const QString caption = QString::fromUtf8(export_::kTicksQuestionCaption);
  const bool text = AskYesNo(&fMain, caption, QString::fromUtf8(export_::kTicksTextQuestion));
  const bool real = !text && AskYesNo(&fMain, caption, QString::fromUtf8(export_::kTicksRealQuestion));
  const export_::TicksForm form = export_::TicksFormOfAnswers(text, real);
  const recording::Recording& rec = fMain.Rec();
  fMain.RunLong([&](recording::ProgressSink&) { export_::SaveTicks(rec, form, target); });
}

}  // namespace tiprex::ui

namespace tiprex::ui {

void TStatisticsCommands::_ProcGateMIExecute() {
  if (!AskQuestion(&fMain, QString::fromUtf8(analysis::kProcessGatesQuestion))) return;
  Session& session = fMain.State();
  analysis::TAngleGates& gates = session.Gates();  // empty until gates are made or loaded
  recording::Recording& rec = fMain.Rec();
  analysis::EditEffect effect;
  session.BeginChange();
  const bool done = fMain.RunLong([&](recording::ProgressSink& progress) {
    effect = analysis::ProcessGates(rec, gates, progress);
  });
  session.EndChange(effect);
  if (!done) return;  // refused before anything changed; the error has been shown
  fMain.RefreshView();
  // Channel 34's histogram is left as it is: processing never moves marks into it.
  fView.RecomputeAll(recording::kStatChannelA);
}

void TStatisticsCommands::_DeepanalisMIExecute() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
  ShowMessage(&fMain, QStringLiteral("еще не написано"), QString());
}

}  // namespace tiprex::ui
