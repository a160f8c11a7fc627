// libFuzzer target: arbitrary bytes as a .bldx file. The reader must either give a
// recording or refuse with its message, never read outside the input; whatever it
// gives must survive being written compressed and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "recording/BldArchiver.h"
#include "recording/Errors.h"
#include "recording/Passport.h"

using namespace tiprex::recording;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> rec;
  try {
    rec = DecompressRecordingBytes(data, size);
  } catch (const CorruptFileError&) {
    return 0;
  } catch (const UnsupportedError&) {
    return 0;
  }
  const std::uint32_t passport = PassportLengthField(rec.data(), rec.size()).value_or(0);
  std::vector<std::uint8_t> again;
  try {
    again = CompressRecordingBytes(rec.data(), rec.size(), passport);
  } catch (const UnsupportedError&) {
    return 0;  // e.g. a Ch byte of 128 or more decoded from the raw look-ahead bytes
  }
  if (DecompressRecordingBytes(again.data(), again.size()) != rec) __builtin_trap();
  return 0;
}
