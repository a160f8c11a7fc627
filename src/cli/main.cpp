// tiprex-cli: the Tiprex core for scripts, batch work and headless checks.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "tiprex_version.h"

namespace tiprex::cli {
std::vector<CommandSetup>& CommandRegistry() {
  static std::vector<CommandSetup> registry;
  return registry;
}

namespace {

// The top-level help: the subcommands under their task groups in the order of
// kTaskGroups (any other group after them), by name within a group. Every other help
// page is CLI11's own.
class TaskFormatter : public CLI::Formatter {
 public:
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
    if (app->get_parent() != nullptr || mode != CLI::AppFormatMode::Normal)
      return CLI::Formatter::make_subcommands(app, mode);
    std::vector<std::string> groups(std::begin(kTaskGroups), std::end(kTaskGroups));
    for (const CLI::App* sub : app->get_subcommands({}))
      if (std::find(groups.begin(), groups.end(), sub->get_group()) == groups.end()) groups.push_back(sub->get_group());
    std::ostringstream out;
    for (const std::string& group : groups) {
      std::vector<const CLI::App*> subs =
          app->get_subcommands([&group](const CLI::App* sub) { return sub->get_group() == group; });
      if (subs.empty()) continue;
      std::sort(subs.begin(), subs.end(),
                [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
      out << "\n" << group << ":\n";
      for (const CLI::App* sub : subs) out << make_subcommand(sub);
    }
    return out.str();
  }
};

}  // namespace
}  // namespace tiprex::cli

int main(int argc, char** argv) {
  CLI::App app{"Tiprex command-line tool: blade tip-timing recordings (.bld, .bldx, .bldc)", "tiprex-cli"};
  app.set_version_flag("--version", std::string(TIPREX_VERSION " (" TIPREX_BUILD_DATE ", " TIPREX_GIT_REVISION ")"));
  app.require_subcommand(1);
  app.formatter(std::make_shared<tiprex::cli::TaskFormatter>());
  for (auto& setup : tiprex::cli::CommandRegistry()) setup(app);
  // A first word that names no command is named back, rather than told "A subcommand is
  // required" as if none had been given.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    if (app.get_subcommands([&word](const CLI::App* sub) { return sub->check_name(word); }).empty())
      return app.exit(CLI::ExtrasError(std::vector<std::string>{word}));
  }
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
