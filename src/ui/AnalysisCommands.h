#pragma once
// The commands that open the analysis windows and the analog export:
//   "Список" (Угловые ворота) — the gate-list window, made once at start-up and kept for
//     the run with its shift table; it edits the session's one gate list and reads the
//     statistics view's histograms;
//   "Просмотр" (Аналоговый канал) — the analog view, made once and kept (its window
//     start survives closing and loading);
//   "Сохранить как USML" (Аналоговый канал) — analog input 40 and the tacho indicator
//     as a new Orvo data set, or appended to a chosen .orvo or .usm file;
//   "Открыть сигнал отметчика" (Файл) — a channel built from a sampled sensor signal and
//     merged into the recording (or into the empty one), then the after-load steps;
//   "Метрология" (Статист.каналов) — the metrology protocol of the channels whose
//     statistics are shown, against the tacho plot's speed points.
// The gate-file commands (TGateFileCommands) are made here too: they read and fill the
// gate-list window.
//
// Cost: the merge and the export run on the worker thread (one pass over the marks);
// the windows do their own long work (the shift search, the signal detection).
// Thread-safety: UI thread only.

#include <QObject>
#include <QString>
#include <span>
#include <vector>

#include "analysis/Metrology.h"
#include "export/DataF.h"
#include "recording/TIndex.h"
#include "ui/HistogramSlots.h"

namespace tiprex::ui {

class CommandHost;
class Session;
class TCorrForm;
class TVideoForm;
class TGateFileCommands;

class TAnalysisCommands : public QObject {
  Q_OBJECT
 public:
  explicit TAnalysisCommands(CommandHost& host);

  void _ListGateMIExecute();
  void _ViewMIExecute();
  void _SaveUSMLMIExecute();
  void _OpenSensSignalExecute();
  void _MetrologyMIExecute();

  // The windows kept for the run.
  TCorrForm& CorrForm() { return *fCorr; }
  TVideoForm& VideoForm() { return *fVideo; }
  TGateFileCommands& GateFiles() { return *fGateFiles; }

  // "Список" before its showing: the user's decimal separator and the revolution length
  // of the parameters (360, or pi x diameter).
  void PrepareGateList();
  // The channel histogram of code 0..33, or nullptr without statistics.
  const analysis::THistogramm* Histogram(int code) const;
  // What the metrology window reads: the recording's board, dividers and file name, the
  // tacho plot's speed points and every shown histogram.
  analysis::MetrologyInput MetrologyInput() const;
  // The merge of "Открыть сигнал отметчика" after its window accepted: `produced` into
  // channel `code`, then the after-load sequence. Returns whether the merge happened.
  bool MergeSensorMarks(std::span<const recording::TIndex> produced, std::uint8_t code);

  // The description file's number, date and time forms: the user's regional ones.
  static export_::DescriptionLocale UserDescriptionLocale();

  static constexpr const char* kUsmlTitle = "Сохранение аналогового сигнала";
  static constexpr const char* kUsmlFilter = "Orvo files (*.orvo)";
  static constexpr const char* kNoChannelRow = "Заполнить можно только канал 1..34: выберите его строку в таблице";

 private:
  CommandHost& fMain;
  Session& fSession;
  TCorrForm* fCorr = nullptr;
  TVideoForm* fVideo = nullptr;
  TGateFileCommands* fGateFiles = nullptr;
};

}  // namespace tiprex::ui
