/*
 * Registers three menu handlers with the CommandHost and runs them. Both exports take a file from
 * the host's save dialog, proposed in the folder the host reports as the last path, give it its
 * extension and run the export through RunLong. "Анализ ворот" only shows a message under a wait
 * cursor.
 */
#include "ui/StatisticsCommands.h"

#include <QApplication>
#include <QFileInfo>
#include <QScopeGuard>

#include "export/Signature.h"
#include "ui/ChannelTable.h"
#include "ui/FileDialogs.h"
#include "ui/CommandHost.h"
#include "ui/Session.h"
#include "ui/Messages.h"
#include "ui/Settings.h"
#include "ui/SpeedChart.h"
#include "ui/StatisticsView.h"

namespace tiprex::ui {

namespace {

// "Shape files (*.shp)|*.shp" as the file dialog takes it: the part before the bar.
QString DialogFilter(const char* filter) { return QString::fromUtf8(filter).section(QLatin1Char('|'), 0, 0); }

}  // namespace

TStatisticsCommands::TStatisticsCommands(CommandHost& host, TStatisticsView& view)
    : QObject(host.Window()), fMain(host), fView(view) {
  setObjectName(QStringLiteral("StatisticsCommands"));
  // Each handler captures this; the object is parented to the host's window and lives as long as
  // it.
  host.Handle("_SaveSignMI", [this] { _SaveSignMIExecute(); });
  host.Handle("_SaveTicksMI", [this] { _SaveTicksMIExecute(); });
  host.Handle("_DeepanalisMI", [this] { _DeepanalisMIExecute(); });
}




QString TStatisticsCommands::ProposedPath(const QString& proposed) const {
  return QDir(fMain.LastPathFolder()).filePath(proposed);
}

void TStatisticsCommands::_SaveSignMIExecute() {
  const int row = fMain.SelectedRow();
  const recording::Recording& rec = fMain.State().Rec();
  // Fewer than two tacho marks: no revolution, no signature, no dialog.
  if (rec.TachoCount() < 2) return;
  // Only rows that show a timed channel have a signature; other rows return before any dialog.
  if (!analysis::IsTimedTableRow(row)) return;
  const FileDialogAnswer answer =
      fMain.Dialogs().Save(fMain.Window(), {QString::fromUtf8(export_::kSaveDialogTitle),
                                    ProposedPath(QString::fromStdString(export_::SignatureProposedName(row))),
                                    {DialogFilter(export_::kSignatureFilter)}, 1});
  if (answer.Cancelled()) return;
  const std::string target = export_::WithExtension(answer.File.toStdString(), ".shp");
  // CodeOfRow gives an int; SaveSignature takes the code as a byte.
  const auto code = static_cast<std::uint8_t>(TChannelGrid::CodeOfRow(row));
  // RunLong returns true only when the work completed, so the beep marks a successful save.
  if (fMain.RunLong([&](recording::ProgressSink&) { export_::SaveSignature(rec, code, target); }))
    QApplication::beep();
}

void TStatisticsCommands::_SaveTicksMIExecute() {
  const FileDialogAnswer answer =
      fMain.Dialogs().Save(fMain.Window(), {QString::fromUtf8(export_::kSaveDialogTitle),
                                    ProposedPath(QString::fromUtf8(export_::kTicksProposedName)),
                                    {DialogFilter(export_::kTicksFilter)}, 1});
  if (answer.Cancelled()) return;
  const std::string target = export_::WithExtension(answer.File.toStdString(), ".tck");
  const QString caption = QString::fromUtf8(export_::kTicksQuestionCaption);
  // The second question is asked only when the first is answered No, so the two answers yield
  // three forms: text, real, or neither.
  const bool text = AskYesNo(fMain.Window(), caption, QString::fromUtf8(export_::kTicksTextQuestion));
  const bool real = !text && AskYesNo(fMain.Window(), caption, QString::fromUtf8(export_::kTicksRealQuestion));
  const export_::TicksForm form = export_::TicksFormOfAnswers(text, real);
  const recording::Recording& rec = fMain.State().Rec();
  // Unlike the signature export, a completed save gives no beep.
  fMain.RunLong([&](recording::ProgressSink&) { export_::SaveTicks(rec, form, target); });
}

}  // namespace tiprex::ui

namespace tiprex::ui {


void TStatisticsCommands::_DeepanalisMIExecute() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The guard restores the cursor however the function leaves, including when ShowMessage throws.
  const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
  ShowMessage(fMain.Window(), QStringLiteral("еще не написано"), QString());
}

}  // namespace tiprex::ui
