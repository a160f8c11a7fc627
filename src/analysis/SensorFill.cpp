/*
 * Turns a sampled sensor signal into timed marks of one channel and merges them into a recording.
 * Raw bytes are decoded as double or single samples, each checked to be finite and within float
 * range. DetectSensorPassages removes the mean and emits one mark per downward zero crossing that
 * follows a rise above a quarter of the peak, dated by linear interpolation in ticks.
 * FillChannelFromSignal then refuses an empty result, merges the marks by Ticks into the existing
 * array and runs the after-load processing.
 */
#include "analysis/SensorFill.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "recording/Errors.h"
#include "recording/RecordingFiles.h"

namespace tiprex::analysis {

using recording::OverflowError;
using recording::RangeError;
using recording::TIndex;

namespace {

// Shared by the decoder and the file reader so both refuse an oversized signal with the same
// message.
OverflowError TooManySamples(std::uintmax_t samples) {
  return OverflowError("в файле сигнала " + std::to_string(samples) + " отсчётов, допустимо не более " +
                       std::to_string(kMaxSensorSamples));
}

}  // namespace

SensorSampleKind ParseSensorSampleKind(std::string_view text) {
  if (text == "double") return SensorSampleKind::Double;
  if (text == "single") return SensorSampleKind::Single;
  throw RangeError("форма представления «" + std::string(text) + "» не double и не single");
}

std::int64_t ParseSensorFrequency(std::string_view text) {
  std::int64_t f = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, f);
  if (ec != std::errc() || p != end || text.empty() || f <= 0 || f > kSensorTickBase)
    throw RangeError("частота дискретизации «" + std::string(text) +
                     "» должна быть целым числом герц от 1 до 40000000");
  return f;
}

std::uint32_t TicksPerSample(std::int64_t frequencyHz) {
  if (frequencyHz <= 0 || frequencyHz > kSensorTickBase)
    throw RangeError("частота дискретизации " + std::to_string(frequencyHz) + " Гц вне диапазона 1..40000000");
  // Integer division truncates: a frequency that does not divide kSensorTickBase evenly gets a
  // slightly shorter step than its exact value.
  return static_cast<std::uint32_t>(kSensorTickBase / frequencyHz);
}

std::vector<float> DecodeSensorSignal(std::span<const std::uint8_t> bytes, SensorSampleKind kind) {
  const std::size_t width = kind == SensorSampleKind::Double ? 8 : 4;
  // Trailing bytes that do not fill a whole sample are ignored.
  const std::size_t m = bytes.size() / width;
  if (m > kMaxSensorSamples)
    throw TooManySamples(m);
  std::vector<float> samples(m);
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < m; ++i, p += width) {
    double d;
    if (kind == SensorSampleKind::Double) {
      std::memcpy(&d, p, 8);  // little-endian host
    } else {
      float f;
      std::memcpy(&f, p, 4);
      d = f;
    }
    // One NaN or infinity would take the mean and the peak with it and hide every
    // passage; a double past single precision would become one.
    if (!std::isfinite(d))
      throw RangeError("отсчёт " + std::to_string(i) + " сигнала не является конечным числом");
    if (std::fabs(d) > std::numeric_limits<float>::max())
      throw RangeError("отсчёт " + std::to_string(i) + " сигнала вне пределов одинарной точности");
    samples[i] = static_cast<float>(d);
  }
  return samples;
}

std::vector<float> ReadSensorSignal(const std::string& name, SensorSampleKind kind) {
  // Refuse a file that is too long before holding all of it in memory.
  std::error_code ec;
  const std::uintmax_t fileSize = std::filesystem::file_size(name, ec);
  const std::size_t width = kind == SensorSampleKind::Double ? 8 : 4;
  // When the size cannot be read the check is skipped; DecodeSensorSignal still applies the same
  // limit after the read.
  if (!ec && fileSize / width > kMaxSensorSamples)
    throw TooManySamples(fileSize / width);
  std::size_t size = 0;
  const recording::ByteBlock block = recording::ReadWholeFile(name, size);
  return DecodeSensorSignal({block.data(), size}, kind);
}

