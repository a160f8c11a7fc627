#pragma once
// What the editing commands of the menus "Правка тахо", "Инверсия даты", "Каналы",
// "Аналоговый канал", "Статист.каналов", "Угловые ворота" and "Файл" ("Удалить канал",
// "Усечение") share: the selected channel, the parameters they read, their question and
// the shift dialog, and the run itself — the core command on the worker thread with the
// progress bar (and the stop window where the command's row says it can be stopped),
// between the session's BeginChange and EndChange(effect). The views redraw from the
// effect themselves; the runner then does only what belongs to the command: the selected
// row's statistics where the menu row asks for them, and the command's message.
//
// Every menu row that names an editing step (CommandTable) runs through RunMenuCommand:
// the step's parameters are gathered by their kinds, its question asked, the step run;
// a row flagged DropsRowHistogram ("Удалить канал") also takes the row's graph away,
// whatever the answer.
//
// The runner holds the session and the CommandHost only: the selected row, the visible
// stretch, the settings file, the long run (stoppable or not) and the dialog parent come
// from the host; the recording, the parameters, the gate list and the statistics graphs
// from the session (a graph is asked for through Session::RequestStatistics).
//
// Cost: the commands' own single passes; a stoppable removal also waits once per core
// progress report (every 65 536 marks) for the bar to show it.
// Thread-safety: UI thread only; the command itself runs through CommandHost::RunLong or
// RunStoppable.

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/EditCommandTable.h"

namespace tiprex::ui {

class CommandHost;
class Session;
class TShiftDlgFrm;
struct CommandRow;

class TEditRunner : public QObject {
  Q_OBJECT
 public:
  explicit TEditRunner(CommandHost& host);

  // The selected row of the channel table. A table nobody has clicked yet stands on its
  // first channel row, as the table always has a row selected.
  int SelectedRow() const;
  // The code of `row` for the commands that work on timed marks (rows 1..34, codes
  // 0..33); an analog row is refused with a message and gives nothing.
  std::optional<std::uint8_t> TimedCode(int row) const;

  // reDiametr, reXScale and "Отображать тахо от времени" as they stand now.
  analysis::EditSettings Settings() const;

  // The question before a destructive command (caption "***", OK and Cancel).
  bool Ask(const std::string& question) const;
  // The shift dialog with the unit of the circle; the shift s, or nothing when the dialog
  // was cancelled or its field holds no number (then the user has been told).
  std::optional<double> AskShift();
  TShiftDlgFrm& ShiftDlg() { return *fShiftDlg; }

  // The parameters of `command` for the selected `row`, gathered by their kinds: the
  // row's channel (refused with a message where the kind does not fit), "deep" from the
  // settings file, the thinning factor of the parameters dialog, the shift dialog, the
  // chart's visible range. Nothing when the user cancelled or was told why not.
  std::optional<analysis::EditParams> ParamsFor(const analysis::EditCommandInfo& command, int row);
  // A menu row's editing command: parameters, question, run.
  void RunMenuCommand(const CommandRow& menuRow);

  // Runs `step` off the UI thread as a change of the session (every view hears of it),
  // then shows `row`'s statistics when `showRowStatistics` and the command touched the
  // row's channel while its graph was not on screen, and the command's message. For a
  // stoppable command the stop window is shown meanwhile and "ОСТАНОВИТЬ" ends it at its
  // next step.
  void Run(const analysis::EditStep& step, int row, bool showRowStatistics = false);

 private:
  void Apply(const analysis::EditEffect& effect, int row, bool showRowStatistics = false);

  CommandHost& fHost;
  Session& fSession;
  TShiftDlgFrm* fShiftDlg;
};

// Makes the runner and registers the handler of every editing command with `host`.
void InstallEditCommands(CommandHost& host);

}  // namespace tiprex::ui
