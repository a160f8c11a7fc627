// tiprex-cli edit IN -o OUT [--tacho N] [--diameter MM] [--degrees] [--time-axis]
// [--report] STEP...: loads a recording as the program does, runs the editing commands
// in order, each followed by the recount and replot its menu handler runs, and saves
// the result. Every step is parsed and checked before the first one runs, so a typo in
// the fifth step does not leave a half-edited recording behind; a step that cannot run on
// this recording (no tacho mark for the tails, a stretch that names nothing) fails the
// command and nothing is written. Steps, their syntax and the help come from the core's
// command table.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <sstream>
#include <vector>

#include "analysis/ChannelTable.h"
#include "analysis/EditCommandTable.h"
#include "analysis/StageDiameter.h"
#include "analysis/TachoSpeed.h"
#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "recording/AtomicFile.h"
#include "recording/Errors.h"
#include "recording/RecordingFormats.h"

namespace tiprex::cli {
namespace {

struct EditArgs {
  std::string input;
  std::string output;
  std::optional<int> tacho;
  double diameter = analysis::kDefaultStageDiameterMm;
  bool degrees = false;
  bool timeAxis = false;
  bool report = false;
  std::vector<std::string> steps;
};

struct ParsedStep {
  std::string text;
  analysis::EditStep step;
};

void PrintTable(const recording::Recording& rec) {
  const auto rows = analysis::ChannelTableRows(rec);
  if (rows.empty()) {
    std::cout << "  (таблица каналов не обновляется: меньше двух тахоотметок)\n";
  } else {
    std::cout << "  " << analysis::kChannelTableHeader[0] << "\t" << analysis::kChannelTableHeader[1] << "\t"
              << analysis::kChannelTableHeader[2] << "\n";
    for (const auto& r : rows)
      if (r.count != "0" || r.perRevolution == "ТАХО")
        std::cout << "  " << r.label << "\t" << r.count << "\t" << r.perRevolution << "\n";
  }
  std::cout << "  Число инверсий=" << rec.InversionCount << "\n";
}

void Run(const EditArgs& args) {
  analysis::EditSettings settings;
  settings.diameterMm = args.diameter;  // checked by its option
  settings.degrees = args.degrees;
  settings.timeAxis = args.timeAxis;
  std::vector<ParsedStep> steps;
  for (const auto& text : args.steps) steps.push_back({text, analysis::ParseEditStep(text, settings)});
  // The edited recording may replace the recording, never a file a step reads.
  std::vector<std::string> stepFiles;
  for (const auto& s : steps) stepFiles.insert(stepFiles.end(), s.step.files.begin(), s.step.files.end());
  recording::RefuseOutputOverInput(args.output, stepFiles);

  recording::Recording rec;
  const analysis::AfterLoadResult loaded = LoadForCli(rec, args.input, TachoCode(args.tacho));
  double timeOrigin = loaded.speed.TimeOrigin;
  if (args.report) {
    std::cout << args.input << ": " << rec.MarkCount << " отметок, тахоканал "
              << recording::UserChannelOfCode(rec.TachoChannel) << "\n";
    PrintTable(rec);
  }
  for (const auto& s : steps) {
    const analysis::EditEffect e = analysis::RunEditCommand(rec, s.step, settings, timeOrigin);
    // A step that could not run fails the whole edit: the output is not written.
    if (e.refused) throw recording::RangeError("шаг «" + s.text + "»: " + e.message);
    // The window replots the speed when tacho marks or the census changed, and the replot
    // sets the origin the time axis of a later truncation counts from.
    if (e.recounted || e.tachoChanged)
      timeOrigin = analysis::ComputeTachoSpeed(rec, settings.timeAxis, timeOrigin).TimeOrigin;
    if (!e.message.empty()) std::cerr << s.text << ": " << e.message << "\n";
    if (args.report) {
      std::cout << s.text << ": затронуто отметок: " << e.marks << (e.marksChanged ? "" : ", запись не изменилась")
                << "\n";
      PrintTable(rec);
    }
  }
  recording::SaveRecordingFile(rec, args.output, recording::HasCompressedExtension(args.output));
}

// The end of `tiprex-cli edit --help`: one line per step of the command table.
std::string StepHelp() {
  std::ostringstream out;
  out << "Channels are numbered as the channel table shows them (1..34, analog inputs 40..43); S is in "
         "millimetres of the blade circle (degrees with --degrees), held in single precision as the window's shift "
         "dialog holds it; MIN and MAX of truncate are revolution "
         "numbers (seconds with --time-axis), those of the region steps positions within the revolution on the "
         "statistics axis (millimetres of the blade circle, degrees with --degrees).\nSteps:";
  for (const analysis::EditCommandInfo& row : analysis::EditCommandTable()) {
    std::string syntax = row.syntax();
    syntax.resize(std::max<std::size_t>(syntax.size() + 1, 20), ' ');
    out << "\n  " << syntax << row.usage << " (" << row.caption << ")";
  }
  return out.str();
}

void Setup(CLI::App& app) {
  auto args = std::make_shared<EditArgs>();
  auto* cmd = app.add_subcommand("edit", "Run editing steps on a recording and save the result (steps: edit --help)");
  cmd->group(kEdit);
  cmd->footer(StepHelp());
  cmd->add_option("input", args->input, "Recording to edit")->required();
  cmd->add_option("-o,--output", args->output, "Where to save the edited recording (written whole or not at all)")
      ->required();
  AddTachoOption(cmd, args->tacho);
  cmd->add_option("--diameter", args->diameter, "Stage diameter in millimetres for the shifts and the statistics axis")
      ->capture_default_str()
      ->check(NumberIn(analysis::kStageDiameterRange));
  cmd->add_flag("--degrees", args->degrees, "Shifts and statistics positions are in degrees of the circle");
  cmd->add_flag("--time-axis", args->timeAxis, "truncate takes seconds instead of revolution numbers");
  cmd->add_flag("--report", args->report, "Print the channel table after loading and after each step");
  cmd->add_option("steps", args->steps, "Editing steps, run in order")->required();
  cmd->callback([args] { Run(*args); });
}

const CommandRegistration kRegistration{Setup};

}  // namespace
}  // namespace tiprex::cli
