/*
 * Binds the seven commands of the tacho repair menu to handlers, each of which turns its command
 * into an analysis edit step that TEditRunner runs for the selected row. Thinning first takes the
 * row's channel code and asks for confirmation. Shifting first asks for the shift amount. A
 * missing code, a refusal or a cancelled question ends the command with nothing run.
 */
#include "ui/TachoCommands.h"

#include "analysis/EditCommandTable.h"
#include "ui/EditRunner.h"
#include "ui/EditTexts.h"
#include "ui/MainWindow.h"
#include "ui/ParamDlg.h"
#include "ui/Settings.h"

namespace tiprex::ui {

using analysis::MakeEditStep;

// QObject(&main) makes the main window the parent and owner of this object.
TTachoCommands::TTachoCommands(TMain& main, TEditRunner& runner) : QObject(&main), fMain(main), fRunner(runner) {
  main.Handle("_Tacho1MI", [this] { _Tacho1MIExecute(); });
  main.Handle("_Tacho2MI", [this] { _Tacho2MIExecute(); });
  main.Handle("_Tacho3MI", [this] { _Tacho3MIExecute(); });
  main.Handle("_N41", [this] { _N41Execute(); });
  main.Handle("_FlushMI", [this] { _FlushMIExecute(); });
  main.Handle("_DecimMI", [this] { _DecimMIExecute(); });
  main.Handle("_ShiftMI", [this] { _ShiftMIExecute(); });
}

void TTachoCommands::_Tacho1MIExecute() { fRunner.Run(MakeEditStep("tacho1"), fRunner.SelectedRow()); }

void TTachoCommands::_Tacho2MIExecute() { fRunner.Run(MakeEditStep("tacho2"), fRunner.SelectedRow()); }

void TTachoCommands::_Tacho3MIExecute() { fRunner.Run(MakeEditStep("tacho3"), fRunner.SelectedRow()); }

void TTachoCommands::_N41Execute() {
  // No dialog edits "deep": it is read afresh at every run, so an edit of the settings
  // file takes effect at once.
  fRunner.Run(MakeEditStep("tacho4", analysis::DepthParams{fMain.Ini().Read(settings::Deep)}), fRunner.SelectedRow());
}

void TTachoCommands::_FlushMIExecute() { fRunner.Run(MakeEditStep("flush"), fRunner.SelectedRow()); }

void TTachoCommands::_DecimMIExecute() {
  const int row = fRunner.SelectedRow();
  const auto code = fRunner.TimedCode(row);
  if (!code) return;
  // The factor is read from the current parameters at each run, and that one value goes into both
  // the question and the step. What the user confirms is therefore what runs.
  const std::int32_t factor = fMain.Params().reDecimator;
  if (!fRunner.Ask(ThinQuestion(row, factor))) return;
  fRunner.Run(MakeEditStep("thin", analysis::ThinParams{*code, factor}), row);
}

void TTachoCommands::_ShiftMIExecute() {
  const auto shift = fRunner.AskShift();
  if (!shift) return;
  fRunner.Run(MakeEditStep("shift-tacho", analysis::ShiftParams{*shift}), fRunner.SelectedRow());
}

}  // namespace tiprex::ui
