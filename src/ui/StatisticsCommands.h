#pragma once
// The two exports of the menu "Файл" that belong with the statistics view, and
// "Анализ ворот":
//   "Сохр. сигнатуру" — the blade signature of the selected channel (.shp);
//   "Сохранить тики" — every mark's time stamp in one of three forms (.tck).
// The statistics-view edits ("Удалить отм.", "Перенести в 33/34", "Слить с 33/34",
// "Очистить 33") and "Обработать" are rows of the editing-command table: TEditRunner
// gathers their channel and stretch (or the gate list) and redraws from their effect.
//
// Cost: one pass over the recording per command, on the worker thread.
// Thread-safety: UI thread only; the work runs through CommandHost::RunLong.

#include <QObject>
#include <QString>

namespace tiprex::ui {

class CommandHost;
class TStatisticsView;

class TStatisticsCommands : public QObject {
  Q_OBJECT
 public:
  TStatisticsCommands(CommandHost& host, TStatisticsView& view);

  void _SaveSignMIExecute();
  void _SaveTicksMIExecute();
  // "Анализ ворот": not written yet, and says so.
  void _DeepanalisMIExecute();

  // Where the save dialogs of the two exports open: the folder of the setting "Path"
  // (the last recording opened), with `proposed` as the file name.
  QString ProposedPath(const QString& proposed) const;

 private:
  CommandHost& fMain;
  TStatisticsView& fView;
};

}  // namespace tiprex::ui
