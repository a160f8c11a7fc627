#pragma once
// The content of the main window's channel table as RefreshView fills it: one row per
// user channel 1..34 and per analog input 40..43, with the mark (or sample) count and
// the count per revolution. Kept apart from any widget so that the window and the
// command-line tool show the same text.
//
// Cost: 38 rows formatted from the census counters. Thread-safety: none.

#include <string>
#include <vector>

#include "recording/Recording.h"

namespace tiprex::analysis {

struct ChannelTableRow {
  int code = 0;               // channel code 0..33 or 40..43
  std::string label;          // "Канал N"
  std::string count;          // ChannelCounts[code] in decimal
  std::string perRevolution;  // count / (TachoCount - 1), or "ТАХО" in the tacho row
};

// Rows of the channel table: row 0 is the header, rows 1..34 show user channels 1..34
// (codes 0..33), rows 35..38 the analog inputs 40..43.
inline constexpr int kChannelTableRows = 39;
inline constexpr int kFirstAnalogTableRow = 35;

// The channel code a row shows, or -1 for the header row and rows beyond the table.
constexpr int CodeOfTableRow(int row) noexcept {
  if (row <= 0 || row >= kChannelTableRows) return -1;
  return row < kFirstAnalogTableRow ? recording::CodeOfUserChannel(row)
                                    : recording::kFirstAnalogCode + (row - kFirstAnalogTableRow);
}
// Whether a row shows a timed channel (rows 1..34: row n shows user channel n), the rows
// the channel, statistics, gate and fill commands act on; not the header, not the analog
// inputs.
constexpr bool IsTimedTableRow(int row) noexcept { return recording::IsTimedUserChannel(row); }
// The channel number a row shows (1..34, 40..43), or -1.
constexpr int UserChannelOfTableRow(int row) noexcept {
  const int code = CodeOfTableRow(row);
  return code < 0 ? -1 : recording::UserChannelOfCode(code);
}

inline constexpr const char* kChannelTableHeader[4] = {"КАНАЛ", "ОТМЕТКИ", "ОТНОСИТ", "В ОКНЕ"};

// Rows 1..38 in order, or nothing when the table is left as it was (fewer than two marks
// or fewer than two tacho marks: there is no revolution to divide by).
std::vector<ChannelTableRow> ChannelTableRows(const recording::Recording& rec, char decimalSeparator = '.');

// A number in general format with at most 9 significant digits, trailing zeros dropped.
std::string GeneralNumberText(double v, char decimalSeparator = '.');

}  // namespace tiprex::analysis
