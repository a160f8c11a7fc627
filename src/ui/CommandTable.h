#pragma once
// The main window's command set: one row per action, in menu order. The window builds
// its QActions and menus from this table only, so names, captions, menus, enable rules
// and help contexts live in one place. A row that runs an editing command names its row
// of the core's table (analysis/EditCommandTable.h) and takes its caption from there;
// TEditRunner runs every such row (parameters gathered by their kinds, the row's
// question, the step, the redraw from the session's change). A new editing command is
// one row here naming its step; see EditCommandTable.h for the whole list.
//
// Thread-safety: the table is constant data; BuildCommands must run on the UI thread.

#include <QHash>
#include <QString>
#include <span>
#include <string>
#include <vector>

#include "analysis/EditCommandTable.h"

class QAction;
class QMenuBar;
class QMenu;
class QObject;

namespace tiprex::ui {

class Session;

// When an action is enabled, from the session as it is (CommandEnabled).
enum class EnableRule {
  Always,
  Loaded,          // once a recording has been loaded and processed
  SpeedPlot,       // a recording is loaded and the chart shows its speed (no histograms drawn)
  Statistics,      // the statistics view is up
  HistogramRegion,  // the statistics view is up and the chart shows its histograms: the
                    // command takes the visible stretch as positions within the revolution
  Analog,          // a loaded recording had samples of inputs 40 or 41
  NoInversions,    // the recording has no dating inversions ("ОтноситТахо")
  BladeMarks,      // a loaded recording with a tacho channel and another channel with marks
};

struct CommandRow {
  const char* Name;                 // QAction objectName, e.g. "_OpenBldMI"
  const char* Menu;                 // menu title and action category; "" for a top-level entry
  const char* Caption = nullptr;    // caption of the action; nullptr: the editing command's
  const char* MenuCaption = nullptr;  // caption shown in the menu (with "&" accelerator), or nullptr
  EnableRule Enabled = EnableRule::Always;
  int HelpContext = 0;              // 0: none
  bool SeparatorBefore = false;     // a menu separator precedes the item
  // An editing command: its step in the core's command table. The window gathers the
  // step's parameters by their kinds (the selected row, the shift dialog, the chart's
  // range, the settings), asks `Question` first when there is one, and runs it.
  const char* EditStep = nullptr;
  std::string (*Question)(int channel, const analysis::EditParams& params) = nullptr;
  // "Просмотр стат." of the selected row afterwards when the command touched its channel
  // and its statistics are not on screen (thinning, the statistics-view edits).
  bool ShowsRowStatistics = false;
  // The selected row's graph goes whatever the answer to the question ("Удалить канал").
  bool DropsRowHistogram = false;
};

// The caption of `row` without accelerator: its own, or its editing command's.
QString CaptionOf(const CommandRow& row);
// Whether `row`'s action is enabled for `session` as it is now.
bool CommandEnabled(const CommandRow& row, const Session& session);

std::span<const CommandRow> CommandRows();

// Dynamic properties every action carries.
inline constexpr const char* kHelpContextProperty = "helpContext";
inline constexpr const char* kCategoryProperty = "category";

struct BuiltCommands {
  QHash<QString, QAction*> Actions;  // by name
  QHash<QString, QMenu*> Menus;      // by title
};

// Creates the actions (parented to `owner`) and fills `bar` with the menus in table
// order.
BuiltCommands BuildCommands(QObject* owner, QMenuBar* bar);

// The names of the rows whose rule is `rule` (either of `rule` and `also`), in table order.
std::vector<const char*> CommandsWithRule(EnableRule rule, EnableRule also);
// The sixteen commands every after-load sequence enables.
std::span<const char* const> CommandsEnabledByLoad();
// The three analog commands, enabled when inputs 40 or 41 hold samples.
std::span<const char* const> AnalogCommands();
// The eleven commands of the statistics view.
std::span<const char* const> StatisticsCommands();

}  // namespace tiprex::ui
