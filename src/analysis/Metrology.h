#pragma once
// The metrology protocol: the recorder checked against a reference generator of known
// frequency and phase difference. The frequency figures come from the rotation-speed
// points (one per revolution), the phase figures from each channel's position
// statistics (mean and RMS of the marks' positions within the revolution).
//
// The statistics are passed in as plain figures so that the protocol does not depend on
// how the histograms that produce them are kept.
//
// Cost: one pass over the speed points. Thread-safety: pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/Rtf.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

// One channel's statistics as the statistics view computed them: GetMV and GetRMSV of
// its histogram (degrees or millimetres, whichever scale was in use).
struct ChannelStatistics {
  std::uint8_t code = 0;  // channel code 0..33
  bool present = false;   // the channel has a histogram
  double mean = 0;
  double rms = 0;
};

struct MetrologyInput {
  // The four fields of the window, as typed.
  std::string serial = "5000318";
  std::string referenceFrequency = "100";
  std::string referencePhase = "180";
  std::string referenceAmplitude = "1,0";
  std::string fileName;  // the recording, as the file line names it
  std::uint16_t boardCode = 0;
  // By passport channel number 1..34 (index 0 unused), as Recording::ChannelDividers.
  std::array<std::uint16_t, recording::kPassportChannels + 1> dividers{};
  std::uint8_t tachoChannel = 0;       // code of the speed series' channel
  std::vector<double> speedRpm;        // the speed points' y values
  std::vector<ChannelStatistics> channels;
  char decimalSeparator = ',';
};

struct FrequencyFigures {
  bool present = false;  // false without a speed point: the mean is undefined
  double mean = 0;       // Hz
  double deviation = 0, deviationPercent = 0;
  double spread = 0, spreadPercent = 0;
};

// F = rpm / 60 per point; mean, population standard deviation, and their deviation from
// the reference `f0` in hertz and in percent of the mean.
FrequencyFigures ComputeFrequencyFigures(std::span<const double> rpm, double f0);

// A reference field read as the window reads it: a decimal number with a point or a
// comma, blanks around it allowed; 1000 when it is not a number.
double ReadReferenceNumber(std::string_view text);

// Fixed point with `decimals` decimals and at most six significant digits (fewer decimals
// once the integer part is long, the rest filled with zeros), rounded once, half away from
// zero; with `separator`. Values of more than six integer digits go to the exponent form
// "1,23457E+006". A value that rounds to zero has no minus sign.
std::string FixedFigure(double v, int decimals, char separator);

// The protocol's lines with their sizes, styles and alignments.
std::vector<export_::TextLine> MetrologyProtocol(const MetrologyInput& input);

// The speed points, dividers, board and tacho channel of a loaded recording.
void FillMetrologyFromRecording(MetrologyInput& input, const recording::Recording& rec, std::span<const double> speedRpm);

}  // namespace tiprex::analysis
