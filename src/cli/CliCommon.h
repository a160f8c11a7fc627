#pragma once
// What the tiprex-cli commands share: the one way a recording file is loaded, and the
// --tacho option.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "analysis/LoadSequence.h"
#include "recording/Recording.h"
#include "recording/RecordingFiles.h"

namespace tiprex::cli {

// Loads `name` as the program does and runs the after-load steps. Tacho channel: the
// code named by `tachoCode`, otherwise the automatic choice answering its question
// with the first candidate, falling back to the first row of the manual list when no
// channel has more than 25 marks (with nothing listed it stays as it was). A partial mark
// dropped at the end of the file is warned about on stderr. `arrival`: what the plain
// load does beside the census (a consumer fed while it reads); `speedPoints` false skips
// the speed points for a command that does not print them.
analysis::AfterLoadResult LoadForCli(recording::Recording& rec, const std::string& name,
                                     std::optional<std::uint8_t> tachoCode,
                                     const recording::ArrivalOptions& arrival = {}, bool speedPoints = true);

// --tacho N: a user channel number 1..32.
void AddTachoOption(CLI::App* cmd, std::optional<int>& userChannel);
std::optional<std::uint8_t> TachoCode(const std::optional<int>& userChannel);

}  // namespace tiprex::cli
