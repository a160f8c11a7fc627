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
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/MetrologyForm.h"
#include "ui/NumberFormat.h"
#include "ui/SpeedChart.h"
#include "ui/VibrationForm.h"
#include "ui/VideoForm.h"

namespace tiprex::ui {

TAnalysisCommands::TAnalysisCommands(TMain& main) : QObject(&main), fMain(main) {
  setObjectName(QStringLiteral("AnalysisCommands"));
  fCorr = new TCorrForm(main.State().Gates(), [this](int code) { return Histogram(code); }, &main);
  fVideo = new TVideoForm(&main);
  fGateFiles = new TGateFileCommands(main, *fCorr);
  main.Handle("_ListGateMI", [this] { _ListGateMIExecute(); });
  main.Handle("_ViewMI", [this] { _ViewMIExecute(); });
  main.Handle("_SaveUSMLMI", [this] { _SaveUSMLMIExecute(); });
  main.Handle("_OpenSensSignal", [this] { _OpenSensSignalExecute(); });
  main.Handle("_MetrologyMI", [this] { _MetrologyMIExecute(); });
  main.Handle("_VibrationMI", [this] { _VibrationMIExecute(); });
  // "Колебания лопаток…" follows every change of the recording (loads included).
  connect(&main.State(), &Session::changed, this, [this] {
    fMain.Action(QStringLiteral("_VibrationMI"))->setEnabled(TVibrationForm::Unavailable(fMain.Rec()).isEmpty());
  });
}

const analysis::THistogramm* TAnalysisCommands::Histogram(int code) const {
  if (code < 0 || code >= Session::kHistogramSlots) return nullptr;
  return fMain.State().Histograms()[static_cast<std::size_t>(code)].get();
}

// --- "Список" ---------------------------------------------------------------------------

void TAnalysisCommands::PrepareGateList() {
  const Parameters& p = fMain.Params();
  fCorr->SetTachoChannel(fMain.Rec().TachoChannel);
  fCorr->SetDecimalSeparator(QLatin1Char(UserDecimalSeparator()));
  // The showing takes the length from the reference channel's histogram when it has one.
  fCorr->SetlPiD(p.reXScale ? 360.0 : std::numbers::pi * static_cast<double>(p.reDiametr));
}

void TAnalysisCommands::_ListGateMIExecute() {
  PrepareGateList();
  fCorr->exec();
}

// --- "Просмотр" -------------------------------------------------------------------------

void TAnalysisCommands::PrepareAnalogView() { fVideo->SetRecording(&fMain.Rec()); }

void TAnalysisCommands::_ViewMIExecute() {
  PrepareAnalogView();
  fVideo->exec();
}

// --- "Сохранить как USML" ---------------------------------------------------------------

export_::DescriptionLocale TAnalysisCommands::UserDescriptionLocale() {
  const QLocale locale;
  export_::DescriptionLocale l;
  l.decimalSeparator = UserDecimalSeparator(locale);
  // Day counts from 30.12.1899, 00:00 (the export passes 0).
  const auto at = [](double days) {
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(static_cast<qint64>(days * 86400000.0));
  };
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
  const FileDialogAnswer answer = fMain.Dialogs().Save(&fMain, request);
  if (answer.Cancelled()) return;
  const std::string name = QFile::encodeName(answer.File).toStdString();
  const export_::DescriptionLocale locale = UserDescriptionLocale();
  const recording::Recording& rec = fMain.Rec();
  fMain.RunLong([&](recording::ProgressSink&) { export_::ExportAnalogInput(rec, name, locale); });
}

// --- "Открыть сигнал отметчика" ---------------------------------------------------------

bool TAnalysisCommands::MergeSensorMarks(std::span<const recording::TIndex> produced, std::uint8_t code) {
  return fMain.LoadAndProcess([produced, code](recording::Recording& rec, recording::ProgressSink&) {
    analysis::MergeProducedMarks(rec, produced, code);
  });
}

void TAnalysisCommands::_OpenSensSignalExecute() {
  // Only a timed channel's row can be filled; the analog rows name inputs, not channels.
  const int row = fMain.StringGrid()->SelectedRow();
  if (row < 1 || row >= TChannelGrid::kFirstAnalogRow) {
    ShowMessage(&fMain, QString::fromUtf8(kNoChannelRow));
    return;
  }
  TFillFromSignalForm form(row, fMain.Dialogs(), &fMain);
  if (form.exec() != QDialog::Accepted) return;
  MergeSensorMarks(form.Produced(), form.Code());
}

// --- "Метрология" -----------------------------------------------------------------------

analysis::MetrologyInput TAnalysisCommands::MetrologyInput() const {
  // The speed points of the tacho plot, as the chart holds them (hidden in statistics mode).
  std::vector<double> rpm;
  if (const QCPGraph* tacho = fMain.Chart()->TachoSeries()) {
    rpm.reserve(static_cast<std::size_t>(tacho->dataCount()));
    for (auto it = tacho->data()->constBegin(); it != tacho->data()->constEnd(); ++it) rpm.push_back(it->value);
  }
  return MakeMetrologyInput(
      fMain.Rec(), rpm, [this](int code) { return Histogram(code); },
      QString::fromStdString(fMain.Rec().FileName), QLatin1Char(UserDecimalSeparator()));
}

void TAnalysisCommands::_MetrologyMIExecute() {
  TMetrologyForm form(MetrologyInput(), fMain.Dialogs(), &fMain);
  form.exec();
}

}  // namespace tiprex::ui

namespace tiprex::ui {

// --- "Колебания лопаток…" ----------------------------------------------------------------

TVibrationForm& TAnalysisCommands::Vibration() {
  if (!fVibration)
    fVibration = new TVibrationForm(fMain.State(), [this]() -> FileDialogs& { return fMain.Dialogs(); }, &fMain);
  return *fVibration;
}

void TAnalysisCommands::_VibrationMIExecute() {
  const QString unavailable = TVibrationForm::Unavailable(fMain.Rec());
  if (!unavailable.isEmpty()) {
    ShowMessage(&fMain, unavailable);
    return;
  }
  TVibrationForm& form = Vibration();
  form.RefreshChannels();
  form.show();
  form.raise();
  form.activateWindow();
}

}  // namespace tiprex::ui
