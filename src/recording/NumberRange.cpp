/*
 * Formats doubles for messages and checks numbers a user typed. ParseCheckedNumber reads the text
 * with from_chars and passes the value to CheckedNumber. CheckedNumber refuses values that are not
 * finite, lie outside the inclusive range or, for single-precision ranges, exceed what a float
 * holds, throwing RangeError with the figure written by NumberText.
 */
#include "recording/NumberRange.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "recording/Errors.h"

namespace tiprex::recording {

namespace {

// Adds the field name and a colon only when a name was given.
std::string Prefixed(std::string_view what, const std::string& why) {
  return what.empty() ? why : std::string(what) + ": " + why;
}

}  // namespace

std::string NumberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  // Whole numbers as such ("1000000", not "1e+06"); others in their shortest form.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    // Below 1e15 the cast to long long cannot overflow; -0.0 prints as "0".
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
    return std::string(buf, r.ptr);
  }
  // Without a format, to_chars writes the shortest text that reads back to the same double: 0.1
  // gives "0.1".
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

double CheckedNumber(double value, const NumberRange& range, std::string_view what) {
  if (!std::isfinite(value))
    throw RangeError(Prefixed(what, "значение " + NumberText(value) + " не является конечным числом"));
  // Only finite values reach here, so 1e39 with `single` set fails even when hi is larger.
  const bool fitsSingle = !range.single || std::fabs(value) <= std::numeric_limits<float>::max();
  if (value < range.lo || value > range.hi || !fitsSingle)
    throw RangeError(Prefixed(what, "значение " + NumberText(value) + " вне пределов " + NumberText(range.lo) + ".." +
                                        NumberText(range.hi)));
  return value;
}

double ParseCheckedNumber(std::string_view text, const NumberRange& range, std::string_view what) {
  double v = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;  // "+5" as CLI11 reads it
  const auto [p, ec] = std::from_chars(begin, end, v);
  // Leftover characters or no number at all refuse the text; an out-of-range result goes on to be
  // reread.
  if (text.empty() || p != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
    throw RangeError(Prefixed(what, "«" + std::string(text) + "» не число"));
  // Past the double range: 1e400 reads as an infinity (refused), 1e-400 as 0.
  if (ec == std::errc::result_out_of_range) v = std::strtod(std::string(text).c_str(), nullptr);
  return CheckedNumber(v, range, what);
}

}  // namespace tiprex::recording
