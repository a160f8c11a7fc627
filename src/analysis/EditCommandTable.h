#pragma once
// The editing commands as data: one row per command of the menus "Правка тахо",
// "Инверсия даты", "Каналы", "Файл", "Аналоговый канал", "Статист.каналов" and
// "Угловые ворота", with its step name, its caption, the fields of its parameters (the
// command-line syntax "name:FIELD:..." is made from them), a line of usage, whether the
// stop window can end it, a check of its parameters that runs before anything changes,
// and the function that runs it. The command-line parser and its help, `tiprex-cli gates
// process`, the window's menu rows (ui/CommandTable, which take the caption from here) and
// the tests all go through this table.
//
// A new editing command whose parameters have an existing shape (EditParams) is:
//   1. its core function (analysis/...), returning what it changed as an EditEffect;
//   2. one row in MakeTable (EditCommandTable.cpp): name, caption, usage, fields, run;
//   3. its menu placement: one row in ui/CommandTable.cpp naming this row's step (the
//      window gathers the parameters by their kinds, asks the row's question, runs it, and
//      every view redraws from the effect the session hands on);
//   4. its tests (tests/core for the function, the table test runs the new row's syntax);
//   5. its help page (docs/help), referred to by the menu row's help context.
// Nothing else: the CLI's `edit` steps and their help come from the rows.
//
// The region edits of "Статист.каналов" take their stretch in the statistics axis unit:
// millimetres of the stage circle, or degrees with EditSettings::degrees.
//
// Every command returns an EditEffect (what changed); the census the menu handler reruns
// (CountMarks) happens inside, the redraw is the caller's business. Channel codes in the
// parameters are codes (user channel - 1 for 1..34, the code itself for 40..43).
//
// Thread-safety: the table is constant after first use (built once, thread-safe static);
// running a command needs exclusive access to the Recording.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/EditEffect.h"
#include "analysis/TachoCorrection.h"
#include "analysis/ThinShift.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

// --- parameters ------------------------------------------------------------------------
// One struct per shape of parameters; a command's row says which it takes.
struct NoParams {};
struct DepthParams {  // "Алг.4(сглаживание)": the window's half width "deep"
  int deep = kDefaultSmoothingDepth;
};
struct ChannelParams {  // a channel code
  std::uint8_t code = 0;
};
struct ThinParams {  // a channel code and the thinning factor
  std::uint8_t code = 0;
  std::int32_t factor = 1;
};
struct ShiftParams {  // a shift in units of the circle (millimetres or degrees)
  double shift = 0;
};
struct ChannelShiftParams {
  std::uint8_t code = 0;
  double shift = 0;
};
struct RangeParams {  // a stretch of the chart axis: revolutions, or seconds on the time axis
  double min = 0, max = 0;
};
struct ChannelRangeParams {  // a channel and a stretch of the statistics axis (region edits)
  std::uint8_t code = 0;
  double min = 0, max = 0;
};
// The angular gate list of "Угловые ворота", shared with the window that edits it. Not
// const: processing leaves the last revolution's state (fk, duration, peeks) in the list,
// and the next run starts from it.
class TAngleGates;
struct GateListParams {
  std::shared_ptr<TAngleGates> gates;
};

using EditParams = std::variant<NoParams, DepthParams, ChannelParams, ThinParams, ShiftParams, ChannelShiftParams,
                                RangeParams, ChannelRangeParams, GateListParams>;

// Settings the commands read: reDiametr, reXScale, "Отображать тахо от времени".
struct EditSettings {
  double diameterMm = kDefaultStageDiameterMm;  // the steps take it in single precision, as reDiametr holds it
  bool degrees = false;
  bool timeAxis = false;
};

// Everything a command reads besides its parameters and the recording. `timeOrigin` is
// TimeOrigin of the last tacho plot (the zero of the time axis).
struct EditContext {
  EditSettings settings;
  double timeOrigin = 0;
  recording::ProgressSink& progress;
};

// --- the step syntax -------------------------------------------------------------------
// A field of a command-line step after its name ("thin:CH:D" has two).
enum class ParamKind {
  TimedChannel,  // a channel of the table with time stamps: 1..34
  TableChannel,  // any channel of the table: 1..34 or an analog input 40..43
  AnalogInput,   // an analog input 40..43
  Integer,       // an integer within [lo, hi]
  Real,          // a number (point or comma) within [lo, hi]
  Text,          // taken as typed (a file name: a gate list, a sample file); as the last
                 // field it takes the rest of the step, colons included
};
struct ParamSpec {
  ParamKind kind = ParamKind::Integer;
  const char* field = "";  // the field in the step syntax: "CH", "D", "MIN"
  const char* what = "";   // how refusals name the field: "коэффициент прореживания"
  double lo = 0, hi = 0;
  bool optional = false;  // only trailing fields may be optional
};

// One parsed field: channel fields as codes, numbers as given; `text` as typed.
struct ParamValue {
  double number = 0;
  std::string text;
};
using ParamValues = std::span<const ParamValue>;

// The builder of a command without fields.
EditParams NoFields(ParamValues values);

struct EditCommandInfo {
  std::string_view name;     // step name: "thin"
  std::string_view caption;  // the menu item: "Проредить канал"
  std::string_view usage;    // one line for --help
  std::vector<ParamSpec> params{};  // the fields after the name (none)
  bool stoppable = false;  // the stop window can end it part way
  EditParams defaults{};   // the parameter shape the command takes, with its defaults (none)
  // Builds the parameters from the parsed fields (fewer when optional ones are left out).
  EditParams (*build)(ParamValues values) = NoFields;
  // Refuses parameters the command cannot run with (RangeError with the reason); runs
  // before anything changes, so that a list of steps is checked as a whole first.
  void (*check)(const EditParams& params, const EditSettings& settings) = nullptr;
  EditEffect (*run)(recording::Recording& rec, const EditParams& params, const EditContext& context) = nullptr;

  // The step syntax made from the name and the fields: "thin:CH:D", "tacho4[:DEEP]".
  std::string syntax() const;
};

// The rows, in menu order.
std::span<const EditCommandInfo> EditCommandTable();
// The row named `name`, or nullptr.
const EditCommandInfo* FindEditCommand(std::string_view name) noexcept;

// One command with its parameters.
struct EditStep {
  const EditCommandInfo* command = nullptr;
  EditParams params;
  std::vector<std::string> files;  // the files a parsed step names (its fields taken as typed)
};

// A step of the command named `name`. Throws std::logic_error for an unknown name or
// parameters of another shape than the command takes (a programming error).
EditStep MakeEditStep(std::string_view name, EditParams params = NoParams{});

// Parses a command-line step "name:field:...", checks it (EditCommandInfo::check) and
// returns it. Throws RangeError "шаг «text»: reason" for anything refused (a file the
// step names that is not what it should be included), FileError "шаг «text»: reason" for
// a file the step names that the system would not open or read.
EditStep ParseEditStep(std::string_view text, const EditSettings& settings);

// Checks and runs one step. RangeError for parameters the command refuses (nothing has
// changed then); the command's own errors otherwise.
EditEffect RunEditCommand(recording::Recording& rec, const EditStep& step, const EditSettings& settings,
                          double timeOrigin, recording::ProgressSink& progress = recording::NullProgress());

}  // namespace tiprex::analysis
