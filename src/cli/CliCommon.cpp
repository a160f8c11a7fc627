#include "cli/CliCommon.h"

#include <iostream>

#include "cli/Reports.h"
#include "recording/Errors.h"
#include "recording/Passport.h"

namespace tiprex::cli {

analysis::AfterLoadResult LoadForCli(recording::Recording& rec, const std::string& name,
                                     std::optional<std::uint8_t> tachoCode, const recording::ArrivalOptions& arrival,
                                     bool speedPoints) {
  // A command's recording lives for the command alone: the file is mapped, not read
  // (recording::ByteBlock: no copy; the command's edits go to private pages; its saves
  // replace files by renaming, never in place). The hazard of a mapping, another program
  // truncating the file in place during the command (SIGBUS), is accepted for that short
  // a time; the program, which keeps a recording for hours, reads it.
  recording::ArrivalOptions mapped = arrival;
  mapped.mapFile = true;
  auto result = LoadRecordingForReport(rec, name, tachoCode, recording::NullProgress(), mapped, speedPoints);
  if (result.passport.passport) WarnPassport(name, result.passport.passport->warning);
  WarnStrayTail(name, result.passport.strayTailBytes);
  return result;
}

void WarnPassport(const std::string& name, const std::string& warning) {
  if (!warning.empty()) std::cerr << "предупреждение: файл «" << name << "»: " << warning << "\n";
}

void WarnStrayTail(const std::string& name, std::uint32_t bytes) {
  if (bytes > 0)
    std::cerr << "предупреждение: файл «" << name << "»: " << recording::StrayTailWarning(bytes) << "\n";
}

std::string Json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonText(std::string_view text) { return Json(nlohmann::json(std::string(text))); }

CLI::Validator NumberIn(const recording::NumberRange& range) {
  const std::string bounds = recording::NumberText(range.lo) + ".." + recording::NumberText(range.hi);
  return CLI::Validator(
      [range](const std::string& text) -> std::string {
        try {
          recording::ParseCheckedNumber(text, range);
        } catch (const recording::RangeError& e) {
          return e.what();
        }
        return {};
      },
      "FLOAT:" + bounds, "number " + bounds);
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
