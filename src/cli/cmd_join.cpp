// tiprex-cli join A B -o OUT [--correct] [--tacho N]: "Присоединить" and
// "Присоединить с корр..." without the window. A and B are only read; OUT is written
// through a temporary file, so a failure leaves every file as it was, and compressed
// when its name ends in ".bldx", like every other save.

#include <iostream>

#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "recording/RecordingFiles.h"
#include "recording/RecordingFormats.h"

namespace tiprex::cli {

namespace {

struct JoinArgs {
  std::string first, second, out;
  bool correct = false;
  std::optional<int> tacho;
};

const CommandRegistration kJoin([](CLI::App& app) {
  auto args = std::make_shared<JoinArgs>();
  CLI::App* cmd = app.add_subcommand("join", "Append recording B to recording A and save the result");
  cmd->group(kEdit);
  cmd->add_option("A", args->first, "Loaded recording (.bld)")->required();
  cmd->add_option("B", args->second, "Recording (.bld, its passport skipped) or conjugate marks (.bldc, taken whole)")
      ->required();
  cmd->add_option("-o,--output", args->out, "Joined recording to write (.bld; compressed when the name ends in .bldx)")->required();
  cmd->add_flag("--correct", args->correct,
                "Join with correction: cut A after its last tacho mark, attach B from its first tacho mark on, "
                "shifted onto the cut");
  AddTachoOption(cmd, args->tacho);
  cmd->callback([args] {
    recording::Recording rec;
    LoadForCli(rec, args->first, TachoCode(args->tacho));
    if (args->correct)
      recording::JoinWithCorrection(rec, args->second);
    else
      recording::JoinRecording(rec, args->second);
    analysis::AfterLoadOptions options;
    options.keepTacho = true;
    analysis::ProcessLoadedRecording(rec, options);
    recording::SaveRecordingFile(rec, args->out, recording::HasCompressedExtension(args->out));
    std::cout << args->out << ": " << rec.MarkCount << " отметок, тахоканал "
              << recording::UserChannelOfCode(rec.TachoChannel) << " ("
              << rec.TachoCount() << " отметок)\n";
  });
});

}  // namespace

}  // namespace tiprex::cli
