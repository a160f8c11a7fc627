#pragma once
// The menu "Инверсия даты": "Переставить" (dating inversions repaired by moving each early
// mark back into place) and "ОтноситТахо" (the tacho-relative form). Neither asks or
// reports anything; "ОтноситТахо" is enabled by RefreshView exactly when the census finds
// no inversion.
//
// Thread-safety: UI thread only; the work runs through TEditRunner.

#include <QObject>

namespace tiprex::ui {

class TEditRunner;
class TMain;

class TInversionCommands : public QObject {
  Q_OBJECT
 public:
  TInversionCommands(TMain& main, TEditRunner& runner);

  void _RearrMIExecute();
  void _RespTachoMIExecute();

 private:
  TEditRunner& fRunner;
};

}  // namespace tiprex::ui
