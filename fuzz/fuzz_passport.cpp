// libFuzzer target: arbitrary bytes as a loaded recording block. The passport parse must
// either accept them or refuse them with an error of the core, never read or write past
// the block, and a refused passport must leave the recording as it was.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analysis/LoadSequence.h"
#include "recording/Errors.h"
#include "recording/Passport.h"

using namespace tiprex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  recording::Recording rec;
  recording::ByteBlock block(size);
  if (size) std::memcpy(block.data(), data, size);
  rec.AssignBlock(std::move(block), size);
  rec.PassportLength = 0;
  rec.MarkCount = 0;
  rec.ChannelDividers[7] = 3;

  try {
    const auto info = recording::ParsePassport(data, size);
    (void)recording::HeaderLines(info);
  } catch (const recording::Error&) {
  }

  try {
    const auto result = analysis::ProcessLoadedRecording(rec, {});
    if (static_cast<std::size_t>(rec.PassportLength) + 6u * rec.MarkCount > size) std::abort();
    if (result.passport.passport && result.passport.passport->length != rec.PassportLength) std::abort();
  } catch (const recording::Error&) {
    // Refused: nothing of the recording may have changed.
    if (rec.PassportLength != 0 || rec.MarkCount != 0 || rec.ChannelDividers[7] != 3) std::abort();
  }
  return 0;
}
