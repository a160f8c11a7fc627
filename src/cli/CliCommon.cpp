#include "cli/CliCommon.h"

#include <iostream>

#include "cli/Reports.h"
#include "recording/Passport.h"

namespace tiprex::cli {

analysis::AfterLoadResult LoadForCli(recording::Recording& rec, const std::string& name,
                                     std::optional<std::uint8_t> tachoCode) {
  auto result = LoadRecordingForReport(rec, name, tachoCode);
  if (result.passport.strayTailBytes > 0)
    std::cerr << "предупреждение: файл «" << name << "»: " << recording::StrayTailWarning(result.passport.strayTailBytes)
              << "\n";
  return result;
}

void AddTachoOption(CLI::App* cmd, std::optional<int>& userChannel) {
  cmd->add_option("--tacho", userChannel, "Tacho channel as a user channel number (1..32); default: automatic choice")
      ->check(CLI::Range(1, recording::kSensorChannels));  // IsTachoUserChannel
}

std::optional<std::uint8_t> TachoCode(const std::optional<int>& userChannel) {
  if (!userChannel) return std::nullopt;
  return static_cast<std::uint8_t>(recording::CodeOfUserChannel(*userChannel));
}

}  // namespace tiprex::cli
