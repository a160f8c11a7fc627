#pragma once
// Subcommands of tiprex-cli register themselves here: each command file defines a
// static CommandRegistration that adds its CLI11 subcommand. Adding a command is adding
// a file.

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tiprex::cli {

// Sets up the subcommand on `app` and returns it; the subcommand's callback does the
// work and throws on failure (main() prints what() on stderr and exits 1).
using CommandSetup = std::function<void(CLI::App& app)>;

std::vector<CommandSetup>& CommandRegistry();

struct CommandRegistration {
  explicit CommandRegistration(CommandSetup setup) { CommandRegistry().push_back(std::move(setup)); }
};

}  // namespace tiprex::cli
