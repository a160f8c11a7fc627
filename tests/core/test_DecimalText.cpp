#include "recording/DecimalText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tiprex::recording {
namespace {

// The one rule for numbers with a fraction: a point or a comma, whichever locale wrote them.
TEST(ParseDecimal, PointOrCommaAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"2.5", 2.5},
      {"2,5", 2.5},
      {"-1,5E-2", -0.015},
      {"1e3", 1000.0},
      {"+7", 7.0},
      {" \t12,25 ", 12.25},
      {",5", 0.5},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"E", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5.5", std::nullopt},  // a separator of each kind is two separators
      {"1 000", std::nullopt},  // no group separators
      {"+-1", std::nullopt},
      {"12x", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},  // beyond a double
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("«") + c.text + "»");
    EXPECT_EQ(ParseDecimal(c.text), c.value);
  }
}

}  // namespace
}  // namespace tiprex::recording
