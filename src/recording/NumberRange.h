#pragma once
// The one check of a floating-point value typed by a user (a command-line option, a
// field of a window): a finite number within its range and, where it becomes a
// single-precision figure (the statistics circle, the gate bounds), one that single
// precision can hold. NaN passes every "<" and ">" test and 1e39 turns into an infinity
// in a float, so neither may reach the code behind the field.
//
// Cost: a few comparisons. Thread-safety: pure functions.

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace tiprex::recording {

struct NumberRange {
  double lo = 0, hi = 0;  // both included
  bool single = false;    // the value goes on as a float: it must fit one
};

// `value` itself when it passes; otherwise RangeError "WHAT: значение V не является
// конечным числом" or "WHAT: значение V вне пределов LO..HI" ("WHAT: " only when
// `what` is not empty).
double CheckedNumber(double value, const NumberRange& range, std::string_view what = {});

// `text` read as a number (C form: a point, an exponent; "nan" and "inf" read and are
// refused as not finite) and checked as above; RangeError "WHAT: «TEXT» не число" for
// text that is no number.
double ParseCheckedNumber(std::string_view text, const NumberRange& range, std::string_view what = {});

// A number as a single-precision field of a window holds it (the stage diameter, the
// shift dialog's value): a typed 3000.3 is 3000.300048828125, and every other way in
// (command line, Python) must take the same figure to give the same bytes. A value
// beyond the single range, which such a field refuses, is kept for the checks to refuse
// with its own figure.
inline double AsSingle(double value) noexcept {
  return std::fabs(value) <= std::numeric_limits<float>::max() ? static_cast<double>(static_cast<float>(value))
                                                                : value;
}

// The number as messages show it: the shortest form that reads back the same.
std::string NumberText(double value);

}  // namespace tiprex::recording
