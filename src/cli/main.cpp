// tiprex-cli: the Tiprex core for scripts, batch work and headless checks.

#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/Command.h"
#include "tiprex_version.h"

namespace tiprex::cli {
std::vector<CommandSetup>& CommandRegistry() {
  static std::vector<CommandSetup> registry;
  return registry;
}
}  // namespace tiprex::cli

int main(int argc, char** argv) {
  CLI::App app{"Tiprex command-line tool: blade tip-timing recordings (.bld, .bldx, .bldc)", "tiprex-cli"};
  app.set_version_flag("--version", std::string(TIPREX_VERSION " (" TIPREX_BUILD_DATE ", " TIPREX_GIT_REVISION ")"));
  app.require_subcommand(1);
  for (auto& setup : tiprex::cli::CommandRegistry()) setup(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::cerr << "tiprex-cli: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
