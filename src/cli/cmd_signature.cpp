// tiprex-cli signature FILE CH -o OUT.shp [--tacho N]: the blade signature of one
// channel ("Сохр. сигнатуру"); and tiprex-cli ticks FILE -o OUT.tck --form
// text|integer|real: every mark's Ticks ("Сохранить тики"). The output is written
// whole or not at all; a recording with fewer than two tacho marks gives no signature.

#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "export/Signature.h"
#include "recording/AtomicFile.h"

namespace tiprex::cli {
namespace {

struct SignatureArgs {
  std::string file;
  // Zero only until parsing: CH is required and range-checked to 1..kLastTimedUserChannel, so the
  // callback never sees 0.
  int channel = 0;
  std::string output;
  std::optional<int> tacho;
};

// The options live in a shared_ptr captured by value, because the callback runs at parse time,
// after this setup lambda has returned.
const CommandRegistration kSignature([](CLI::App& app) {
  auto args = std::make_shared<SignatureArgs>();
  CLI::App* cmd = app.add_subcommand("signature", "Write the blade signature of one channel (.shp)");
  cmd->group(kExport);
  cmd->add_option("FILE", args->file, "Recording (.bld, .bldx)")->required();
  cmd->add_option("CH", args->channel, "Channel as a user channel number (1..34)")
      ->required()
      ->check(CLI::Range(1, recording::kLastTimedUserChannel));
  cmd->add_option("-o,--output", args->output, "Signature file to write (K single-precision values)")->required();
  AddTachoOption(cmd, args->tacho);
  cmd->callback([args] {
    // Checked before the recording is loaded, so an output path naming the input is refused before
    // anything is read or written.
    recording::RefuseOutputOverInput(args->output, {args->file});
    recording::Recording rec;
    // The load result is not needed here; only the loaded marks and the chosen tacho channel
    // matter to the signature.
    LoadForCli(rec, args->file, TachoCode(args->tacho));
    // The user number is turned into the internal channel code, which SaveSignature and the rest
    // of the core take.
    const auto code = static_cast<std::uint8_t>(recording::CodeOfUserChannel(args->channel));
    // The returned values and revolution count feed the summary line below.
    const auto s = export_::SaveSignature(rec, code, args->output);
    std::cout << "signature of channel " << args->channel << ": " << s.values.size() << " values over "
              << s.revolutions << " revolutions written to " << args->output << "\n";
  });
});

struct TicksArgs {
  std::string file;
  std::string output;
  export_::TicksForm form = export_::TicksForm::Text;
};

const CommandRegistration kTicks([](CLI::App& app) {
  auto args = std::make_shared<TicksArgs>();
  CLI::App* cmd = app.add_subcommand("ticks", "Write the Ticks of every mark in array order (.tck)");
  cmd->group(kExport);
  cmd->add_option("FILE", args->file, "Recording (.bld, .bldx)")->required();
  cmd->add_option("-o,--output", args->output, "Tick file to write")->required();
  // Case is ignored, so "Integer" or "REAL" map to their forms; any other word is refused while
  // parsing, before the callback.
  const std::map<std::string, export_::TicksForm> forms = {{"text", export_::TicksForm::Text},
                                                           {"integer", export_::TicksForm::Integer},
                                                           {"real", export_::TicksForm::Real}};
  cmd->add_option("--form", args->form, "text (decimal lines, CR LF), integer (32-bit) or real (double)")
      ->required()
      ->transform(CLI::CheckedTransformer(forms, CLI::ignore_case));
  cmd->callback([args] {
    recording::RefuseOutputOverInput(args->output, {args->file});
    recording::Recording rec;
    // Ticks are written for every mark in array order, so no tacho channel is chosen for this
    // load.
    LoadForCli(rec, args->file, std::nullopt);
    export_::SaveTicks(rec, args->form, args->output);
    std::cout << rec.MarkCount << " marks written to " << args->output << "\n";
  });
});

}  // namespace
}  // namespace tiprex::cli
