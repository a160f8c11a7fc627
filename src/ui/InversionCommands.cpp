/*
 * Registers the two "Инверсия даты" commands; each runs a named edit step through TEditRunner on
 * the channel table's selected row.
 */
#include "ui/InversionCommands.h"

#include "analysis/EditCommandTable.h"
#include "ui/EditRunner.h"
#include "ui/MainWindow.h"

namespace tiprex::ui {

TInversionCommands::TInversionCommands(TMain& main, TEditRunner& runner) : QObject(&main), fRunner(runner) {
  main.Handle("_RearrMI", [this] { _RearrMIExecute(); });
  main.Handle("_RespTachoMI", [this] { _RespTachoMIExecute(); });
}

void TInversionCommands::_RearrMIExecute() {
  fRunner.Run(analysis::MakeEditStep("rearrange"), fRunner.SelectedRow());
}

void TInversionCommands::_RespTachoMIExecute() {
  fRunner.Run(analysis::MakeEditStep("relative"), fRunner.SelectedRow());
}

}  // namespace tiprex::ui
