/*
 * Registers "_DelChanMI" on the main window and deletes the selected row's channel through the
 * edit runner, as one "delete-channel" step that carries the row's code.
 */
#include "ui/ChannelCommands.h"

#include "analysis/ChannelTable.h"
#include "analysis/EditCommandTable.h"
#include "ui/EditRunner.h"
#include "ui/EditTexts.h"
#include "ui/MainWindow.h"

namespace tiprex::ui {

TChannelCommands::TChannelCommands(TMain& main, TEditRunner& runner) : QObject(&main), fRunner(runner) {
  main.Handle("_DelChanMI", [this] { _DelChanMIExecute(); });
}

void TChannelCommands::_DelChanMIExecute() {
  const int row = fRunner.SelectedRow();
  const auto code = static_cast<std::uint8_t>(analysis::CodeOfTableRow(row));
  // The step runs only when the user confirms, and it is given the row.
  if (fRunner.Ask(DeleteChannelQuestion(analysis::UserChannelOfTableRow(row))))
    fRunner.Run(analysis::MakeEditStep("delete-channel", analysis::ChannelParams{code}), row);
  fRunner.RemoveRowHistogram(row);  // the row's histogram goes whatever the answer
}

}  // namespace tiprex::ui
