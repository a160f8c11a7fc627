// libFuzzer target: arbitrary bytes as the start of a recording, through the passport
// parse and the header window's lines. A damaged passport must be refused with a range
// or overflow error, never read past the block; a passport that parses must come back
// unchanged from the bytes BuildPassport lays out for it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/Errors.h"
#include "recording/Passport.h"

using namespace tiprex::recording;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that the sanitizer sees any read past the block's end.
  const std::vector<std::uint8_t> block(data, data + size);
  PassportInfo info;
  try {
    info = ParsePassport(block.data(), block.size());
  } catch (const RangeError&) {
    return 0;
  } catch (const OverflowError&) {
    return 0;
  }
  if (info.length > size) __builtin_trap();
  (void)HeaderLines(info);
  std::vector<std::uint8_t> rebuilt;
  try {
    rebuilt = BuildPassport(info);
  } catch (const RangeError&) {
    return 0;
  }
  const PassportInfo again = ParsePassport(rebuilt.data(), rebuilt.size());
  if (again.board != info.board || again.channels.size() != info.channels.size() || again.comment != info.comment ||
      again.analogRate != info.analogRate)
    __builtin_trap();
  return 0;
}
