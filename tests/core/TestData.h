#pragma once
// Where the recordings under tests/data are found (TIPREX_TEST_DATA is set by the build).

#include <string>

namespace tiprex::testing {

inline std::string DataPath(const std::string& name) { return std::string(TIPREX_TEST_DATA) + "/" + name; }

}  // namespace tiprex::testing
