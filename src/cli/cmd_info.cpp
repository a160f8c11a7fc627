// tiprex-cli info FILE [--json] [--tacho N]: what the program shows after loading a
// recording: the header-window lines and the channel table, or all of it as JSON.

#include <iostream>

#include <nlohmann/json.hpp>

#include "analysis/ChannelTable.h"
#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "recording/Codepage.h"
#include "recording/Passport.h"

namespace tiprex::cli {

namespace {

struct InfoArgs {
  std::string file;
  bool json = false;
  std::optional<int> tacho;
};

nlohmann::json PassportJson(const recording::PassportInfo& p, const recording::Recording& rec) {
  nlohmann::json channels = nlohmann::json::array();
  for (const auto& ch : p.channels)
    channels.push_back({{"number", ch.number},
                        {"threshold", ch.threshold},
                        {"divider", ch.divider},
                        {"name", recording::ToUtf8(ch.name)},
                        {"type", ch.type},
                        {"type_name", recording::SensorTypeName(ch.type)}});
  return {{"length", p.length},
          {"board", p.board},
          {"tick_frequency", rec.TickFrequency},
          {"channels", channels},
          {"datetime", p.dateTime},
          {"analog_rate", p.analogRate},
          {"comment", recording::ToUtf8(p.comment)}};
}

void PrintJson(const InfoArgs& args, const recording::Recording& rec, const analysis::AfterLoadResult& r) {
  nlohmann::json out;
  out["file"] = args.file;
  out["size"] = rec.Size();
  out["passport"] = r.passport.passport ? PassportJson(*r.passport.passport, rec) : nlohmann::json(nullptr);
  out["marks"] = rec.MarkCount;
  out["channel_counts"] = rec.ChannelCounts;
  out["inversions"] = rec.InversionCount;
  out["tacho_channel"] = rec.TachoChannel;
  out["tacho_count"] = rec.TachoCount();
  out["tacho_ambiguous"] = analysis::EvaluateTachoCandidates(rec).asked;
  out["speed_points"] = r.speed.size();
  out["stray_tail_bytes"] = r.passport.strayTailBytes;
  out["analog_present"] = r.analogPresent;
  std::cout << out.dump() << "\n";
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

    if (args->json)
      PrintJson(*args, rec, result);
    else
      PrintText(rec, result);
  });
});

}  // namespace

}  // namespace tiprex::cli
