// tiprex-cli convert IN OUT [--from-bldx]: rewrites a recording plain or compressed.
// OUT is written compressed when it ends in ".bldx", plain otherwise; IN is read as
// compressed when it ends in ".bldx" or --from-bldx is given. The extension tests are
// case-sensitive, as in the program's own open and save.

#include <iostream>
#include <memory>
#include <string>

#include "cli/Command.h"
#include "recording/RecordingFormats.h"

namespace tiprex::cli {
namespace {

using namespace tiprex::recording;

void Convert(const std::string& in, const std::string& out, bool fromBldx) {
  Recording rec;
  OpenRecordingFile(rec, in, fromBldx || HasCompressedExtension(in));
  SaveRecordingFile(rec, out, HasCompressedExtension(out));
  std::cout << out << ": " << rec.MarkCount << " меток\n";
}

const CommandRegistration kConvert([](CLI::App& app) {
  auto* cmd = app.add_subcommand("convert", "Rewrite a recording compressed (OUT ending in .bldx) or plain");
  cmd->group(kExport);
  auto in = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  auto fromBldx = std::make_shared<bool>(false);
  cmd->add_option("IN", *in, "Recording to read (.bld, .bldx)")->required();
  cmd->add_option("OUT", *out, "Recording to write: compressed when the name ends in .bldx")->required();
  cmd->add_flag("--from-bldx", *fromBldx, "Read IN as a compressed recording whatever its extension");
  cmd->callback([=] { Convert(*in, *out, *fromBldx); });
});

}  // namespace
}  // namespace tiprex::cli
