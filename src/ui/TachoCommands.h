#pragma once
// The menu "Правка тахо": the four tacho repair algorithms, "Удалить хвосты",
// "Проредить канал" and "Сдвинуть тахо".
//
// Thread-safety: UI thread only; the work runs through TEditRunner.

#include <QObject>

namespace tiprex::ui {

class TEditRunner;
class TMain;

class TTachoCommands : public QObject {
  Q_OBJECT
 public:
  TTachoCommands(TMain& main, TEditRunner& runner);

  void _Tacho1MIExecute();
  void _Tacho2MIExecute();
  void _Tacho3MIExecute();
  void _N41Execute();
  void _FlushMIExecute();
  void _DecimMIExecute();
  void _ShiftMIExecute();

 private:
  TMain& fMain;
  TEditRunner& fRunner;
};

}  // namespace tiprex::ui
