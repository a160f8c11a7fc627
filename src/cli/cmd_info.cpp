// tiprex-cli info FILE [--json] [--tacho N]: what the program shows after loading a
// recording: the header-window lines and the channel table, or all of it as JSON.

#include <iostream>

#include "analysis/ChannelTable.h"
#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "cli/Reports.h"
#include "recording/Passport.h"

namespace tiprex::cli {

namespace {

struct InfoArgs {
  std::string file;
  bool json = false;
  std::optional<int> tacho;
};

void PrintJson(const InfoArgs& args, const recording::Recording& rec, const analysis::AfterLoadResult& r) {
  std::cout << Json(InfoJson(args.file, rec, r)) << "\n";
}

void PrintText(const recording::Recording& rec, const analysis::AfterLoadResult& r) {
  if (r.passport.passport) {
    for (const auto& line : recording::HeaderLines(*r.passport.passport)) std::cout << line << "\n";
    std::cout << "\n";
  }
  const auto* h = analysis::kChannelTableHeader;
  std::cout << h[0] << "\t" << h[1] << "\t" << h[2] << "\t" << h[3] << "\n";
  const auto rows = analysis::ChannelTableRows(rec);
  if (rows.empty()) {
    // Too few marks or tacho marks: the table stays as the window starts with it.
    for (int n = 1; n <= recording::kPassportChannels; ++n) std::cout << "Канал " << n << "\n";
    return;
  }
  for (const auto& row : rows) std::cout << row.label << "\t" << row.count << "\t" << row.perRevolution << "\n";
  std::cout << "Число инверсий=" << rec.InversionCount << "\n";
}

const CommandRegistration kInfo([](CLI::App& app) {
  auto args = std::make_shared<InfoArgs>();
  CLI::App* cmd = app.add_subcommand("info", "Load a recording and show its header and channel table");
  cmd->group(kInspect);
  cmd->add_option("FILE", args->file, "Recording (.bld)")->required();
  cmd->add_flag("--json", args->json, "Print one JSON object instead of the text view");
  AddTachoOption(cmd, args->tacho);
  cmd->callback([args] {
    recording::Recording rec;
    const auto result = LoadForCli(rec, args->file, TachoCode(args->tacho));
    // The window's tacho chooser lists only channels with marks; a named channel without
    // any leaves the table blank, so say why (the header and counts are still worth showing).
    if (args->tacho && rec.TachoCount() == 0)
      std::cerr << "предупреждение: в канале тахо " << *args->tacho << " нет отметок: таблица каналов пуста\n";

    if (args->json)
      PrintJson(*args, rec, result);
    else
      PrintText(rec, result);
  });
});

}  // namespace

}  // namespace tiprex::cli
