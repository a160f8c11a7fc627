#pragma once
// Building a blade channel from a sensor signal sampled by another instrument: a
// headerless file of little-endian doubles or singles, one blade passage per signal
// period, detected as a falling zero crossing after the signal has risen above a quarter
// of its peak (the hysteresis that keeps noise around zero from counting twice).
// The passages become marks of one channel, merged into the recording in tick order.
//
// Time base: the recorder's 40 MHz clock, whatever TickFrequency says; sample k lies at
// tick (k + 1) * TicksPerSample.
//
// Cost: the file is held in memory once as floats (at most 1 000 001 samples, 4 MB);
// detection is one pass; the merge moves every old mark once, from the back, in place.
// Thread-safety: none; the caller owns the Recording.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/LoadSequence.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

enum class SensorSampleKind { Double, Single };  // "double", "single"

inline constexpr std::size_t kMaxSensorSamples = 1'000'001;
inline constexpr std::int64_t kSensorTickBase = 40'000'000;
inline constexpr const char* kDefaultSensorFrequencyText = "100000";

// Parses "double" / "single" (exactly, as the window's list offers them). RangeError
// otherwise.
SensorSampleKind ParseSensorSampleKind(std::string_view text);

// The sampling frequency field: a positive integer of hertz up to 40 000 000, so that a
// sample lasts at least one tick. Anything else (a fraction, text, 0, a negative value,
// a larger number) is refused with RangeError rather than turned into a wrong time base.
std::int64_t ParseSensorFrequency(std::string_view text);

// 40 000 000 div frequency (the fraction discarded): 400 at 100 kHz.
std::uint32_t TicksPerSample(std::int64_t frequencyHz);

// The samples of a signal file's bytes as singles (doubles rounded to single). Trailing
// bytes short of a sample are ignored. OverflowError for more than 1 000 001 samples;
// RangeError naming the first sample (from 0) that is NaN or infinite, or a double
// beyond single precision.
std::vector<float> DecodeSensorSignal(std::span<const std::uint8_t> bytes, SensorSampleKind kind);
// Reads the whole file (FileError when it cannot be read) and decodes it.
std::vector<float> ReadSensorSignal(const std::string& name, SensorSampleKind kind);

// The passages of the signal as marks of channel `code` (Marker 0), in ascending tick
// order. `samples` is taken by value: the mean is removed in place. Throws
// OverflowError when the tick accumulator passes 2 147 483 647 or a mark's ticks do not
// fit 32 bits: then no mark at all is returned, so a failed detection adds nothing.
// Reports progress as a fraction of the samples scanned; Cancelled when stopped.
std::vector<recording::TIndex> DetectSensorPassages(std::vector<float> samples, std::uint32_t ticksPerSample,
                                                    std::uint8_t code,
                                                    recording::ProgressSink& progress = recording::NullProgress());

// Merges `produced` (ascending ticks, channel code `code`) into the recording's marks,
// from the back, in place: the raw unsigned Ticks are compared (no wrap handling), and on
// equal Ticks the produced mark goes first. The marks already in the channel stay. The
// recording grows by 6 bytes per mark; the passport stays in front. Census and the rest
// are left to the after-load steps.
void MergeProducedMarks(recording::Recording& rec, std::span<const recording::TIndex> produced, std::uint8_t code);

// Error ("в сигнале не найдено ни одного прохождения: канал не заполнен") when the signal
// gave no passage: filling nothing is no success to report.
void CheckPassagesFound(std::span<const recording::TIndex> produced);

// The whole command after the window returns: CheckPassagesFound, merge, then the
// after-load steps. A
// recording that was never loaded holds the default passport, so the result is that
// passport followed by the produced marks. OverflowError (nothing merged) when the
// result would exceed the mark array's index limit.
AfterLoadResult FillChannelFromSignal(recording::Recording& rec, std::span<const recording::TIndex> produced,
                                      std::uint8_t code, const AfterLoadOptions& options);

}  // namespace tiprex::analysis
