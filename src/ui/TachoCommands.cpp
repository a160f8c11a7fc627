#include "ui/TachoCommands.h"

#include "analysis/ThinShift.h"
#include "ui/EditRunner.h"
#include "ui/MainWindow.h"
#include "ui/ParamDlg.h"
#include "ui/Settings.h"

namespace tiprex::ui {

using analysis::EditCommand;
using analysis::EditStep;

namespace {
EditStep Step(EditCommand command) {
  EditStep s;
  s.command = command;
  return s;
}
}  // namespace

TTachoCommands::TTachoCommands(TMain& main, TEditRunner& runner) : QObject(&main), fMain(main), fRunner(runner) {
  main.Handle("_Tacho1MI", [this] { _Tacho1MIExecute(); });
  main.Handle("_Tacho2MI", [this] { _Tacho2MIExecute(); });
  main.Handle("_Tacho3MI", [this] { _Tacho3MIExecute(); });
  main.Handle("_N41", [this] { _N41Execute(); });
  main.Handle("_FlushMI", [this] { _FlushMIExecute(); });
  main.Handle("_DecimMI", [this] { _DecimMIExecute(); });
  main.Handle("_ShiftMI", [this] { _ShiftMIExecute(); });
}

void TTachoCommands::_Tacho1MIExecute() { fRunner.Run(Step(EditCommand::RemoveExtraTacho), fRunner.SelectedRow()); }

void TTachoCommands::_Tacho2MIExecute() { fRunner.Run(Step(EditCommand::CenterTacho), fRunner.SelectedRow()); }

void TTachoCommands::_Tacho3MIExecute() { fRunner.Run(Step(EditCommand::RemoveDoubledTacho), fRunner.SelectedRow()); }

void TTachoCommands::_N41Execute() {
  EditStep s = Step(EditCommand::SmoothTacho);
  // No dialog edits "deep": it is read afresh at every run, so an edit of the settings
  // file takes effect at once.
  s.deep = fMain.Ini().Read(settings::Deep);
  fRunner.Run(s, fRunner.SelectedRow());
}

void TTachoCommands::_FlushMIExecute() { fRunner.Run(Step(EditCommand::RemoveTails), fRunner.SelectedRow()); }

void TTachoCommands::_DecimMIExecute() {
  const int row = fRunner.SelectedRow();
  const auto code = fRunner.TimedCode(row);
  if (!code) return;
  EditStep s = Step(EditCommand::Thin);
  s.code = *code;
  s.factor = fMain.Params().reDecimator;
  if (!fRunner.Ask(analysis::ThinQuestion(row, s.factor))) return;
  fRunner.Run(s, row);
}

void TTachoCommands::_ShiftMIExecute() {
  const auto shift = fRunner.AskShift();
  if (!shift) return;
  EditStep s = Step(EditCommand::ShiftTacho);
  s.shift = *shift;
  fRunner.Run(s, fRunner.SelectedRow());
}

}  // namespace tiprex::ui
