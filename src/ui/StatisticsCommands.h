#pragma once
// The commands of the menu "Статист.каналов" that change the recording, and the two
// exports of the menu "Файл" that belong with them:
//   "Удалить отм.", "Перенести в 33/34", "Слить с 33/34" — the marks of the selected
//     row's channel (or of 33/34) whose position lies in the chart's visible stretch of
//     the revolution; each asks first (caption "***", OK and Cancel);
//   "Очистить 33" — every mark of channel 33, stoppable through the stop window;
//   "Сохр. сигнатуру" — the blade signature of the selected channel (.shp);
//   "Сохранить тики" — every mark's time stamp in one of three forms (.tck);
//   "Обработать" and "Анализ ворот" of the gate commands.
// After a change the channel table is refreshed and the selected row's statistics are
// shown afresh, from the changed recording.
//
// Cost: one pass over the recording per command, on the worker thread.
// Thread-safety: UI thread only; the work runs through TMain::RunLong.

#include <QObject>
#include <QString>

#include "analysis/RegionEdits.h"

namespace tiprex::ui {

class TMain;
class TStatisticsView;

class TStatisticsCommands : public QObject {
  Q_OBJECT
 public:
  TStatisticsCommands(TMain& main, TStatisticsView& view);

  void _DelMIExecute() { Region(analysis::RegionCommand::Delete); }
  void _move33MIExecute() { Region(analysis::RegionCommand::MoveTo33); }
  void _move34MIExecute() { Region(analysis::RegionCommand::MoveTo34); }
  void _merge33MIExecute() { Region(analysis::RegionCommand::MergeFrom33); }
  void _merge34MIExecute() { Region(analysis::RegionCommand::MergeFrom34); }
  void _Clear33MIExecute();
  void _SaveSignMIExecute();
  void _SaveTicksMIExecute();
  // "Обработать": the gate list applied to the whole recording (marks outside their
  // gates go to channel 33), then the histograms of channels 1..33 recomputed.
  void _ProcGateMIExecute();
  // "Анализ ворот": not written yet, and says so.
  void _DeepanalisMIExecute();

  // Where the save dialogs of the two exports open: the folder of the setting "Path"
  // (the last recording opened), with `proposed` as the file name.
  QString ProposedPath(const QString& proposed) const;

 private:
  void Region(analysis::RegionCommand command);
  void AfterChange(int row, const analysis::EditEffect& effect);

  TMain& fMain;
  TStatisticsView& fView;
};

}  // namespace tiprex::ui
