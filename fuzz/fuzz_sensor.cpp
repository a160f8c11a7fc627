// libFuzzer target: arbitrary bytes as a sensor signal file. The first byte picks the
// sample type and the tick spacing, the rest is the signal. Decoding and detection must
// either produce marks in ascending tick order or refuse with an error of the core; a
// merge of what was produced keeps the recording's size consistent.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "analysis/SensorFill.h"
#include "recording/Errors.h"

using namespace tiprex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto kind = (data[0] & 1) ? analysis::SensorSampleKind::Double : analysis::SensorSampleKind::Single;
  static const std::int64_t kFrequencies[] = {1, 7, 100000, 500000, 40000000, 3, 65535, 1000000};
  const std::uint32_t tps = analysis::TicksPerSample(kFrequencies[(data[0] >> 1) & 7]);
  std::vector<recording::TIndex> marks;
  try {
    const auto samples = analysis::DecodeSensorSignal(std::span(data + 1, size - 1), kind);
    marks = analysis::DetectSensorPassages(samples, tps, 4);
  } catch (const recording::Error&) {
    return 0;
  }
  for (std::size_t k = 1; k < marks.size(); ++k)
    if (marks[k].Ticks <= marks[k - 1].Ticks) std::abort();
  recording::Recording rec;
  analysis::MergeProducedMarks(rec, marks, 4);
  if (rec.Size() != rec.PassportLength + 6u * rec.MarkCount || rec.MarkCount != marks.size()) std::abort();
  return 0;
}
