#pragma once
// The main window's command set: one row per action, in menu order. The window builds
// its QActions and menus from this table only, so names, captions, menus, start-up
// enabled state and help contexts live in one place.
//
// Thread-safety: the table is constant data; BuildCommands must run on the UI thread.

#include <QHash>
#include <QString>
#include <span>
#include <string>

#include "analysis/EditCommandTable.h"

class QAction;
class QMenuBar;
class QMenu;
class QObject;

namespace tiprex::ui {

struct CommandRow {
  const char* Name;         // QAction objectName, e.g. "_OpenBldMI"
  const char* Menu;         // menu title and action category; "" for a top-level entry
  const char* Caption;      // caption of the action
  const char* MenuCaption;  // caption shown in the menu (with "&" accelerator), or nullptr
  bool EnabledAtStart;
  int HelpContext;          // 0: none
  bool SeparatorBefore;     // a menu separator precedes the item
  // An editing command: its step in the core's command table. The window gathers the
  // step's parameters by their kinds (the selected row, the shift dialog, the chart's
  // range, the settings), asks `Question` first when there is one, and runs it.
  const char* EditStep = nullptr;
  std::string (*Question)(int channel, const analysis::EditParams& params) = nullptr;
  // "Просмотр стат." of the selected row afterwards even outside the statistics view
  // (thinning shows the thinned channel's histogram).
  bool ShowsRowStatistics = false;
};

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

// The sixteen commands every after-load sequence enables.
std::span<const char* const> CommandsEnabledByLoad();
// The three analog commands, enabled when inputs 40 or 41 hold samples.
std::span<const char* const> AnalogCommands();
// The eleven commands of the statistics view.
std::span<const char* const> StatisticsCommands();

}  // namespace tiprex::ui
