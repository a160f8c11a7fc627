// tiprex-cli edit IN -o OUT [--tacho N] [--diameter MM] [--degrees] [--time-axis]
// [--report] STEP...: loads a recording as the program does, runs the editing commands
// in order, each followed by the recount and replot its menu handler runs, and saves
// the result. Every step is parsed and checked before the first one runs, so a typo in
// the fifth step does not leave a half-edited recording behind.

#include <cctype>
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ChannelTable.h"
#include "analysis/EditCommands.h"
#include "analysis/TachoSpeed.h"
#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "recording/Errors.h"
#include "recording/RecordingFormats.h"

namespace tiprex::cli {
namespace {

using analysis::EditCommand;
using analysis::EditStep;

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
  EditStep step;
};

[[noreturn]] void Refuse(const std::string& step, const std::string& why) {
  throw recording::RangeError("шаг «" + step + "»: " + why);
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = s.find(':', from);
    parts.push_back(s.substr(from, at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

long long Integer(const std::string& step, const std::string& text, long long lo, long long hi, const char* what) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    Refuse(step, std::string(what) + " «" + text + "» не целое число");
  if (v < lo || v > hi)
    Refuse(step, std::string(what) + " " + text + " вне пределов " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

// A number as typed by the user: a point or a comma as the decimal separator.
double Real(const std::string& step, std::string text, const char* what) {
  for (char& c : text)
    if (c == ',') c = '.';
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(v))
    Refuse(step, std::string(what) + " «" + text + "» не число");
  return v;
}

// A channel as the channel table numbers it: 1..34, and 40..43 where analog inputs count.
std::uint8_t Channel(const std::string& step, const std::string& text, bool analogToo) {
  const long long n = Integer(step, text, 1, analogToo ? 43 : 34, "канал");
  if (n > 34 && n < 40) Refuse(step, "канала " + text + " нет в таблице каналов");
  return static_cast<std::uint8_t>(recording::CodeOfUserChannel(static_cast<int>(n)));
}

ParsedStep Parse(const std::string& text, const analysis::EditSettings& settings) {
  const auto p = Split(text);
  const std::string& name = p[0];
  auto arity = [&](std::size_t lo, std::size_t hi, const char* usage) {
    if (p.size() - 1 < lo || p.size() - 1 > hi) Refuse(text, std::string("ожидается ") + usage);
  };
  ParsedStep out{text, {}};
  EditStep& s = out.step;
  if (name == "tacho1" || name == "tacho2" || name == "tacho3" || name == "flush" || name == "rearrange" ||
      name == "relative") {
    arity(0, 0, name.c_str());
    s.command = name == "tacho1"   ? EditCommand::RemoveExtraTacho
                : name == "tacho2" ? EditCommand::CenterTacho
                : name == "tacho3" ? EditCommand::RemoveDoubledTacho
                : name == "flush"  ? EditCommand::RemoveTails
                : name == "rearrange" ? EditCommand::Rearrange
                                      : EditCommand::RelativeToTacho;
  } else if (name == "tacho4") {
    arity(0, 1, "tacho4[:DEEP]");
    s.command = EditCommand::SmoothTacho;
    if (p.size() == 2) s.deep = static_cast<int>(Integer(text, p[1], INT32_MIN, 1'000'000, "глубина"));
  } else if (name == "thin") {
    arity(2, 2, "thin:CH:D");
    s.command = EditCommand::Thin;
    s.code = Channel(text, p[1], false);
    s.factor = static_cast<std::int32_t>(Integer(text, p[2], 1, INT32_MAX, "коэффициент прореживания"));
  } else if (name == "shift-tacho" || name == "shift") {
    const bool tacho = name == "shift-tacho";
    arity(tacho ? 1 : 2, tacho ? 1 : 2, tacho ? "shift-tacho:S" : "shift:CH:S");
    s.command = tacho ? EditCommand::ShiftTacho : EditCommand::ShiftChannel;
    if (!tacho) s.code = Channel(text, p[1], false);
    s.shift = Real(text, p.back(), "сдвиг");
    try {
      analysis::ShiftRatio(s.shift, analysis::RevolutionScale(settings.degrees, settings.diameterMm));
    } catch (const recording::RangeError& e) {
      Refuse(text, e.what());
    }
  } else if (name == "delete-channel" || name == "clear") {
    arity(1, 1, name == "clear" ? "clear:CH" : "delete-channel:CH");
    s.command = name == "clear" ? EditCommand::ClearChannel : EditCommand::DeleteChannel;
    s.code = Channel(text, p[1], true);
  } else if (name == "delete-analog") {
    arity(1, 1, "delete-analog:CODE");
    s.command = EditCommand::DeleteAnalog;
    s.code = static_cast<std::uint8_t>(Integer(text, p[1], 40, 43, "аналоговый вход"));
  } else if (name == "copy-to-34" || name == "move-from-34") {
    const bool copy = name == "copy-to-34";
    arity(1, 1, copy ? "copy-to-34:CH" : "move-from-34:CH");
    s.command = copy ? EditCommand::CopyTo34 : EditCommand::MoveFrom34;
    s.code = Channel(text, p[1], false);
  } else if (name == "truncate") {
    arity(2, 2, "truncate:MIN:MAX");
    s.command = EditCommand::Truncate;
    s.min = Real(text, p[1], "начало");
    s.max = Real(text, p[2], "конец");
  } else {
    Refuse(text, "неизвестный шаг");
  }
  return out;
}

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
  if (!(args.diameter > 0) || !std::isfinite(args.diameter))
    throw recording::RangeError("диаметр ступени должен быть положительным, задан " + std::to_string(args.diameter));
  settings.diameterMm = args.diameter;
  settings.degrees = args.degrees;
  settings.timeAxis = args.timeAxis;
  std::vector<ParsedStep> steps;
  for (const auto& text : args.steps) steps.push_back(Parse(text, settings));

  recording::Recording rec;
  const analysis::AfterLoadResult loaded = LoadForCli(rec, args.input, TachoCode(args.tacho));
  double timeOrigin = loaded.speed.TimeOrigin;
  if (args.report) {
    std::cout << args.input << ": " << rec.MarkCount << " отметок, тахоканал " << rec.TachoChannel + 1 << "\n";
    PrintTable(rec);
  }
  for (const auto& s : steps) {
    const analysis::EditOutcome o = analysis::RunEditCommand(rec, s.step, settings, timeOrigin);
    // PlotTachoSpeed sets the origin the time axis of a later truncation counts from.
    if (o.plotTachoSpeed) timeOrigin = analysis::ComputeTachoSpeed(rec, settings.timeAxis, timeOrigin).TimeOrigin;
    if (!o.message.empty()) std::cerr << s.text << ": " << o.message << "\n";
    if (args.report) {
      std::cout << s.text << ": затронуто отметок: " << o.marks << (o.changed ? "" : ", запись не изменилась") << "\n";
      PrintTable(rec);
    }
  }
  recording::SaveRecordingFile(rec, args.output, recording::HasCompressedExtension(args.output));
}

void Setup(CLI::App& app) {
  auto args = std::make_shared<EditArgs>();
  auto* cmd = app.add_subcommand(
      "edit",
      "Run editing commands on a recording and save the result. Steps: tacho1, tacho2, tacho3, "
      "tacho4[:DEEP], flush, thin:CH:D, shift-tacho:S, shift:CH:S, rearrange, relative, delete-channel:CH, "
      "clear:CH, delete-analog:CODE, copy-to-34:CH, move-from-34:CH, truncate:MIN:MAX. Channels are numbered "
      "as the channel table shows them (1..34, analog inputs 40..43); S is in millimetres of the blade circle "
      "(degrees with --degrees); MIN and MAX are revolution numbers (seconds with --time-axis).");
  cmd->add_option("input", args->input, "Recording to edit")->required();
  cmd->add_option("-o,--output", args->output, "Where to save the edited recording (written whole or not at all)")
      ->required();
  AddTachoOption(cmd, args->tacho);
  cmd->add_option("--diameter", args->diameter, "Stage diameter in millimetres for the shifts")->capture_default_str();
  cmd->add_flag("--degrees", args->degrees, "Shifts are in degrees of the circle");
  cmd->add_flag("--time-axis", args->timeAxis, "truncate takes seconds instead of revolution numbers");
  cmd->add_flag("--report", args->report, "Print the channel table after loading and after each step");
  cmd->add_option("steps", args->steps, "Editing steps, run in order")->required();
  cmd->callback([args] { Run(*args); });
}

const CommandRegistration kRegistration{Setup};

}  // namespace
}  // namespace tiprex::cli
