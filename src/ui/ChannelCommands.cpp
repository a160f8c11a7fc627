#include "ui/ChannelCommands.h"

#include "analysis/ChannelOps.h"
#include "analysis/ThinShift.h"
#include "ui/ChannelTable.h"
#include "ui/EditRunner.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/SpeedChart.h"

namespace tiprex::ui {

using analysis::EditCommand;
using analysis::EditStep;

namespace {

EditStep Step(EditCommand command, std::uint8_t code = 0) {
  EditStep s;
  s.command = command;
  s.code = code;
  return s;
}

// The channel number a row shows: its row number, or the analog input's code.
int ShownChannel(int row) { return row < TChannelGrid::kFirstAnalogRow ? row : TChannelGrid::CodeOfRow(row); }

}  // namespace

TChannelCommands::TChannelCommands(TMain& main, TEditRunner& runner) : QObject(&main), fMain(main), fRunner(runner) {
  main.Handle("Copyto34", [this] { Copyto34Execute(); });
  main.Handle("Movefrom34", [this] { Movefrom34Execute(); });
  main.Handle("Shift", [this] { ShiftExecute(); });
  main.Handle("Clear", [this] { ClearExecute(); });
  main.Handle("_DelChanMI", [this] { _DelChanMIExecute(); });
  main.Handle("_TrancMI", [this] { _TrancMIExecute(); });
  main.Handle("_DeleteAnMI", [this] { _DeleteAnMIExecute(); });
}

void TChannelCommands::Copyto34Execute() {
  const int row = fRunner.SelectedRow();
  const auto code = fRunner.TimedCode(row);
  if (!code || !fRunner.Ask(analysis::CopyTo34Question(row))) return;
  // The copy first clears channel 34, which the stop window can interrupt.
  fRunner.Run(Step(EditCommand::CopyTo34, *code), row, true);
}

void TChannelCommands::Movefrom34Execute() {
  const int row = fRunner.SelectedRow();
  const auto code = fRunner.TimedCode(row);
  if (!code || !fRunner.Ask(analysis::MoveFrom34Question(row))) return;
  fRunner.Run(Step(EditCommand::MoveFrom34, *code), row);
}

void TChannelCommands::ShiftExecute() {
  const int row = fRunner.SelectedRow();
  const auto code = fRunner.TimedCode(row);
  if (!code) return;
  const auto shift = fRunner.AskShift();
  if (!shift) return;
  EditStep s = Step(EditCommand::ShiftChannel, *code);
  s.shift = *shift;
  fRunner.Run(s, row);
}

void TChannelCommands::ClearExecute() {
  const int row = fRunner.SelectedRow();
  if (!fRunner.Ask(analysis::ClearChannelQuestion(ShownChannel(row)))) return;
  fRunner.Run(Step(EditCommand::ClearChannel, static_cast<std::uint8_t>(TChannelGrid::CodeOfRow(row))), row, true);
}

void TChannelCommands::_DelChanMIExecute() {
  const int row = fRunner.SelectedRow();
  if (fRunner.Ask(analysis::DeleteChannelQuestion(ShownChannel(row))))
    fRunner.Run(Step(EditCommand::DeleteChannel, static_cast<std::uint8_t>(TChannelGrid::CodeOfRow(row))), row, true);
  else
    fRunner.RemoveRowHistogram(row);  // the row's histogram goes whatever the answer
}

void TChannelCommands::_TrancMIExecute() {
  const QCPRange visible = fMain.Chart()->xAxis->range();
  EditStep s = Step(EditCommand::Truncate);
  s.min = visible.lower;
  s.max = visible.upper;
  fRunner.Run(s, fRunner.SelectedRow());
}

void TChannelCommands::_DeleteAnMIExecute() {
  const int row = fRunner.SelectedRow();
  const int code = analysis::AnalogCodeOfRow(row);
  if (code < 0) {
    ShowMessage(&fMain, QString::fromUtf8(analysis::kNoAnalogRowMessage));
    return;
  }
  if (!fRunner.Ask(analysis::DeleteAnalogQuestion(code))) return;
  fRunner.Run(Step(EditCommand::DeleteAnalog, static_cast<std::uint8_t>(code)), row, true);
}

}  // namespace tiprex::ui
