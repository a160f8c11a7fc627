// tiprex-cli export-orvo IN NAME [--tacho N]: "Сохранить как USML" without the dialog.
// Analog input 40 and the tacho indicator become a new Orvo data set in folder NAME, or
// are appended when NAME is an existing .orvo description or .usm file. JSON: the layout
// written, the description (or .usm) file and the values per channel.

#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "export/AnalogExport.h"
#include "recording/Errors.h"

namespace tiprex::cli {

namespace {

struct ExportArgs {
  std::string file, name;
  std::optional<int> tacho;
};

const CommandRegistration kExportOrvo([](CLI::App& app) {
  auto args = std::make_shared<ExportArgs>();
  CLI::App* cmd = app.add_subcommand("export-orvo", "Export analog input 40 and the tacho indicator as measurement data");
  cmd->group(kExport);
  cmd->add_option("IN", args->file, "Recording (.bld, .bldx)")->required();
  cmd->add_option("NAME", args->name, "New data set folder, or an existing .orvo or .usm file to append to")->required();
  AddTachoOption(cmd, args->tacho);
  cmd->callback([args] {
    recording::Recording rec;
    LoadForCli(rec, args->file, TachoCode(args->tacho));
    // The window offers the export only once inputs 40 or 41 have samples; without them
    // it would write a data set of no values.
    if (rec.ChannelCounts[recording::kFirstAnalogCode] + rec.ChannelCounts[recording::kFirstAnalogCode + 1] == 0)
      throw recording::UnsupportedError("«Сохранить как USML» недоступно: в записи «" + args->file +
                                        "» нет отсчётов аналоговых входов 40 и 41, файлы не записаны");
    // The set may not replace the recording (saved in the set's folder under a data file's name).
    const auto r = export_::ExportAnalogInput(rec, args->name, export_::RussianLocale(), {}, {args->file});
    std::cout << Json({{"layout", r.layout == export_::TFormType::ftUsm ? "usml" : "orvo"},
                       {"description", r.description},
                       {"values", r.values}})
              << "\n";
  });
});

}  // namespace

}  // namespace tiprex::cli
