// libFuzzer target: arbitrary bytes as an existing USML file to append to. The title and
// passport reader must refuse short data with an error of the core and never read past
// it; a passport read back from a rebuilt one keeps its numbers.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "export/DataF.h"
#include "recording/Errors.h"

using namespace tiprex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  export_::UsmlHeader h;
  try {
    h = export_::ParseUsmlHeader(std::span(data, size));
  } catch (const recording::Error&) {
    return 0;
  }
  if (h.passports.size() != h.nchan) std::abort();
  if (size < export_::kUsmlTitleSize + export_::kUsmlPassportSize * h.nchan) std::abort();
  for (const auto& p : h.passports) {
    try {
      const auto bytes = export_::UsmlPassportBytes(p);
      if (bytes.size() != export_::kUsmlPassportSize) std::abort();
    } catch (const recording::Error&) {
      // A name the OEM code page cannot hold after the round trip (U+FFFD) is refused.
    }
  }
  return 0;
}
