#pragma once
// The editing commands of the menus "Правка тахо", "Инверсия даты", "Каналы", "Файл" and
// "Аналоговый канал" as one call each: the command's core work plus the recount its menu
// handler runs (CountMarks, TachoCount), returning what the handler still has to do on
// screen and what it shows. The window asks the command's question first (the texts are
// in ChannelOps.h and ThinShift.h); tiprex-cli runs the same calls.
//
// Thread-safety: none; one command at a time on the caller's Recording.

#include <cstdint>
#include <string>

#include "analysis/TachoCorrection.h"
#include "analysis/ThinShift.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

enum class EditCommand {
  RemoveExtraTacho,    // "АлгТ1(лишние тахоотм)"
  CenterTacho,         // "АлгТ2"
  RemoveDoubledTacho,  // "Алг.3(сдвоенные отм)"
  SmoothTacho,         // "Алг.4(сглаживание)"
  RemoveTails,         // "Удалить хвосты"
  Thin,                // "Проредить канал"
  ShiftTacho,          // "Сдвинуть тахо"
  ShiftChannel,        // "Сдвинуть"
  Rearrange,           // "Переставить"
  RelativeToTacho,     // "ОтноситТахо"
  DeleteChannel,       // "Удалить канал"
  ClearChannel,        // "Очистить"
  DeleteAnalog,        // "Удалить" of the analog menu
  CopyTo34,            // "Копировать в 34"
  MoveFrom34,          // "Переместить из 34"
  Truncate,            // "Усечение"
};

// The parameters a command reads: its channel (a code), "deep", the thinning factor
// (reDecimator), the shift s in units of the circle, the chart's visible range.
struct EditStep {
  EditCommand command = EditCommand::RemoveExtraTacho;
  std::uint8_t code = 0;
  int deep = kDefaultSmoothingDepth;
  std::int32_t factor = 1;
  double shift = 0;
  double min = 0, max = 0;
};

// Settings the commands read: reDiametr, reXScale, "Отображать тахо от времени".
struct EditSettings {
  double diameterMm = kDefaultStageDiameterMm;
  bool degrees = false;
  bool timeAxis = false;
};

// What happened and what the handler does next, in this order: leave or clear the
// statistics view, replot the tacho (PlotTachoSpeed), refresh the channel table
// (RefreshView), redo the statistics of the row, remove the row's histogram.
struct EditOutcome {
  std::uint32_t marks = 0;  // marks removed, moved, re-coded, copied or kept (truncation)
  bool stopped = false;     // the user stopped the removal
  bool changed = true;      // false: the recording is exactly as before
  std::string message;      // shown to the user when not empty
  bool leaveStatistics = false;     // FreeChannelHistograms, DisableStatisticsCommands
  bool clearStatistics = false;     // empty every channel histogram series
  bool plotTachoSpeed = false;
  bool refreshView = false;
  bool redoRowStatistics = false;   // "Просмотр стат." for the thinned row
  bool removeRowHistogram = false;  // as "Удалить граф." for the selected row (on Cancel too)
};

// Runs one command. `timeOrigin` is TimeOrigin of the last tacho plot (the time axis of
// "Усечение"). Errors are those of the command (RangeError for parameters it refuses).
EditOutcome RunEditCommand(recording::Recording& rec, const EditStep& step, const EditSettings& settings,
                           double timeOrigin, recording::ProgressSink& progress = recording::NullProgress());

}  // namespace tiprex::analysis
