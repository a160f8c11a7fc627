#pragma once
// What the tiprex-cli commands share: the one way a recording file is loaded, and the
// --tacho option.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "analysis/LoadSequence.h"
#include "recording/NumberRange.h"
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

// The warning for 1..5 bytes of a partial mark dropped at the end of file `name`, on
// stderr; nothing for 0.
void WarnStrayTail(const std::string& name, std::uint32_t bytes);
// The passport parse's warning (PassportInfo::warning) on stderr, when there is one.
void WarnPassport(const std::string& name, const std::string& warning);

// The JSON text every command prints. Text that is not UTF-8 (a file or folder name from
// another system) comes out with replacement characters where the bytes do not decode:
// printing never fails a command whose work is done.
std::string Json(const nlohmann::json& value);
// One string as a JSON string, the same way.
std::string JsonText(std::string_view text);

// The check of every floating-point option: a finite number in `range`
// (recording::ParseCheckedNumber), so "nan", "inf" and 1e39 are refused by name rather
// than replaced by a default or let through to a float.
CLI::Validator NumberIn(const recording::NumberRange& range);

// --tacho N: a user channel number 1..32.
void AddTachoOption(CLI::App* cmd, std::optional<int>& userChannel);
std::optional<std::uint8_t> TachoCode(const std::optional<int>& userChannel);

}  // namespace tiprex::cli
