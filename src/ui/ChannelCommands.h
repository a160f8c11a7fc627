#pragma once
// Whole-channel edits on the channel selected in the channel table: the menu "Каналы"
// ("Копировать в 34", "Переместить из 34", "Сдвинуть", "Очистить"), "Удалить канал" and
// "Усечение" of the menu "Файл", and "Удалить" of the menu "Аналоговый канал".
//
// A row names the channel it shows: rows 1..34 channels 1..34, rows 35..38 analog inputs
// 40..43. Deleting or clearing an analog row removes that input's marks; the commands
// that need time stamps refuse an analog row before asking anything.
//
// Thread-safety: UI thread only; the work runs through TEditRunner.

#include <QObject>

namespace tiprex::ui {

class TEditRunner;
class TMain;

class TChannelCommands : public QObject {
  Q_OBJECT
 public:
  TChannelCommands(TMain& main, TEditRunner& runner);

  void Copyto34Execute();
  void Movefrom34Execute();
  void ShiftExecute();
  void ClearExecute();
  void _DelChanMIExecute();
  void _TrancMIExecute();
  void _DeleteAnMIExecute();

 private:
  TMain& fMain;
  TEditRunner& fRunner;
};

}  // namespace tiprex::ui
