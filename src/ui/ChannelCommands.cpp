#include "ui/ChannelCommands.h"

#include "analysis/ChannelOps.h"
#include "analysis/ChannelTable.h"
#include "analysis/EditCommandTable.h"
#include "ui/EditRunner.h"
#include "ui/EditTexts.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/SpeedChart.h"

namespace tiprex::ui {

using analysis::ChannelParams;
using analysis::MakeEditStep;

namespace {
std::uint8_t CodeOf(int row) { return static_cast<std::uint8_t>(analysis::CodeOfTableRow(row)); }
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
  if (!code || !fRunner.Ask(CopyTo34Question(row))) return;
  // The copy first clears channel 34, which the stop window can interrupt.
  fRunner.Run(MakeEditStep("copy-to-34", ChannelParams{*code}), row);
}

void TChannelCommands::Movefrom34Execute() {
  const int row = fRunner.SelectedRow();
  const auto code = fRunner.TimedCode(row);
  if (!code || !fRunner.Ask(MoveFrom34Question(row))) return;
  fRunner.Run(MakeEditStep("move-from-34", ChannelParams{*code}), row);
}

void TChannelCommands::ShiftExecute() {
  const int row = fRunner.SelectedRow();
  const auto code = fRunner.TimedCode(row);
  if (!code) return;
  const auto shift = fRunner.AskShift();
  if (!shift) return;
  fRunner.Run(MakeEditStep("shift", analysis::ChannelShiftParams{*code, *shift}), row);
}

void TChannelCommands::ClearExecute() {
  const int row = fRunner.SelectedRow();
  if (!fRunner.Ask(ClearChannelQuestion(analysis::UserChannelOfTableRow(row)))) return;
  fRunner.Run(MakeEditStep("clear", ChannelParams{CodeOf(row)}), row);
}

void TChannelCommands::_DelChanMIExecute() {
  const int row = fRunner.SelectedRow();
  if (fRunner.Ask(DeleteChannelQuestion(analysis::UserChannelOfTableRow(row))))
    fRunner.Run(MakeEditStep("delete-channel", ChannelParams{CodeOf(row)}), row);
  fRunner.RemoveRowHistogram(row);  // the row's histogram goes whatever the answer
}

void TChannelCommands::_TrancMIExecute() {
  const QCPRange visible = fMain.Chart()->xAxis->range();
  fRunner.Run(MakeEditStep("truncate", analysis::RangeParams{visible.lower, visible.upper}), fRunner.SelectedRow());
}

void TChannelCommands::_DeleteAnMIExecute() {
  const int row = fRunner.SelectedRow();
  const int code = analysis::CodeOfTableRow(row);
  if (code < recording::kFirstAnalogCode) {
    ShowMessage(&fMain, QString::fromUtf8(analysis::kNoAnalogRowMessage));
    return;
  }
  if (!fRunner.Ask(DeleteAnalogQuestion(code))) return;
  fRunner.Run(MakeEditStep("delete-analog", ChannelParams{static_cast<std::uint8_t>(code)}), row);
}

}  // namespace tiprex::ui
