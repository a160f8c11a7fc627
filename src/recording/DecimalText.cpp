/*
 * Parses decimal numbers that use a point or a comma, trimming blanks and tabs and refusing
 * anything from_chars does not consume whole or that is not finite.
 */
#include "recording/DecimalText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tiprex::recording {

std::optional<double> ParseDecimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars takes a minus but no plus.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Only one leading plus is stripped, so "+-5" and "++5" are refused.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  std::string s(text);
  // Every comma becomes a point, so "1,5,2" fails the same way as "1.5.2".
  for (char& c : s)
    if (c == ',') c = '.';
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Out-of-range text sets ec. Text such as "inf" or "nan" parses but fails isfinite.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace tiprex::recording
