#pragma once
// "Удалить канал" of the menu "Файл": the one editing command with a handler of its own,
// because the selected row's histogram goes whatever the answer to its question. Every
// other editing command runs from its menu row through TEditRunner::RunMenuCommand.
//
// A row names the channel it shows: rows 1..34 channels 1..34, rows 35..38 analog inputs
// 40..43; deleting an analog row removes that input's marks.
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

  void _DelChanMIExecute();

 private:
  TEditRunner& fRunner;
};

}  // namespace tiprex::ui
