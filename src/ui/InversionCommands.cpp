#include "ui/InversionCommands.h"

#include "ui/EditRunner.h"
#include "ui/MainWindow.h"

namespace tiprex::ui {

TInversionCommands::TInversionCommands(TMain& main, TEditRunner& runner) : QObject(&main), fRunner(runner) {
  main.Handle("_RearrMI", [this] { _RearrMIExecute(); });
  main.Handle("_RespTachoMI", [this] { _RespTachoMIExecute(); });
}

void TInversionCommands::_RearrMIExecute() {
  analysis::EditStep s;
  s.command = analysis::EditCommand::Rearrange;
  fRunner.Run(s, fRunner.SelectedRow());
}

void TInversionCommands::_RespTachoMIExecute() {
  analysis::EditStep s;
  s.command = analysis::EditCommand::RelativeToTacho;
  fRunner.Run(s, fRunner.SelectedRow());
}

}  // namespace tiprex::ui
