/*
 * Registers five menu handlers on a CommandHost and owns the gate-list, analog-view and gate-file
 * objects for the run. The constructor makes the correlation form first because TGateFileCommands
 * is given a reference to it, and it ties the video form to the session. Handlers read the
 * session's parameters, recording, speed points and histograms. The USML export goes through the
 * host's RunLong and the sensor merge through LoadAndProcess. The fill and metrology forms are
 * made on the stack for each call.
 */
#include "ui/AnalysisCommands.h"

#include <QDateTime>
#include <QFile>
#include <numbers>

#include "analysis/AngleGates.h"
#include "analysis/Histogram.h"
#include "analysis/SensorFill.h"
#include "export/AnalogExport.h"
#include "ui/ChannelTable.h"
#include "ui/CorrForm.h"
#include "ui/FileDialogs.h"
#include "ui/FillFromSignalForm.h"
#include "ui/GateFileCommands.h"
#include "ui/CommandHost.h"
#include "ui/Session.h"
#include "ui/Messages.h"
#include "ui/MetrologyForm.h"
#include "ui/NumberFormat.h"
#include "ui/VideoForm.h"

namespace tiprex::ui {

TAnalysisCommands::TAnalysisCommands(CommandHost& host)
    : QObject(host.Window()), fMain(host), fSession(host.State()) {
  setObjectName(QStringLiteral("AnalysisCommands"));
  fCorr = new TCorrForm(fSession, host.Window());
  fVideo = new TVideoForm(host.Window());
  fVideo->Follow(fSession);
  fGateFiles = new TGateFileCommands(host, *fCorr);
  // Each lambda captures this, so a handler runs on this object for as long as the host keeps it
  // registered.
  host.Handle("_ListGateMI", [this] { _ListGateMIExecute(); });
  host.Handle("_ViewMI", [this] { _ViewMIExecute(); });
  host.Handle("_SaveUSMLMI", [this] { _SaveUSMLMIExecute(); });
  host.Handle("_OpenSensSignal", [this] { _OpenSensSignalExecute(); });
  host.Handle("_MetrologyMI", [this] { _MetrologyMIExecute(); });
}

const analysis::THistogramm* TAnalysisCommands::Histogram(int code) const { return fSession.Histogram(code); }

// --- "Список" ---------------------------------------------------------------------------

void TAnalysisCommands::PrepareGateList() {
  const Parameters& p = fSession.Params();
  fCorr->SetDecimalSeparator(QLatin1Char(UserDecimalSeparator()));
  // The showing takes the length from the reference channel's histogram when it has one.
  fCorr->SetlPiD(p.reXScale ? 360.0 : std::numbers::pi * static_cast<double>(p.reDiametr));
}

void TAnalysisCommands::_ListGateMIExecute() {
  PrepareGateList();
  fCorr->exec();
}

// --- "Просмотр" -------------------------------------------------------------------------

void TAnalysisCommands::_ViewMIExecute() { fVideo->exec(); }

// --- "Сохранить как USML" ---------------------------------------------------------------

export_::DescriptionLocale TAnalysisCommands::UserDescriptionLocale() {
  // A default-constructed QLocale is the application's default locale, captured here once for both
  // formatters.
  const QLocale locale;
  export_::DescriptionLocale l;
  l.decimalSeparator = UserDecimalSeparator(locale);
  // Day counts from 30.12.1899, 00:00 (the export passes 0).
  const auto at = [](double days) {
    // Fractional days become milliseconds; for example 0.25 days is 21 600 000 ms, which gives
    // 06:00 on the epoch day.
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(static_cast<qint64>(days * 86400000.0));
  };
  // Both formatters capture the locale and the converter by value, so they stay usable after this
  // function returns.
  l.date = [locale, at](double days) { return locale.toString(at(days).date(), QLocale::ShortFormat).toStdString(); };
  l.time = [locale, at](double days) { return RegionalTime(at(days).time(), locale).toStdString(); };
  return l;
}

void TAnalysisCommands::_SaveUSMLMIExecute() {
  FileDialogRequest request;
  request.Title = QString::fromUtf8(kUsmlTitle);
  request.Directory = fMain.LastPathFolder();
  request.Filters = {QString::fromUtf8(kUsmlFilter)};
  // Choosing an existing .orvo or .usm file adds the two channels to it.
  request.ConfirmOverwrite = false;
  const FileDialogAnswer answer = fMain.Dialogs().Save(fMain.Window(), request);
  if (answer.Cancelled()) return;
  // The chosen name is converted to the file system's local 8-bit encoding for the export's
  // std::string.
  const std::string name = QFile::encodeName(answer.File).toStdString();
  const export_::DescriptionLocale locale = UserDescriptionLocale();
  const recording::Recording& rec = fSession.Rec();
  // The progress sink is not used by the export call.
  fMain.RunLong([&](recording::ProgressSink&) { export_::ExportAnalogInput(rec, name, locale); });
}

// --- "Открыть сигнал отметчика" ---------------------------------------------------------

bool TAnalysisCommands::MergeSensorMarks(std::span<const recording::TIndex> produced, std::uint8_t code) {
  // The lambda copies only the span, which is a view, so the marks it names must still exist when
  // LoadAndProcess runs the lambda.
  return fMain.LoadAndProcess([produced, code](recording::Recording& rec, recording::ProgressSink&) {
    analysis::MergeProducedMarks(rec, produced, code);
  });
}

void TAnalysisCommands::_OpenSensSignalExecute() {
  // Only a timed channel's row can be filled; the analog rows name inputs, not channels.
  const int row = fMain.SelectedRow();
  if (!analysis::IsTimedTableRow(row)) {
    ShowMessage(fMain.Window(), QString::fromUtf8(kNoChannelRow));
    return;
  }
  // The form lives only for this call; nothing is merged unless it is accepted.
  TFillFromSignalForm form(row, fSession, fMain.Dialogs(), fMain.Window());
  if (form.exec() != QDialog::Accepted) return;
  // The merge result is not checked here.
  MergeSensorMarks(form.Produced(), form.Code());
}

// --- "Метрология" -----------------------------------------------------------------------

analysis::MetrologyInput TAnalysisCommands::MetrologyInput() const {
  // The speed points of the tacho plot (the session's; hidden in statistics mode).
  const std::vector<double>& rpm = fSession.Speed().rpm;
  // Histograms are passed as a lookup by code rather than as a list, and the file name is
  // converted from the recording's std::string.
  return MakeMetrologyInput(
      fSession.Rec(), rpm, [this](int code) { return Histogram(code); },
      QString::fromStdString(fSession.Rec().FileName), QLatin1Char(UserDecimalSeparator()));
}

void TAnalysisCommands::_MetrologyMIExecute() {
  // A fresh MetrologyInput is built on each call, so the form sees the current speed points and
  // histograms.
  TMetrologyForm form(MetrologyInput(), fMain.Dialogs(), fMain.Window());
  form.exec();
}

}  // namespace tiprex::ui
