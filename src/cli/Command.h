#pragma once
// Subcommands of tiprex-cli register themselves here: each command file defines a
// static CommandRegistration that adds its CLI11 subcommand. Adding a command is adding
// a file. Each subcommand has a one-line English description (what `tiprex-cli --help`
// lists) and a task group; anything longer (a step list, the details of a model) goes
// into the subcommand's own help with cmd->footer(...).

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tiprex::cli {

// Sets up the subcommand on `app` and returns it; the subcommand's callback does the
// work and throws on failure (main() prints what() on stderr and exits 1).
using CommandSetup = std::function<void(CLI::App& app)>;

// The tasks `tiprex-cli --help` groups the subcommands by, in this order (README's command
// block follows the same grouping): cmd->group(kAnalyse). A subcommand of another group
// is listed after these.
inline constexpr const char* kInspect = "Inspect";
inline constexpr const char* kEdit = "Edit";
inline constexpr const char* kAnalyse = "Analyse";
inline constexpr const char* kExport = "Export";
inline constexpr const char* kTaskGroups[] = {kInspect, kEdit, kAnalyse, kExport};

std::vector<CommandSetup>& CommandRegistry();

struct CommandRegistration {
  explicit CommandRegistration(CommandSetup setup) { CommandRegistry().push_back(std::move(setup)); }
};

}  // namespace tiprex::cli
