#include "cli/CliCommon.h"

#include <iostream>

#include "recording/Passport.h"
#include "recording/RecordingFormats.h"

namespace tiprex::cli {

analysis::AfterLoadResult LoadForCli(recording::Recording& rec, const std::string& name,
                                     std::optional<std::uint8_t> tachoCode, const recording::ArrivalOptions& arrival,
                                     bool speedPoints) {
  recording::OpenRecordingFile(rec, name, recording::HasCompressedExtension(name), recording::NullProgress(),
                               arrival);
  analysis::AfterLoadOptions options;
  options.speedPoints = speedPoints;
  options.autoTacho = true;
  options.forcedTacho = tachoCode;
  auto result = analysis::ProcessLoadedRecording(rec, options);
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
