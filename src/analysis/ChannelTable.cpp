/*
 * Builds the channel-table rows from the recording's census counters, dividing each channel's
 * count by the revolutions between tacho marks and formatting it with GeneralNumberText.
 */
#include "analysis/ChannelTable.h"

#include <cstdio>

namespace tiprex::analysis {

using recording::kFirstAnalogCode;
using recording::kLastAnalogCode;

std::string GeneralNumberText(double v, char decimalSeparator) {
  char buf[48];
  // %.9g keeps at most nine significant digits and drops trailing zeros, so 2.5 prints as "2.5".
  std::snprintf(buf, sizeof buf, "%.9g", v);
  std::string s(buf);
  if (decimalSeparator != '.')
    for (char& c : s)
      if (c == '.') c = decimalSeparator;
  return s;
}

std::vector<ChannelTableRow> ChannelTableRows(const recording::Recording& rec, char decimalSeparator) {
  std::vector<ChannelTableRow> rows;
  // Without two marks and two tacho marks there is no revolution to divide by, so the caller gets
  // no rows.
  if (rec.MarkCount < 2 || rec.TachoCount() < 2) return rows;
  // N tacho marks bound N - 1 revolutions: 11 tacho marks and 25 channel marks give 2.5.
  const double revolutions = static_cast<double>(rec.TachoCount()) - 1.0;
  auto add = [&](int code) {
    const std::uint32_t count = rec.ChannelCounts[static_cast<std::size_t>(code)];
    ChannelTableRow row;
    row.code = code;
    row.label = "Канал " + std::to_string(recording::UserChannelOfCode(code));
    row.count = std::to_string(count);
    row.perRevolution = code == rec.TachoChannel ? std::string("ТАХО")
                                                 : GeneralNumberText(static_cast<double>(count) / revolutions,
                                                                     decimalSeparator);
    rows.push_back(std::move(row));
  };
  // Timed codes from 0 through channel 34's code come first, then the analog codes, matching the
  // table's row order.
  for (int code = 0; code <= recording::kStatChannelB; ++code) add(code);
  for (int code = kFirstAnalogCode; code <= kLastAnalogCode; ++code) add(code);
  return rows;
}

}  // namespace tiprex::analysis
