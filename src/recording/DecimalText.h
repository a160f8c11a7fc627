#pragma once
// Numbers as the operator types them and as settings and reference files keep them: a
// point or a comma as the decimal separator (the recorder's programs were used under both
// locales, and files written under one are read under the other). One rule for every
// entry field, settings value and command-line number that takes a fraction.
//
// Thread-safety: pure functions.

#include <optional>
#include <string_view>

namespace tiprex::recording {

// The number `text` holds: an optional sign, digits with one point or comma, an optional
// exponent (e or E), blanks and tabs around it ignored. nullopt for anything else (an
// empty text, a second separator, trailing characters, infinity or NaN, a value beyond the
// range of a double).
std::optional<double> ParseDecimal(std::string_view text);

}  // namespace tiprex::recording