std::vector<TIndex> DetectSensorPassages(std::vector<float> samples, std::uint32_t ticksPerSample, std::uint8_t code,
                                         recording::ProgressSink& progress) {
  std::vector<TIndex> marks;
  const std::size_t m = samples.size();
  if (m < 2) return marks;

  double sum = 0;
  for (float s : samples) sum += s;
  const double mean = sum / static_cast<double>(m);
  float peak = 0;  // the running maximum starts at 0
  // The vector is owned by this call, so centring it in place does not reach the caller's copy.
  for (float& s : samples) {
    s = static_cast<float>(static_cast<double>(s) - mean);
    peak = std::max(peak, s);
  }
  const double threshold = static_cast<double>(peak) / 4;

  bool armed = false;
  std::int64_t acc = 0;  // ticks at the end of sample i: the recorder's signed 32-bit range
  const std::size_t reportStep = std::max<std::size_t>(m / 256, 1);
  for (std::size_t i = 0; i + 1 < m; ++i) {
    // After this step acc is (i + 1) * ticksPerSample, the date from which the crossing
    // interpolation starts.
    acc += ticksPerSample;
    if (acc > 2'147'483'647)
      throw OverflowError("время отсчёта " + std::to_string(i) + " превышает 2147483647 тиков");
    const float a = samples[i];
    const float b = samples[i + 1];
    if (a > threshold) armed = true;
    // A sample of exactly 0 is no crossing: the detector stays armed for the next one.
    if (armed && a > 0 && b < 0) {
      // Disarming means the signal must rise above the threshold again before the next crossing
      // counts, so small swings around zero after a passage produce no extra marks.
      armed = false;
      // Linear interpolation between the two samples: a = 3, b = -1 gives 0.75, so with 400 ticks
      // per sample the mark lands 300 ticks after acc.
      const double fraction = static_cast<double>(a) / (static_cast<double>(a) - static_cast<double>(b));
      // Rounded to the nearest tick, halves to even (the default rounding mode).
      const std::int64_t ticks = acc + static_cast<std::int64_t>(std::nearbyint(fraction * ticksPerSample));
      if (ticks > 0xFFFFFFFFLL)
        throw OverflowError("метка отсчёта " + std::to_string(i) + " не помещается в 32 бита");
      TIndex t;
      t.Ch = code & recording::kChannelMask;
      t.Marker = 0;
      t.Ticks = static_cast<std::uint32_t>(ticks);
      marks.push_back(t);
    }
    // Progress is reported and cancellation checked about 256 times per signal; a cancel throws,
    // so no marks are returned.
    if (i % reportStep == 0) {
      progress.Report(static_cast<double>(i) / static_cast<double>(m));
      if (progress.Cancelled()) throw recording::Cancelled();
    }
  }
  return marks;
}

void MergeProducedMarks(recording::Recording& rec, std::span<const TIndex> produced, std::uint8_t code) {
  if (code > recording::kStatChannelB)
    throw RangeError("канал " + std::to_string(recording::UserChannelOfCode(code)) +
                     " нельзя заполнить: допустимы каналы 1..34");
  const std::int64_t n = rec.MarkCount;
  const std::int64_t p = static_cast<std::int64_t>(produced.size());
  if (n + p > static_cast<std::int64_t>(recording::kMaxMarkCount))
    throw OverflowError("записи с " + std::to_string(n + p) + " отметками не поддерживаются");
  if (p == 0) return;
  rec.SetMarkCount(static_cast<std::uint32_t>(n + p));
  // Set, not added to: the channel's count becomes the number of produced marks.
  rec.ChannelCounts[code] = static_cast<std::uint32_t>(p);
  TIndex* marks = rec.Marks();
  // Merges from the back into the array at its new count, like the last step of a merge sort, so
  // no existing mark is overwritten before it has been moved. On equal Ticks the existing mark
  // ends up after the produced one.
  std::int64_t i = n - 1;
  std::int64_t j = p - 1;
  // The loop stops once every produced mark is placed, because the existing marks still below q
  // are already where they belong.
  for (std::int64_t q = n + p - 1; q >= 0 && j >= 0; --q) {
    if (i < 0 || marks[i].Ticks < produced[static_cast<std::size_t>(j)].Ticks) {
      TIndex t = produced[static_cast<std::size_t>(j--)];
      t.WCh(code);
      marks[q] = t;
    } else {
      marks[q] = marks[i--];
    }
  }
}

void CheckPassagesFound(std::span<const TIndex> produced) {
  if (produced.empty()) throw recording::Error("в сигнале не найдено ни одного прохождения: канал не заполнен");
}

AfterLoadResult FillChannelFromSignal(recording::Recording& rec, std::span<const TIndex> produced, std::uint8_t code,
                                      const AfterLoadOptions& options) {
  // Checked first so that an empty detection throws before the recording is changed.
  CheckPassagesFound(produced);
  MergeProducedMarks(rec, produced, code);
  return ProcessLoadedRecording(rec, options);
}

}  // namespace tiprex::analysis
