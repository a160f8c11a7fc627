#pragma once
// What the editing commands say in the window: the "***" questions before destructive
// commands and the texts of the shift dialog "Выбор сдвига сигнала". The core only answers
// with what changed; asking first is the window's part.
//
// Thread-safety: constants and pure functions.

#include <cstdint>
#include <string>

namespace tiprex::ui {

inline constexpr const char* kQuestionCaption = "***";

// The questions, `channel` being the channel the selected row shows (1..34, or the analog
// input's code 40..43).
inline std::string DeleteChannelQuestion(int channel) { return "Удалить отметки канала " + std::to_string(channel); }
inline std::string ClearChannelQuestion(int channel) {
  return "Удалить все отметки из канала " + std::to_string(channel);
}
inline std::string DeleteAnalogQuestion(int code) { return "Удалить аналоговый канал " + std::to_string(code); }
inline std::string CopyTo34Question(int channel) {
  return "Копировать все отметки из канала " + std::to_string(channel) + " в 34-й канал ";
}
inline std::string MoveFrom34Question(int channel) {
  return std::string("Переместить все отметки из канала ") + "34" + " в канал " + std::to_string(channel);
}
inline std::string ThinQuestion(int channel, std::int32_t factor) {
  return "Проредить канал " + std::to_string(channel) + " в " + std::to_string(factor) +
         " раз с удалением в 33-й канал";
}
// The statistics-view edits over the stretch on screen ("Удалить отм.", "Перенести в
// 33/34", "Слить с 33/34"), the channel written against its word as the program always did.
inline std::string RegionDeleteQuestion(int channel) {
  return "Удалить отметки из канала" + std::to_string(channel) + " в пределах выбранного участка";
}
inline std::string RegionMoveQuestion(int channel, int to) {
  return "Переместить эти отметки из канала" + std::to_string(channel) + " в " + std::to_string(to) + "-й канал ";
}
inline std::string RegionMergeQuestion(int channel, int from) {
  return "Переместить эти отметки из канала " + std::to_string(from) + " в канал " + std::to_string(channel);
}
// "Обработать".
inline constexpr const char* kProcessGatesQuestion = "Переместить отметки,не попадающие в ворота в канал 33";

// The shift dialog.
inline constexpr const char* kShiftDialogCaption = "Выбор сдвига сигнала";
inline constexpr const char* kShiftDialogWarning = "Внимание! В результате могут возникнуть инверсии датирования";
inline constexpr const char* kShiftDialogLabel = "Сдвиг";
inline constexpr const char* kShiftDialogOk = "Сдвинуть";
inline constexpr const char* kShiftDialogCancel = "Отменить";
inline constexpr const char* kShiftInitialText = "0.0";
// Unit shown after the shift field: degrees or millimetres of the circle.
inline const char* ShiftUnit(bool degrees) noexcept { return degrees ? "гр" : "мм"; }

// Shown when a command that needs time stamps is given an analog row.
inline constexpr const char* kAnalogRowRefused =
    "Выберите в таблице канал 1–34: аналоговый вход не содержит отметок времени";

}  // namespace tiprex::ui
